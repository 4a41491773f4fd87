// The failed-files sheet offscreen: the spinner, then the report or the reason it could not
// come; which buttons work for which download and report; the automatic search; the third
// button each search result offers; and that each way out closes the sheet once.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "ui/views/downloads/DownloadViewTest.h"
#include "ui/views/downloads/FailedFilesSheet.h"

namespace plimsa::ui::test {
namespace {

// Each test fills the fake engine first, then opens the sheet and reads its widgets. A row reaches
// the model through listed, its failure report is stored in the fake under the row's id, and open
// builds the sheet and settles, so the report or its absence is decided when open returns. What
// the sheet asks of the engine is counted from the fake's recorded calls, and its way out is
// counted in closed. A report set after open would come too late for the sheet's load.
class FailedFilesSheetTest : public DownloadViewTest {
 protected:
  std::unique_ptr<FailedFilesSheet> sheet;
  // Counts calls of the close callback. A sheet that closed twice would leave 2 here, which a
  // plain flag would hide.
  int closed = 0;
  std::vector<RepairSearch> fetched;

  // The sheet is owned here but was also given the window, and its callbacks point into this
  // fixture. It goes before the base class takes down what it stands on.
  void TearDown() override {
    sheet.reset();
    DownloadViewTest::TearDown();
  }

  // The markup in the title matters: a label that read rich text would swallow the tags and show
  // bold letters.
  static DownloadRow damagedRow(std::int64_t id = 7, PostStage stage = PostStage::finishedWithProblem) {
    auto row = finished(id, stage, 2);
    row.title = "Holiday <b>Pictures</b>";
    return row;
  }

  // One file lacks 5 of its 40 parts, the other has 2 parts with a bad checksum. The retryable
  // count is passed apart from them, so a report can list damage and still have nothing to retry.
  static FailureReport reportOf(std::int64_t retryable) {
    FailedFile missing;
    missing.id = 11;
    missing.name = "holiday.part01.rar";
    missing.totalParts = 40;
    missing.missingParts = 5;
    missing.nothingSaved = true;
    FailedFile damaged;
    damaged.id = 12;
    damaged.name = "holiday.part02.rar";
    damaged.totalParts = 40;
    damaged.crcBadParts = 2;
    return FailureReport{{missing, damaged}, retryable};
  }

  FailedFilesSheet& open(const DownloadRow& row, bool searchAtOnce = false) {
    // A second open in the same test builds the new sheet before the assignment destroys the old
    // one, so for a moment both exist under the same window.
    sheet = std::make_unique<FailedFilesSheet>(
        model, row, searchAtOnce, [this] { ++closed; },
        [this](const RepairSearch& search) { fetched.push_back(search); }, window.get());
    settle();
    return *sheet;
  }
};

TEST_F(FailedFilesSheetTest, ShowsTheReportOnceLoaded) {
  listed({damagedRow()});
  fake->reports[7] = reportOf(4);
  open(damagedRow());
  EXPECT_EQ(sheet->title()->text().toStdString(), "Failed files in \u201cHoliday <b>Pictures</b>\u201d");
  EXPECT_EQ(sheet->title()->textFormat(), Qt::PlainText);
  ASSERT_TRUE(sheet->report());
  EXPECT_TRUE(sheet->spinner()->isHidden());
  // Compared with the report's own summary, so this test checks that the sheet passes the sentence
  // on, not how it is worded.
  EXPECT_EQ(sheet->summary()->text().toStdString(), reportOf(4).summary());
  ASSERT_EQ(sheet->files()->count(), 2);
  // Row 1 is the second file of the report, so its id 12 shows that the order is kept and that the
  // id travels in the item's user data.
  EXPECT_EQ(sheet->files()->item(1)->data(Qt::UserRole).toLongLong(), 12);
  EXPECT_TRUE(sheet->retryButton()->isEnabled());
  EXPECT_TRUE(sheet->findButton()->isEnabled());
  EXPECT_TRUE(sheet->thirdButton()->isHidden());
  // The two counts are added, so the sum is 0 only when neither call was made: opening alone
  // starts no work.
  EXPECT_EQ(callsOf("retryFailed 7") + callsOf("findRepair 7"), 0);
}

TEST_F(FailedFilesSheetTest, ALongTitleIsCutAtTheSecondLine) {
  auto row = damagedRow();
  row.title.clear();
  // The words word0 to word199 with their spaces make 1,490 characters, far more than two lines of
  // a title.
  for (int word = 0; word < 200; ++word) row.title += "word" + std::to_string(word) + " ";
  listed({row});
  open(row);
  const QString shown = sheet->title()->text();
  // One line break means two lines, and the missing last word shows that the rest was cut rather
  // than put into the second line.
  EXPECT_EQ(shown.count(QLatin1Char('\n')), 1);
  EXPECT_FALSE(shown.contains(QStringLiteral("word199")));
}

TEST_F(FailedFilesSheetTest, NoRetryablePartsKeepsRetryFailedOff) {
  listed({damagedRow()});
  // Nothing can be fetched again, yet the search for repair files stays available, since it does
  // not depend on the retryable count.
  fake->reports[7] = reportOf(0);
  open(damagedRow());
  ASSERT_TRUE(sheet->report());
  EXPECT_FALSE(sheet->retryButton()->isEnabled());
  EXPECT_TRUE(sheet->findButton()->isEnabled());
}

TEST_F(FailedFilesSheetTest, AReportThatCannotLoadSaysWhyInsteadOfSpinning) {
  // Without an engine the report cannot be asked for. The sheet must then end in its problem text,
  // with the spinner gone and no report held.
  downloads().attach(nullptr);
  settle();
  open(damagedRow());
  EXPECT_FALSE(sheet->report());
  EXPECT_TRUE(sheet->spinner()->isHidden());
  EXPECT_FALSE(sheet->problem()->isHidden());
  EXPECT_EQ(sheet->problem()->text().toStdString(), DownloadsModel::noEngineForReport);
  EXPECT_FALSE(sheet->retryButton()->isEnabled());
  // Close still closes.
  sheet->closeButton()->click();
  EXPECT_EQ(closed, 1);
}

TEST_F(FailedFilesSheetTest, WhileTheDownloadIsBusyOnlyCloseAndTheListWork) {
  for (const auto stage : {PostStage::waiting, PostStage::checking, PostStage::repairing, PostStage::unpacking,
                           PostStage::fetchingRepairFiles}) {
    // The fixture is shared by all five stages, so the old calls are dropped to let the count
    // below speak for this stage alone.
    fake->calls.clear();
    listed({damagedRow(7, stage)});
    fake->reports[7] = reportOf(4);
    // The search is requested here on purpose. The count of 0 below therefore shows the sheet
    // holding it back, not a search that was never wanted.
    open(damagedRow(7, stage), true);
    ASSERT_TRUE(sheet->report());
    EXPECT_EQ(sheet->files()->count(), 2);
    EXPECT_FALSE(sheet->retryButton()->isEnabled());
    EXPECT_FALSE(sheet->findButton()->isEnabled());
    EXPECT_TRUE(sheet->closeButton()->isEnabled());
    // The automatic search waits for a download that can be worked on.
    EXPECT_EQ(callsOf("findRepair 7"), 0);
    // Once the stage ends, the buttons follow the list.
    listed({damagedRow(7)});
    // The sheet was opened with a busy row and is not opened again, so it must follow the model's
    // row and not its own first copy.
    EXPECT_TRUE(sheet->retryButton()->isEnabled());
  }
}

TEST_F(FailedFilesSheetTest, SearchAtOnceSearchesOnceAndOffersAddAndRepair) {
  listed({damagedRow()});
  fake->reports[7] = reportOf(4);
  open(damagedRow(), true);
  EXPECT_EQ(callsOf("findRepair 7"), 1);
  ASSERT_TRUE(sheet->search());
  EXPECT_FALSE(sheet->searchText()->isHidden());
  EXPECT_EQ(sheet->searchText()->text().toStdString(), sheet->search()->text());
  EXPECT_FALSE(sheet->thirdButton()->isHidden());
  EXPECT_EQ(sheet->thirdButton()->text(), QStringLiteral("Add and Repair"));
  EXPECT_TRUE(sheet->thirdButton()->toolTip().isEmpty());
  // A further turn of the loop gives a repeated automatic search the chance to show itself before
  // the count is taken again.
  settle();
  EXPECT_EQ(callsOf("findRepair 7"), 1);

  // Add and Repair adds the files found, then closes.
  sheet->thirdButton()->click();
  settle();
  EXPECT_EQ(callsOf("addRepair 7 files 71 72"), 1);
  EXPECT_EQ(closed, 1);
}

TEST_F(FailedFilesSheetTest, FindRepairFilesKeepsTheSheetOpen) {
  listed({damagedRow()});
  fake->reports[7] = reportOf(4);
  open(damagedRow());
  // Without the flag no search has run yet, so the result below can come only from the button.
  EXPECT_FALSE(sheet->search());
  sheet->findButton()->click();
  settle();
  EXPECT_EQ(callsOf("findRepair 7"), 1);
  EXPECT_TRUE(sheet->search());
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(sheet->busy());
}

TEST_F(FailedFilesSheetTest, RetryFailedAsksAgainThenCloses) {
  listed({damagedRow()});
  fake->reports[7] = reportOf(4);
  open(damagedRow());
  // The click starts the retry, and the direct call after it comes before the loop has settled, so
  // it meets the first one still running. One recorded call shows that it was turned away.
  sheet->retryButton()->click();
  // A second press while the first runs starts nothing.
  sheet->retryFailed();
  settle();
  EXPECT_EQ(callsOf("retryFailed 7"), 1);
  EXPECT_EQ(closed, 1);
  // The sheet has already closed itself after the retry, so its close button must not run the
  // callback a second time.
  sheet->closeButton()->click();
  EXPECT_EQ(closed, 1);
}

TEST_F(FailedFilesSheetTest, EachSearchOffersItsOwnThirdButton) {
  const auto search = [](RepairSearch::Outcome outcome, bool oldest, bool newest) {
    RepairSearch made;
    made.outcome = outcome;
    made.nearOldest = oldest;
    made.nearNewest = newest;
    return std::optional<RepairSearch>(made);
  };
  using Outcome = RepairSearch::Outcome;
  struct Case {
    const char* what;
    std::optional<RepairSearch> search;
    // Null and empty differ in this table: a null text means no button at all, while an empty help
    // means a button without a tooltip.
    const char* text;  // none: no third button
    const char* help;
  };
  // With nothing found, the oldest end wins when both ends are near, so true and true give the
  // older headers and not the group update. A search that was not from the list offers nothing,
  // even with both flags set.
  const Case cases[] = {
      {"no search", std::nullopt, nullptr, nullptr},
      {"found", search(Outcome::found, false, false), "Add and Repair", ""},
      {"none near the oldest", search(Outcome::none, true, false), "Fetch More Headers",
       "Fetch three more days of older headers for this group"},
      {"none near both", search(Outcome::none, true, true), "Fetch More Headers",
       "Fetch three more days of older headers for this group"},
      {"none near the newest", search(Outcome::none, false, true), "Fetch More Headers", "Update this group"},
      {"none near neither", search(Outcome::none, false, false), nullptr, nullptr},
      {"from an NZB file", search(Outcome::notFromList, true, true), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto third = FailedFilesSheet::thirdButton(c.search);
    // This must stop the test on a mismatch, because the lines below read c.text as a string and
    // it is null where no button is expected.
    ASSERT_EQ(third.has_value(), c.text != nullptr) << c.what;
    if (!third) continue;
    EXPECT_EQ(third->text.toStdString(), c.text) << c.what;
    EXPECT_EQ(third->help.toStdString(), c.help) << c.what;
  }
}

TEST_F(FailedFilesSheetTest, EscapeClosesOnce) {
  listed({damagedRow()});
  // No report is set for this row; Escape has to work regardless of what the sheet could load.
  open(damagedRow());
  press(sheet.get(), Qt::Key_Escape);
  EXPECT_EQ(closed, 1);
  // Rejecting again after Escape takes the same way out, and the count must stay at 1.
  sheet->reject();
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace plimsa::ui::test
