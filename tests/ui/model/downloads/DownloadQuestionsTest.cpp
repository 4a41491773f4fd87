// The questions asked before destructive download actions, their texts, and what answering
// them does.
#include <gtest/gtest.h>

#include <filesystem>

#include "DownloadsKit.h"
#include "support/ScratchFolder.h"

namespace plimsa::ui::test {
namespace {

// Asks the questions that come before removing, trashing, clearing, relocating and unpacking
// again, checks their wording, and answers them. An ask, find or runTool call fills a pending
// property of the model; the matching confirm call empties it and hands the work to the engine,
// whose recorded calls are compared. The engine's reports and counts are set by the test
// beforehand, and what the model then tells the user collects in warned. Folder jobs, made here as
// finished rows with a flag, take a separate path because their files are not the app's to trash.
DownloadRow folderJob(std::int64_t id) {
  auto row = finished(id);
  row.isFolderJob = true;
  return row;
}

TEST(RemoveQuestionTexts, ByWhatIsAskedAbout) {
  // Starts with a space because it is appended to the sentence that says what is not finished.
  const std::string stops =
      " It stops, and its unfinished pieces go to the Trash. Files that are already whole stay where they are.";
  // The title counts all rows, the message only the unfinished ones: a finished and a running row
  // give "2 downloads" but "1 is not finished". A single row is named in the title and called
  // "It". In the last case the failed and the paused row make 2, which switches to the plural
  // wording, and the folder job adds its own sentence. Trashing is refused only where folder jobs
  // are all there is.
  const struct {
    std::vector<DownloadRow> rows;
    std::string title;
    std::string message;
    bool canTrash;
  } cases[] = {
      {{download(1, DownloadState::running, "Holiday")}, "Remove \u201CHoliday\u201D?", "It is not finished." + stops,
       true},
      {{finished(1), download(2, DownloadState::running)},
       "Remove 2 downloads?",
       "1 is not finished." + stops + " Remove from List keeps the finished ones in Saved.",
       true},
      {{folderJob(1), folderJob(2)}, "Remove 2 downloads?", "The folder and its files are not touched.", false},
      {{finished(1)}, "Remove \u201CDownload 1\u201D?",
       "Remove from List keeps the files and keeps the downloads in Saved.", true},
      {{download(1, DownloadState::failed), download(2, DownloadState::paused), folderJob(3)},
       "Remove 3 downloads?",
       "2 are not finished. They stop, and their unfinished pieces go to the Trash. Files that are already whole "
       "stay where they are. A folder you picked for a tool and its files are not touched.",
       true},
  };
  for (const auto& c : cases) {
    const auto question = DownloadsModel::removeQuestion(c.rows);
    // The optional is dereferenced below, so the test has to stop here if no question came back.
    ASSERT_TRUE(question);
    EXPECT_EQ(question->title, c.title);
    EXPECT_EQ(question->message, c.message);
    EXPECT_EQ(question->canTrash, c.canTrash);
    EXPECT_EQ(question->ids.size(), c.rows.size());
  }
  // No rows, no question, rather than one about 0 downloads.
  EXPECT_FALSE(DownloadsModel::removeQuestion({}));
}

class DownloadQuestionsTest : public DownloadsModelTest {
 protected:
  void SetUp() override {
    DownloadsModelTest::SetUp();
    attach();
  }

  void listed(std::vector<DownloadRow> rows) {
    engine->list = rows;
    arrive(std::move(rows));
    // Cleared last, so that tests compare only the calls made after their rows arrived.
    engine->calls.clear();
  }
};

TEST_F(DownloadQuestionsTest, RemovingAskedRowsThatAreStillListed) {
  listed({download(1, DownloadState::running), download(2, DownloadState::queued), finished(3)});
  model->askRemove(std::vector<std::int64_t>{404});
  EXPECT_FALSE(model->pendingRemove.get()) << "none of them is listed";
  model->selection.set({3, 1});
  // Without ids the selection is asked about.
  model->askRemove();
  ASSERT_TRUE(model->pendingRemove.get());
  // A copy, because confirming empties the property while the answer still needs the ids.
  const auto question = *model->pendingRemove.get();
  EXPECT_EQ(question.ids, (std::vector<std::int64_t>{1, 3})) << "in the list's order";

  // Download 3 leaves the list between question and answer. The question still names 1 and 3, and
  // the answer must narrow that to 1.
  listed({download(1, DownloadState::running), download(2, DownloadState::queued)});
  engine->removeReport = RemoveReport{.trashed = 4};
  const auto report = run(model->confirmRemove(question, RemoveFiles::trash));
  EXPECT_FALSE(model->pendingRemove.get()) << "the question closes";
  EXPECT_EQ(engine->calls, std::vector<std::string>{"removeTrash 1"}) << "only what is still listed";
  // Counts downloads, here the one still listed; trashed comes from the engine's report and counts
  // files.
  EXPECT_EQ(report.removed, 1);
  EXPECT_EQ(report.trashed, 4);
  EXPECT_TRUE(warned.empty()) << "nothing said when all went through";
}

TEST_F(DownloadQuestionsTest, KeepingStopsTheBusyStepsClearsTheFinishedAndRemovesTheRest) {
  // One row for each way of keeping: 1 is unfinished and is removed, 2 is finished but still
  // unpacking, 3 is finished and idle, and 4 is a folder job, which is removed although it is
  // finished.
  listed({download(1, DownloadState::running), finished(2, PostStage::unpacking), finished(3), folderJob(4)});
  // Of the two downloads to be cleared, 2 and 3, the engine clears one. The other is reported as
  // still being worked on.
  engine->clearable = 1;
  engine->removeReport = RemoveReport{.notTrashed = 1, .sharedLeft = 1};
  const auto report = run(model->confirmRemove(*DownloadsModel::removeQuestion(model->rows()), RemoveFiles::keep));
  // Stopping comes before clearing, since a download whose steps are still running stays in the
  // list.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"stop 2", "clear 2 3", "removeKeep 1 4"}));
  EXPECT_EQ(report.removed, 3) << "two removed and one cleared";
  // Three separate reasons are joined into one message, one line each, instead of three warnings.
  EXPECT_EQ(warned, std::vector<std::string>{"1 file could not be moved to the Trash and was left where it is.\n"
                                             "1 file was left where it is because another download uses it.\n"
                                             "1 download is still being worked on and stays in the list."});

  // Folder jobs alone cannot be trashed: the answer takes the keep path.
  listed({folderJob(5)});
  // listed resets the engine's calls but not the warnings, so those of the first half are dropped
  // here.
  warned.clear();
  engine->removeReport = RemoveReport{.notTrashed = 2, .sharedLeft = 1};
  const auto question = *DownloadsModel::removeQuestion(model->rows());
  EXPECT_FALSE(question.canTrash);
  run(model->confirmRemove(question, RemoveFiles::trash));
  // The trash answer ends in removeKeep because the question cannot trash. The "clear" without ids
  // shows that the keep path makes this call even when no row is there to clear.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"clear", "removeKeep 5"}));
  EXPECT_EQ(warned, std::vector<std::string>{"2 files could not be moved to the Trash and were left where they are.\n"
                                             "1 file was left where it is because another download uses it."});
}

TEST_F(DownloadQuestionsTest, ClearingFailedDownloadsAndFinishedOnes) {
  model->askClearFailed();
  // Nothing failed is listed yet, so no question opens.
  EXPECT_FALSE(model->pendingClearFailed.get());
  listed({download(1, DownloadState::failed), download(2, DownloadState::cancelled), finished(3)});
  model->askClearFailed();
  // Cancelled downloads count along with failed ones, and the finished one does not: 2 of 3.
  EXPECT_EQ(model->pendingClearFailed.get(), 2);
  engine->clearFailedReport = RemoveReport{.removed = 2, .unpackedLeft = 3};
  EXPECT_EQ(run(model->confirmClearFailed()).removed, 2);
  EXPECT_FALSE(model->pendingClearFailed.get());
  // A successful removal still warns when the report says that something was left behind.
  EXPECT_EQ(warned, std::vector<std::string>{"3 more unpacked folders were left where they are."});

  engine->finishedCleared = 1;
  engine->listReads = 0;
  // Clearing finished downloads asks nothing first; it runs at once, returns the engine's count
  // and refreshes once.
  EXPECT_EQ(run(model->clearFinished()), 1);
  EXPECT_EQ(engine->listReads, 1);
}

TEST_F(DownloadQuestionsTest, TrashingAndForgettingSavedDownloads) {
  run(model->askClearSaved());
  EXPECT_FALSE(model->pendingClearSaved.get()) << "nothing saved, nothing asked";
  engine->savedRows = {savedRow(1, "First"), savedRow(2, "Second")};
  loadSaved();
  model->askTrash({404});
  EXPECT_FALSE(model->pendingTrash.get());
  model->askTrash({2, 1});
  // Asked with {2, 1} but kept in stored order. With more than one download the title gives the
  // number, with a single one its name.
  EXPECT_EQ(model->pendingTrash.get(), (TrashQuestion{{1, 2}, "Move the files of 2 downloads to the Trash?"}));
  // A new question replaces the one still open.
  model->askTrash({2});
  EXPECT_EQ(model->pendingTrash.get()->title, "Move the files of \u201CSecond\u201D to the Trash?");
  engine->removeReport = RemoveReport{.notTrashed = 1};
  run(model->confirmTrash(*model->pendingTrash.get()));
  EXPECT_FALSE(model->pendingTrash.get());
  EXPECT_EQ(engine->calls, std::vector<std::string>{"removeTrash 2"});
  EXPECT_EQ(warned, std::vector<std::string>{"1 file could not be moved to the Trash and was left where it is."});

  // Any old value will do: it shows that asking with nothing to forget empties the property and
  // does not merely leave it alone.
  model->pendingClearSaved.set(9);
  // The number comes from the engine and not from the loaded rows, of which there are two at this
  // point.
  engine->savedCount = 0;
  run(model->askClearSaved());
  EXPECT_FALSE(model->pendingClearSaved.get()) << "the engine would forget none";
  engine->savedCount = 2;
  run(model->askClearSaved());
  EXPECT_EQ(model->pendingClearSaved.get(), 2);
  engine->savedForgotten = 2;
  EXPECT_EQ(run(model->confirmClearSaved()), 2);
  EXPECT_FALSE(model->pendingClearSaved.get());
}

TEST_F(DownloadQuestionsTest, FindingAMovedDownloadInAFolder) {
  // No plan has been set on the engine yet, which makes its preview fail.
  run(model->find(1, "/picked"));
  EXPECT_FALSE(model->pendingFind.get()) << "the plan threw: nothing said or changed";
  EXPECT_TRUE(warned.empty());

  engine->plan = RelocationPreview{.found = 0, .of = 4};
  // An open question for another download, so that "left as it was" can be told apart from
  // "emptied".
  model->pendingFind.set(FindQuestion{.id = 7});
  run(model->find(1, "/picked"));
  EXPECT_EQ(warned, std::vector<std::string>{"None of this download's files are in that folder. Nothing was changed."});
  EXPECT_EQ(model->pendingFind.get()->id, 7) << "left as it was";

  // Three of four files are enough to ask; only a plan that finds none is turned down. The numbers
  // and the unpacked folder are carried into the question.
  engine->plan = RelocationPreview{.found = 3, .of = 4, .unpacked = "/picked/Show"};
  run(model->find(1, "/picked"));
  EXPECT_EQ(model->pendingFind.get(),
            (FindQuestion{.id = 1, .folder = "/picked", .found = 3, .of = 4, .unpacked = "/picked/Show"}));

  warned.clear();
  // The preview promised 3 files but the move itself finds none, which gives the same warning as
  // an empty preview.
  engine->relocated = 0;
  engine->listReads = 0;
  run(model->confirmFind(*model->pendingFind.get()));
  EXPECT_FALSE(model->pendingFind.get());
  EXPECT_EQ(warned, std::vector<std::string>{"None of this download's files are in that folder. Nothing was changed."});
  EXPECT_EQ(engine->listReads, 1);
  engine->relocateError = "That is not a folder.";
  run(model->confirmFind(FindQuestion{.id = 1, .folder = "/etc/passwd"}));
  // The engine's own error text is passed on to the user unchanged.
  EXPECT_EQ(warned.back(), "That is not a folder.");
  EXPECT_EQ(engine->listReads, 2) << "refreshed in every case";
}

TEST_F(DownloadQuestionsTest, UnpackingAgainIsAskedWhileAnEarlierUnpackFolderIsThere) {
  plimsa::test::ScratchFolder scratch;
  std::filesystem::create_directories(scratch.file("Show"));
  auto unpacked = finished(1);
  // The trailing slash is deliberate: std::filesystem gives such a path an empty filename, yet the
  // question has to say "Show".
  unpacked.unpackFolder = scratch.file("Show/");
  auto gone = finished(2);
  // This path is recorded but never created, so the download does not count as unpacked already.
  gone.unpackFolder = scratch.file("Gone");
  listed({unpacked, gone, finished(3)});

  run(model->runTool(DownloadTool::unpack, {1}, false));
  EXPECT_EQ(model->pendingUnpack.get(), (UnpackQuestion{{1}, "Already unpacked into \u201CShow\u201D. Unpack again?"}));
  EXPECT_TRUE(engine->calls.empty()) << "nothing runs while asked";
  run(model->runTool(DownloadTool::unpack, {1, 2, 3}, false));
  // Only download 1 has a folder on disk, hence 1 of 3, but the question holds all three ids.
  EXPECT_EQ(model->pendingUnpack.get()->text, "1 of these 3 downloads was unpacked already. Unpack again?");
  // Confirming unpacks all three without asking again, although the folder "Show" is still there.
  run(model->confirmUnpackAgain(*model->pendingUnpack.get()));
  EXPECT_FALSE(model->pendingUnpack.get());
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"unpack 1", "unpack 2", "unpack 3"}));

  engine->calls.clear();
  run(model->runTool(DownloadTool::unpack, {2, 3}, false));
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"unpack 2", "unpack 3"})) << "no folder left to ask about";
  engine->calls.clear();
  run(model->runTool(DownloadTool::join, {1}, false));
  EXPECT_EQ(engine->calls, std::vector<std::string>{"join 1"}) << "only unpacking asks";
}

TEST_F(DownloadQuestionsTest, WithoutAnEngineConfirmationsOnlyCloseTheirQuestions) {
  model->attach(nullptr);
  // The questions are set by hand, so each confirm call has one to close.
  model->pendingRemove.set(RemoveQuestion{{1}, "t", "m", true});
  EXPECT_EQ(run(model->confirmRemove(*model->pendingRemove.get(), RemoveFiles::trash)), RemoveReport{});
  model->pendingClearFailed.set(1);
  EXPECT_EQ(run(model->confirmClearFailed()), RemoveReport{});
  model->pendingTrash.set(TrashQuestion{{1}, "t"});
  EXPECT_EQ(run(model->confirmTrash(*model->pendingTrash.get())), RemoveReport{});
  model->pendingClearSaved.set(1);
  EXPECT_EQ(run(model->confirmClearSaved()), 0);
  EXPECT_EQ(run(model->clearFinished()), 0);
  model->pendingFind.set(FindQuestion{.id = 1});
  run(model->confirmFind(*model->pendingFind.get()));
  // One check for all the questions set above: a single one left open would make it true.
  EXPECT_FALSE(model->questionIsUp());
  EXPECT_TRUE(engine->calls.empty());
}

}  // namespace
}  // namespace plimsa::ui::test
