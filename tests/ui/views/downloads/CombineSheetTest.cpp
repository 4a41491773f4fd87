// The combine sheet offscreen over the downloads model's draft: its title, the name's
// correction note, the chosen folder, the switch to the moving view with its progress line,
// and that nothing but Stop acts while the files move.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/model/LocaleScope.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/downloads/CombineSheet.h"
#include "ui/views/downloads/DownloadViewTest.h"
#include "ui/views/look/TabularFigures.h"

namespace plimsa::ui::test {
namespace {

class CombineSheetTest : public DownloadViewTest {
 protected:
  std::unique_ptr<CombineSheet> sheet;
  // The start folder handed to the chooser, one entry for each time it was opened.
  std::vector<std::optional<std::string>> startedAt;
  std::optional<std::string> answer;
  // The progress callback of the running move. It stays empty until the move has begun, so it also
  // tells whether one has.
  CombineProgress report;
  // Holds a move back until a test or TearDown() settles it.
  OneShot<void> gate;

  // The gate opens first so that no move stays suspended on it. The sheet goes next, while the
  // base still holds the model and the window it was made with.
  void TearDown() override {
    gate.settle();
    sheet.reset();
    DownloadViewTest::TearDown();
  }

  // The draft is started before the sheet is made, since the sheet works on the model's current
  // draft.
  CombineSheet& open(std::vector<std::int64_t> ids) {
    downloads().startCombine(std::move(ids));
    sheet = std::make_unique<CombineSheet>(model, window.get());
    // Stands in for the folder chooser. `this` is held in the closure and not in the coroutine, so
    // chooseFolder must not be replaced while a call of it is under way.
    sheet->chooseFolder = [this](std::optional<std::string> start, std::string) -> Task<std::optional<std::string>> {
      startedAt.push_back(start);
      co_return answer;
    };
    settle();
    return *sheet;
  }

  // Sends one key event for each character, because QLineEdit emits textEdited for typing but not
  // for setText(). The field is emptied first, so `text` is all it holds afterwards.
  void type(const QString& text) {
    sheet->nameField()->setText(QString());
    sheet->nameField()->setFocus();
    for (const QChar letter : text) {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
      QCoreApplication::sendEvent(sheet->nameField(), &key);
    }
    settle();
  }

  // A move that waits for the test's gate, handing its progress callback to the test.
  void holdTheMove() {
    // Has to be in place before the move starts. The move hands over its callback, then waits, so
    // a test can report any progress it likes; the empty report is returned once the gate is
    // settled.
    fake->onCombine = [this](std::vector<std::int64_t>, CombineProgress progress,
                             CancelToken) -> Task<CombineReport> {
      report = std::move(progress);
      co_await gate.wait();
      co_return CombineReport{};
    };
  }
};

TEST_F(CombineSheetTest, TheTitleCountsTheDownloadsWithoutGrouping) {
  // This locale groups thousands, so "1200" without a comma shows that the title does not follow
  // it.
  LocaleScope locale("en_US.UTF-8");
  listed({finished(1)});
  open({1});
  EXPECT_EQ(sheet->title()->text().toStdString(), "Combine 1 download into one folder");
  EXPECT_EQ(sheet->nameField()->text().toStdString(), "Download 1");
  std::vector<std::int64_t> many;
  // Only download 1 is listed, yet the title says 1200: it counts the ids of the draft, not the
  // rows found for them.
  for (std::int64_t id = 1; id <= 1200; ++id) many.push_back(id);
  // The first draft is dropped before another one is started.
  downloads().cancelCombine();
  open(many);
  EXPECT_EQ(sheet->title()->text().toStdString(), "Combine 1200 downloads into one folder");
}

TEST_F(CombineSheetTest, TheNoteNamesTheFolderTheNameWillGive) {
  listed({finished(1)});
  open({1});
  struct Case {
    const char* typed;
    const char* note;  // none: no note
    bool allowed;
  };
  // "a/b" keeps the part after the slash. "..." and ":" leave nothing usable and fall back to
  // "Combined". Spaces around a name bring no note, while spaces alone disable the button, also
  // without a note.
  const Case cases[] = {
      {"a/b", "The folder will be called \u201cb\u201d.", true},
      {"...", "The folder will be called \u201cCombined\u201d.", true},
      {":", "The folder will be called \u201cCombined\u201d.", true},
      {"  plain  ", nullptr, true},
      {"   ", nullptr, false},
  };
  for (const auto& c : cases) {
    type(QString::fromUtf8(c.typed));
    // The draft keeps the text exactly as typed; the corrected name appears in the note alone.
    EXPECT_EQ(downloads().combine()->name, c.typed);
    // isHidden() asks about the label itself, whereas isVisible() would also depend on the sheet
    // being on screen.
    EXPECT_EQ(!sheet->correction()->isHidden(), c.note != nullptr) << c.typed;
    if (c.note) EXPECT_EQ(sheet->correction()->text().toStdString(), c.note) << c.typed;
    EXPECT_EQ(sheet->combineButton()->isEnabled(), c.allowed) << c.typed;
  }
}

TEST_F(CombineSheetTest, WithoutAFolderNothingCombines) {
  auto row = finished(1);
  // Without a destination on the download, the draft has no folder to begin with.
  row.destination = "";
  listed({row});
  open({1});
  EXPECT_EQ(sheet->insidePath()->text().toStdString(), "not chosen yet");
  EXPECT_TRUE(sheet->insidePath()->toolTip().isEmpty());
  EXPECT_FALSE(sheet->combineButton()->isEnabled());
  // Return must not get round the disabled button.
  press(sheet->nameField(), Qt::Key_Return);
  EXPECT_FALSE(downloads().combine()->runs());

  // Cancelled chooser: nothing changes; a chosen folder becomes the draft's.
  sheet->chooseButton()->click();
  settle();
  // The chooser was opened once, with no start folder, because the draft had none to offer.
  EXPECT_EQ(startedAt, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(downloads().combine()->inside);
  answer = "/media/Archive";
  sheet->chooseButton()->click();
  settle();
  EXPECT_EQ(downloads().combine()->inside, "/media/Archive");
  EXPECT_EQ(sheet->insidePath()->toolTip(), plainToolTip(QStringLiteral("/media/Archive")));
  EXPECT_TRUE(sheet->combineButton()->isEnabled());
}

TEST_F(CombineSheetTest, TheMovingViewCountsTheFileBeingMoved) {
  listed({finished(1), finished(2)});
  // Set before the button is pressed, so that the move stops at the gate and the moving view stays
  // up.
  holdTheMove();
  open({1, 2});
  EXPECT_FALSE(sheet->editing()->isHidden());
  EXPECT_TRUE(sheet->moving()->isHidden());
  sheet->combineButton()->click();
  settle();
  EXPECT_TRUE(sheet->editing()->isHidden());
  EXPECT_FALSE(sheet->moving()->isHidden());
  // No progress has been reported yet: the bar is at 0 and the line names no file.
  EXPECT_EQ(sheet->progress()->value(), 0);
  EXPECT_EQ(sheet->progressLine()->text().toStdString(), "Getting ready to move the files\u2026");
  // The sentence in the text's own face; only its digits are of one width.
  EXPECT_FALSE(QFontInfo(sheet->progressLine()->font()).fixedPitch());
  EXPECT_TRUE(TabularFigures::equalDigits(sheet->progressLine()->font()));
  ASSERT_TRUE(report);
  struct Case {
    std::int64_t moved;
    std::int64_t total;
    const char* line;
    int bar;
  };
  // The bar runs to 1000: 6 of 12 gives 500. The line names the file in hand, one more than those
  // moved, so 6 reads as 7. It stops at the total, so 12 of 12 does not become 13.
  const Case cases[] = {
      {0, 12, "Moving 1 of 12 files\u2026", 0},
      {6, 12, "Moving 7 of 12 files\u2026", 500},
      {12, 12, "Moving 12 of 12 files\u2026", 1000},
  };
  for (const auto& c : cases) {
    report(c.moved, c.total);
    settle();
    EXPECT_EQ(sheet->progressLine()->text().toStdString(), c.line);
    EXPECT_EQ(sheet->progress()->value(), c.bar);
  }
}

TEST_F(CombineSheetTest, EscapeDuringTheMoveDoesNothingAndStopStops) {
  listed({finished(1), finished(2)});
  holdTheMove();
  open({1, 2});
  sheet->combineButton()->click();
  settle();
  // A copy of the draft, compared after both attempts to show that neither changed it.
  const auto before = downloads().combine();
  press(sheet.get(), Qt::Key_Escape);
  // click() does not need the button to be on screen, so this tries the cancel action itself
  // during the move.
  sheet->cancelButton()->click();
  EXPECT_EQ(downloads().combine(), before);
  EXPECT_EQ(sheet->stopButton()->toolTip().toStdString(), CombineSheet::stopHelp);
  sheet->stopButton()->click();
  settle();
  // The stopped move still waits at the gate. The draft goes when that move has returned, so the
  // gate has to open before the wait below can end.
  gate.settle();
  loop.until([&] { return !downloads().combine(); }, "the stopped move's end");
}

TEST_F(CombineSheetTest, EscapeBeforeTheMoveDropsTheDraft) {
  listed({finished(1)});
  open({1});
  // Before the move Escape is a plain cancel, and the draft is gone as soon as the key has been
  // handled.
  press(sheet.get(), Qt::Key_Escape);
  EXPECT_FALSE(downloads().combine());
}

}  // namespace
}  // namespace plimsa::ui::test
