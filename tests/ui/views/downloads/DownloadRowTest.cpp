// The Downloads list's row: what it shows for each state and post stage (its bar, tint,
// counts line, notes and buttons), and what its buttons hand to the models.
#include <gtest/gtest.h>

#include <tuple>

#include <fstream>

#include "core/db/SetRecords.h"
#include "core/base/Brand.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/center/BrowserCells.h"
#include "ui/views/downloads/DownloadRowView.h"
#include "ui/views/downloads/DownloadsViewKit.h"

namespace plimsa::ui::test {
namespace {

using Button = DownloadRowView::Button;
using Tint = DownloadRowView::Tint;
using Tone = DownloadRowView::Tone;

// Leaves out the removal flag, so a test of a row being removed calls DownloadRowView::contentOf()
// itself. The three maps are keyed by the download's id.
DownloadRowView::Content contentOf(const DownloadRow& row, std::map<std::int64_t, WaitingPlace> waiting = {},
                                   std::map<std::int64_t, double> speeds = {},
                                   std::map<std::int64_t, std::string> failures = {}) {
  return DownloadRowView::contentOf(row, waiting, speeds, failures);
}

// The counts line's parts.
std::vector<std::string> partsOf(const std::string& line) {
  // Cuts at each whole separator and keeps empty parts. Three texts with two separators between
  // them give three parts.
  std::vector<std::string> parts;
  const std::string separator = DownloadRowView::separator;
  std::size_t from = 0;
  for (std::size_t at; (at = line.find(separator, from)) != std::string::npos; from = at + separator.size()) {
    parts.push_back(line.substr(from, at - from));
  }
  // What follows the last separator is added in any case, so even a line without one gives a part
  // and front() has an element.
  parts.push_back(line.substr(from));
  return parts;
}

TEST(DownloadRowContentTest, NothingKnownOfItsSizeShowsAnEmptyBarAndZeroBytes) {
  LocaleScope english("en_US");
  auto row = download(1, DownloadState::queued);
  row.filesTotal = 3;
  const auto c = contentOf(row);
  // With a total of zero bytes a plain division would give 0 / 0, which is not a number and equals
  // nothing, not even itself. The bar has to be a real 0.
  EXPECT_EQ(c.fraction, 0.0);
  const auto parts = partsOf(c.counts);
  ASSERT_EQ(parts.size(), 3u) << c.counts;
  EXPECT_EQ(parts[0], downloadStateText(row));
  EXPECT_EQ(parts[1], "0 of 3 files");
  EXPECT_EQ(parts[2], byteCountText(0) + " of " + byteCountText(0));
}

TEST(DownloadRowContentTest, AWaitingPlaceTakesThePlaceOfTheStateWord) {
  auto row = download(7, DownloadState::queued);
  // The place is found by the download's id, 7; its two numbers read "2 of 2".
  const auto c = contentOf(row, {{7, WaitingPlace{2, 2}}});
  EXPECT_EQ(partsOf(c.counts).front(), "Waiting its turn (2 of 2)");
  // Another download's place is not this one's.
  EXPECT_EQ(partsOf(contentOf(row, {{8, WaitingPlace{1, 2}}}).counts).front(), downloadStateText(row));
}

// A row whose removal was confirmed says so in place of its state, with neither its waiting
// place nor a speed, and offers no button; its note from the server goes too.
TEST(DownloadRowContentTest, ARowBeingRemovedSaysSoAndOffersNothing) {
  LocaleScope english("en_US");
  auto row = download(4, DownloadState::running);
  row.filesTotal = 3;
  row.filesDone = 1;
  row.bytesTotal = 4096;
  row.bytesDone = 1024;
  row.message = "The news server is slow.";
  // A waiting place and a speed are both given for id 4, so their absence from the line shows that
  // the removal outranks them.
  const auto c = DownloadRowView::contentOf(row, {{4, WaitingPlace{1, 2}}}, {{4, 2048.0}}, {}, true);
  // The whole line is compared, so any extra part would fail. The byte counts pass through
  // approximateFileBytes() before they are put into words.
  EXPECT_EQ(c.counts, "Removing\u2026" + std::string(DownloadRowView::separator) + "1 of 3 files" +
                          DownloadRowView::separator + byteCountText(approximateFileBytes(1024)) + " of " +
                          byteCountText(approximateFileBytes(4096)));
  EXPECT_TRUE(c.buttons.empty());
  EXPECT_TRUE(c.notes.empty());
  EXPECT_EQ(c.title, row.title);
  // 1024 of 4096 bytes: the bar keeps its progress during the removal.
  EXPECT_DOUBLE_EQ(c.fraction, 0.25);
  EXPECT_EQ(partsOf(contentOf(row).counts).front(), downloadStateText(row)) << "only while it is being removed";
}

TEST(DownloadRowContentTest, TheCountsLineAddsTheRateOnlyWhenAboveZeroAndTheFailedFiles) {
  LocaleScope english("en_US");
  auto row = download(3, DownloadState::running);
  row.filesTotal = 10;
  row.filesDone = 1500;  // plain digits, never grouped
  row.bytesTotal = 4096;
  row.bytesDone = 1024;
  // The three parts that are there in any case: state, files and bytes.
  EXPECT_EQ(partsOf(contentOf(row).counts).size(), 3u);
  // A speed that is known but 0 adds no part; 2048 adds the rate as the fourth.
  EXPECT_EQ(partsOf(contentOf(row, {}, {{3, 0.0}}).counts).size(), 3u);
  const auto fast = partsOf(contentOf(row, {}, {{3, 2048.0}}).counts);
  ASSERT_EQ(fast.size(), 4u);
  EXPECT_EQ(fast[1], "1500 of 10 files");
  EXPECT_EQ(fast[3], byteRateText(2048.0));
  // Damaged and failed files are the files the failure report lists as failed.
  for (const auto& [damaged, failedFiles, text] :
       {std::tuple{0, 2, "2 failed"}, std::tuple{2, 0, "2 failed"}, std::tuple{1, 2, "3 failed"}}) {
    // The two counts are added up, so 1 damaged and 2 failed read "3 failed". The part comes
    // fifth, after the rate.
    row.filesDamaged = damaged;
    row.filesFailed = failedFiles;
    const auto failed = partsOf(contentOf(row, {}, {{3, 2048.0}}).counts);
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[1], "1500 of 10 files");
    EXPECT_EQ(failed[4], text);
  }
  // The bar follows the bytes, 1024 / 4096, and not the files, which would give 1500 / 10.
  EXPECT_DOUBLE_EQ(contentOf(row).fraction, 0.25);
}

// A download's sizes are those the set list shows for the same posts: a set of 612 KB posted
// reads "594 KB" in the list and the same under Downloads.
TEST(DownloadRowContentTest, TheSizesAreThoseTheSetListShowsForTheSamePosts) {
  LocaleScope english("en_US");
  struct Case {
    std::int64_t done;
    std::int64_t total;
    const char* counts;
  };
  // The sizes shown are about 97 percent of the bytes posted: 313,344 bytes are 306 KB and read
  // 297 KB, and 52,428,800 bytes are 50 MB and read 48.5 MB.
  for (const auto& c : {Case{626'688, 626'688, "594 KB of 594 KB"}, Case{313'344, 626'688, "297 KB of 594 KB"},
                        Case{0, 52'428'800, "0 B of 48.5 MB"}}) {
    auto row = download(8, DownloadState::running);
    row.filesTotal = 13;
    row.bytesDone = c.done;
    row.bytesTotal = c.total;
    const auto parts = partsOf(contentOf(row).counts);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2], c.counts);
    // Ties the row to the set list's own function as well, so that a change to just one of them
    // fails here.
    EXPECT_EQ(parts[2], BrowserCells::sizeText(c.done) + " of " + BrowserCells::sizeText(c.total));
  }
}

TEST(DownloadRowContentTest, ADamagedDownloadExplainsItselfLongWhenItCanBeCheckedAndShortOtherwise) {
  auto row = download(4, DownloadState::doneDamaged);
  row.stage = PostStage::none;
  row.filesDamaged = 1;
  // This flag decides two things at once: the long note in place of the short one, and the button
  // to check and repair.
  row.canCheck = true;
  const auto checkable = contentOf(row);
  ASSERT_FALSE(checkable.notes.empty());
  // The note is put together around the app's name, so the two halves have to keep their spaces at
  // the joins.
  EXPECT_EQ(checkable.notes.back().text, std::string(DownloadRowView::damagedLongStart) + Brand::appName +
                                             DownloadRowView::damagedLongEnd);
  EXPECT_TRUE(checkable.notes.back().caption);
  // The order is the order in the row, so it is part of what is checked.
  EXPECT_EQ(checkable.buttons, (std::vector{Button::failedFiles, Button::checkAndRepair, Button::show}));
  EXPECT_EQ(checkable.tint, Tint::orange);

  row.canCheck = false;
  const auto plain = contentOf(row);
  EXPECT_EQ(plain.notes.back().text, DownloadRowView::damagedShort);
  EXPECT_EQ(plain.buttons, (std::vector{Button::failedFiles, Button::show}));

  // Once a step has run there is no damaged note.
  row.stage = PostStage::finished;
  // The file is still counted as damaged, but with a stage set the note is gone: it belongs to a
  // download on which no step has run.
  EXPECT_TRUE(contentOf(row).notes.empty());
}

TEST(DownloadRowContentTest, FetchingRepairFilesShowsAFullBarTheStageLineAndNoStepControl) {
  auto row = finished(5, PostStage::fetchingRepairFiles);
  row.stageMessage = "Fetching 3 repair files";
  row.bytesTotal = 100;
  const auto c = contentOf(row);
  // The download itself is finished while its repair files are fetched, so the bar stays full.
  EXPECT_EQ(c.fraction, 1.0);
  EXPECT_EQ(c.tint, Tint::accent);
  // There is no Stop here, unlike at the waiting, checking, repairing and unpacking stages in the
  // table further down.
  EXPECT_EQ(c.buttons, (std::vector{Button::show}));
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_EQ(c.notes[0], (DownloadRowView::Note{"Fetching 3 repair files", Tone::secondary}));
}

TEST(DownloadRowContentTest, APasswordToEnterIsOrangeWithItsButton) {
  auto row = finished(6, PostStage::needsPassword);
  row.stageMessage = "The archive needs a password.";
  const auto c = contentOf(row);
  // The tint of the bar and the tone of the note are separate values, and both have to be orange.
  EXPECT_EQ(c.tint, Tint::orange);
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_EQ(c.notes[0].tone, Tone::orange);
  EXPECT_EQ(c.buttons, (std::vector{Button::enterPassword, Button::show}));
  // An empty stage message is no line.
  row.stageMessage = "";
  EXPECT_TRUE(contentOf(row).notes.empty());
}

TEST(DownloadRowContentTest, EachStateAndStageHasItsTintAndButtons) {
  struct Case {
    DownloadState state;
    PostStage stage;
    Tint tint;
    std::vector<Button> buttons;
  };
  // Pause goes with queued and running, Resume with paused, cancelled and failed, and Try now with
  // waiting for the door. A finished download has Stop while a step waits or runs, and Check again
  // after a problem or a stop. Show comes last in each list.
  const Case cases[] = {
      {DownloadState::queued, PostStage::none, Tint::accent, {Button::pause, Button::remove, Button::show}},
      {DownloadState::running, PostStage::none, Tint::accent, {Button::pause, Button::remove, Button::show}},
      {DownloadState::paused, PostStage::none, Tint::orange, {Button::resume, Button::remove, Button::show}},
      {DownloadState::cancelled, PostStage::none, Tint::red, {Button::resume, Button::remove, Button::show}},
      {DownloadState::failed, PostStage::none, Tint::red, {Button::resume, Button::remove, Button::show}},
      {DownloadState::waitingForDoor, PostStage::none, Tint::orange, {Button::tryNow, Button::remove, Button::show}},
      {DownloadState::done, PostStage::none, Tint::green, {Button::show}},
      {DownloadState::done, PostStage::waiting, Tint::accent, {Button::stop, Button::show}},
      {DownloadState::done, PostStage::checking, Tint::accent, {Button::stop, Button::show}},
      {DownloadState::done, PostStage::repairing, Tint::accent, {Button::stop, Button::show}},
      {DownloadState::done, PostStage::unpacking, Tint::accent, {Button::stop, Button::show}},
      {DownloadState::done, PostStage::finished, Tint::green, {Button::show}},
      {DownloadState::done, PostStage::finishedWithProblem, Tint::orange, {Button::checkAgain, Button::show}},
      {DownloadState::done, PostStage::stopped, Tint::orange, {Button::checkAgain, Button::show}},
      // A stage on a download that is not finished is no post stage.
      {DownloadState::paused, PostStage::finished, Tint::orange, {Button::resume, Button::remove, Button::show}},
  };
  for (const auto& c : cases) {
    auto row = download(9, c.state);
    row.stage = c.stage;
    const auto content = contentOf(row);
    // Names the case in a failure by the numbers of its two enum values, in the order they are
    // declared.
    const auto why = "state " + std::to_string(static_cast<int>(c.state)) + " stage " +
                     std::to_string(static_cast<int>(c.stage));
    EXPECT_EQ(content.tint, c.tint) << why;
    EXPECT_EQ(content.buttons, c.buttons) << why;
  }
}

TEST(DownloadRowContentTest, OnlyAFolderJobCarriesTheFolderTagAndNotesComeInOrder) {
  auto row = download(10, DownloadState::failed, "Holiday <b>pictures</b>");
  // The tag depends on the flag alone, which is still off here.
  EXPECT_FALSE(contentOf(row).folderTag);
  row.isFolderJob = true;
  row.message = "The server refused the download.";
  // The failure line comes from the map, under the row's id 10, and the server's message from the
  // row. The message is placed first.
  const auto c = contentOf(row, {}, {}, {{10, "2 files failed."}});
  EXPECT_TRUE(c.folderTag);
  EXPECT_EQ(c.title, "Holiday <b>pictures</b>") << "titles are shown as they came, as plain text";
  ASSERT_EQ(c.notes.size(), 2u);
  EXPECT_EQ(c.notes[0], (DownloadRowView::Note{"The server refused the download.", Tone::orange}));
  EXPECT_EQ(c.notes[1], (DownloadRowView::Note{"2 files failed.", Tone::orange}));
}

TEST(DownloadRowContentTest, AFolderJobsTitleThatFitsIsPaintedWhole) {
  // Given its advance rounded down, a title beside the folder tag was cut ("His …lder").
  const QFont font = widgetApplication().font();
  auto row = download(10, DownloadState::done, "His folder");
  row.isFolderJob = true;
  const auto c = contentOf(row);
  // The layout is worked out without a widget. 900 pixels leave ample room for two short words, so
  // a cut could come only from the width the layout gives the title.
  const auto g = DownloadRowView::layout(c, QRect(0, 0, 900, 100), font);
  // Measured in the title's own font, the demibold body text: the plain weight has other widths
  // and would not show a cut.
  EXPECT_EQ(elided(QStringLiteral("His folder"), QFontMetrics(textFont(TextStyle::body, font, QFont::DemiBold)),
                   Qt::ElideMiddle, g.title.width()),
            QStringLiteral("His folder"));
  EXPECT_LT(g.title.right(), g.tag.left()) << "the tag follows the title";
}

TEST(DownloadRowContentTest, TheButtonsHaveTheirTitlesAndHelp) {
  EXPECT_EQ(DownloadRowView::title(Button::show), "Show in File Manager");
  EXPECT_EQ(DownloadRowView::title(Button::tryNow), "Try now");
  // The ellipsis announces that a question follows before anything is removed.
  EXPECT_EQ(DownloadRowView::title(Button::remove), "Remove\u2026");
  EXPECT_EQ(DownloadRowView::help(Button::remove),
            std::string("Stop this download and take it off the list. ") + Brand::appName + " asks first.");
  EXPECT_EQ(DownloadRowView::help(Button::failedFiles), "Which files failed, and why");
  // These four get no help text, so the function has to return an empty string for them.
  for (const auto none : {Button::resume, Button::pause, Button::tryNow, Button::show}) {
    EXPECT_TRUE(DownloadRowView::help(none).empty());
  }
}

class DownloadRowActTest : public DownloadsViewKit {};

TEST_F(DownloadRowActTest, ButtonsHandTheirWorkToTheModel) {
  attachFake();
  const auto paused = download(1, DownloadState::paused);
  const auto running = download(2, DownloadState::running);
  auto damaged = finished(3, PostStage::none, 1);
  damaged.canCheck = true;
  auto stuck = finished(4, PostStage::checking);
  // The rows have to be in the model before act() is called, as in the running app.
  arrive({paused, running, damaged, stuck});
  // The model asks for the damaged download's failure line on its own.
  fake->calls.clear();

  // The three calls go to three different rows, so the ids below show that each button acted on
  // the row it was given.
  DownloadRowView::act(model, running, Button::pause);
  DownloadRowView::act(model, paused, Button::resume);
  DownloadRowView::act(model, stuck, Button::stop);
  settle();
  // Compared as a whole list, so one press is one call and the order of the presses is kept.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"pause 2", "resume 1", "stop 4"}));

  // Sets a value of the model and makes no engine call, so it can be checked at once without
  // settle().
  DownloadRowView::act(model, damaged, Button::failedFiles);
  EXPECT_EQ(downloads().failuresShown.peek(), 3);
  // Opened from the row, the failure sheet does not ask for a search right away.
  EXPECT_FALSE(downloads().failuresSearchAtOnce.peek());
  // act() goes by the button it is handed and not by the row's stage: this row needs no password,
  // and still its id is set.
  DownloadRowView::act(model, damaged, Button::enterPassword);
  EXPECT_EQ(downloads().passwordAsked.peek(), 3);
  // Removing only puts the question, holding the id of this one row; the rest depends on the
  // answer.
  DownloadRowView::act(model, running, Button::remove);
  ASSERT_TRUE(downloads().pendingRemove.peek());
  EXPECT_EQ(downloads().pendingRemove.peek()->ids, (std::vector<std::int64_t>{2}));
}

TEST_F(DownloadRowActTest, ShowingADownloadThatSavedNothingSaysSoAndOpensNoFileManager) {
  attachFake();
  const auto row = download(1, DownloadState::running);
  arrive({row});
  DownloadRowView::act(model, row, Button::show);
  // The files are looked up asynchronously, so the test waits for the alert instead of reading it
  // at once.
  ASSERT_TRUE(loop.until([&] { return model->alert.peek().has_value(); }, "the alert"));
  EXPECT_EQ(model->alert.peek(), "Nothing has been saved for this download yet.");
  EXPECT_TRUE(fileManager->shown.empty());
}

TEST_F(DownloadRowActTest, ShowingADownloadSelectsItsFilesInTheFileManager) {
  attachFake();
  const std::string file = scratch.file("Downloads/one.bin");
  // The temporary stream is closed at the end of this statement, so the file is on disk before it
  // is to be shown.
  std::ofstream(file) << "x";
  const auto row = finished(1);
  DownloadFileRow saved;
  saved.id = 11;
  saved.downloadID = 1;
  saved.name = "one.bin";
  saved.finalPath = file;
  // Stored under the download's id, 1, which has to match the row and the file's downloadID for
  // the look-up to find it.
  fake->filesOf[1] = {saved};
  arrive({row});
  DownloadRowView::act(model, row, Button::show);
  ASSERT_TRUE(loop.until([&] { return !fileManager->shown.empty(); }, "the file manager"));
  // One request with the path of the file itself, so the file manager can select it and not merely
  // open its folder.
  EXPECT_EQ(fileManager->shown.front(), (std::vector<std::string>{file}));
  // A successful show leaves no alert behind.
  EXPECT_FALSE(model->alert.peek());
}

}  // namespace
}  // namespace plimsa::ui::test
