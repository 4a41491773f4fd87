// Performing download actions in both lists, and the per-download operations.
#include <gtest/gtest.h>

#include "DownloadsKit.h"

namespace plimsa::ui::test {
namespace {

// Lists rows, performs download actions on them and compares the calls the engine recorded, as
// text, with the ones expected. listed gives the same rows to the engine and the model; perform
// then selects ids in one of the two lists, resets the record and runs the action, so the checks
// after it see that action's engine calls alone. The per-download operations are called on the
// model directly, by id. The order inside a record matters, because the vectors are compared
// whole.
class DownloadActionsTest : public DownloadsModelTest {
 protected:
  // Shared with the model, so a test can read here which folders the open action asked for.
  std::shared_ptr<RecordingFileManager> files = std::make_shared<RecordingFileManager>();

  void SetUp() override {
    DownloadsModelTest::SetUp();
    // Set before any test performs an action, so that opening a folder lands in the recorder and
    // not on the desktop.
    model->fileManager = files;
    attach();
  }

  // The list, as both the engine and the model have it.
  void listed(std::vector<DownloadRow> rows) {
    // The engine gets its copy before the rows are moved away on the next line; in the other order
    // it would be given a moved-from vector.
    engine->list = rows;
    arrive(std::move(rows));
  }

  void perform(DownloadAction action, DownloadsModel::Ids chosen,
               DownloadsPlace place = DownloadsPlace::downloads) {
    if (place == DownloadsPlace::downloads) {
      model->selection.set(std::move(chosen));
    } else {
      model->savedSelection.set(std::move(chosen));
    }
    // Reset after the selection is set and just before the action runs, so nothing recorded by
    // attaching, listing or an earlier perform is counted.
    engine->calls.clear();
    engine->listReads = 0;
    run(model->perform(action, place));
  }
};

TEST_F(DownloadActionsTest, PauseActsOnTheRowsThatAllowItInShownOrderAndRefreshesOnce) {
  listed({download(1, DownloadState::running), download(2, DownloadState::paused), download(3, DownloadState::queued)});
  perform(DownloadAction::pause, {1, 2, 3});
  // Download 2 is already paused and is skipped; 3 comes before 1 because the shown order, not the
  // order of the chosen ids, decides. The one list read checked next shows that the refresh
  // follows the whole batch, not each call.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"pause 3", "pause 1"})) << "newest added first";
  EXPECT_EQ(engine->listReads, 1);
}

TEST_F(DownloadActionsTest, EachDownloadsListActionReachesTheEngine) {
  auto damaged = finished(4, PostStage::finished, 1);
  damaged.filesFailed = 1;
  auto stopped = finished(6, PostStage::stopped);
  listed({download(1, DownloadState::failed), download(2, DownloadState::cancelled), download(3, DownloadState::queued),
          damaged, finished(5), stopped, download(7, DownloadState::paused)});
  // The cases share the rows listed above. Retry depends on the row: damaged download 4 gets
  // retryFailed, while failed download 1 is resumed. Resuming {2, 7, 3} skips 3, which is queued,
  // and the two queue moves pass their ids in a single call, as in "toFront 3 1".
  const struct {
    DownloadAction action;
    DownloadsModel::Ids chosen;
    std::vector<std::string> calls;
    int listReads;
  } cases[] = {
      {DownloadAction::retry, {1, 4}, {"retryFailed 4", "resume 1"}, 1},
      {DownloadAction::resume, {2, 7, 3}, {"resume 7", "resume 2"}, 1},
      {DownloadAction::downloadNext, {3, 1}, {"toFront 3 1"}, 1},
      {DownloadAction::downloadLast, {1}, {"toBack 1"}, 1},
      {DownloadAction::checkAgain, {6}, {"check 6"}, 1},
      {DownloadAction::finishWithWhatArrived, {2}, {"finishWithWhatArrived 2"}, 1},
      {DownloadAction::checkAndRepair, {5, 6}, {"repair 6", "repair 5"}, 1},
      {DownloadAction::join, {5}, {"join 5"}, 1},
      {DownloadAction::failedFiles, {4, 5}, {}, 0},
      {DownloadAction::open, {5}, {}, 0},
  };
  for (const auto& c : cases) {
    perform(c.action, c.chosen);
    EXPECT_EQ(engine->calls, c.calls) << DownloadActions::title(c.action);
    // An action that makes no engine call must not refresh either, hence the 0 for failedFiles and
    // open.
    EXPECT_EQ(engine->listReads, c.listReads) << DownloadActions::title(c.action);
  }
}

TEST_F(DownloadActionsTest, SheetsAndQuestionsOpenForOneDownload) {
  auto damaged = finished(4, PostStage::finished, 1);
  listed({damaged, finished(5, PostStage::needsPassword), finished(6, PostStage::needsPassword)});
  perform(DownloadAction::failedFiles, {4});
  EXPECT_EQ(model->failuresShown.get(), 4);
  EXPECT_FALSE(model->failuresSearchAtOnce.get());
  // Emptied so that the 4 expected next can only come from findRepairFiles and not be left over
  // from failedFiles.
  model->failuresShown.set(std::nullopt);
  perform(DownloadAction::findRepairFiles, {4});
  EXPECT_EQ(model->failuresShown.get(), 4);
  EXPECT_TRUE(model->failuresSearchAtOnce.get()) << "the same sheet, searching at once";
  // Both rows need a password, so it is the number chosen that stops the question here.
  perform(DownloadAction::enterPassword, {5, 6});
  EXPECT_FALSE(model->passwordAsked.get()) << "not for two";
  perform(DownloadAction::enterPassword, {6});
  EXPECT_EQ(model->passwordAsked.get(), 6);
  perform(DownloadAction::remove, {4, 5});
  ASSERT_TRUE(model->pendingRemove.get());
  // Removing only asks at this point. The ids keep the order of the list, 4 then 5, whereas
  // combine below uses the shown order, 5 then 4, and takes its name from the first shown.
  EXPECT_EQ(model->pendingRemove.get()->ids, (std::vector<std::int64_t>{4, 5}));
  perform(DownloadAction::combine, {4, 5});
  ASSERT_TRUE(model->combine());
  EXPECT_EQ(model->combine()->ids, (std::vector<std::int64_t>{5, 4})) << "in shown order";
  EXPECT_EQ(model->combine()->name, "Download 5");
}

TEST_F(DownloadActionsTest, TheSavedListOpensOnlyAFolderThatIsThere) {
  engine->savedRows = {savedRow(1, "Here", "/"), savedRow(2, "Away", "/mnt/No Such Disk Here/x")};
  // Makes /mnt a root for removable disks, so a place below it that does not exist counts as a
  // disk that is away.
  model->volumesRoots = {"/mnt"};
  loadSaved();
  perform(DownloadAction::open, {2}, DownloadsPlace::saved);
  EXPECT_TRUE(files->opened.empty()) << "a download whose disk is away opens nothing";
  perform(DownloadAction::open, {2, 1}, DownloadsPlace::saved);
  // perform does not reset files->opened, so this is the total of both attempts: row 2 was skipped
  // twice and row 1 opened once.
  EXPECT_EQ(files->opened, std::vector<std::string>{"/"});

  auto damaged = savedRow(3, "Damaged", "/");
  damaged.state = DownloadState::doneDamaged;
  engine->savedRows.push_back(damaged);
  // The model holds its own saved rows and has to load them again to see the one just added to the
  // engine.
  loadSaved();
  perform(DownloadAction::retry, {1, 3}, DownloadsPlace::saved);
  EXPECT_EQ(engine->calls, std::vector<std::string>{"retryFailed 3"});
  EXPECT_EQ(engine->listReads, 1) << "both lists refreshed";
  // Row 2 is allowed here although its disk is away, since forgetting a download needs none of its
  // files. Both ids go in one call.
  perform(DownloadAction::removeFromSaved, {2, 3}, DownloadsPlace::saved);
  EXPECT_EQ(engine->calls, std::vector<std::string>{"removeKeep 2 3"}) << "the files stay";
  perform(DownloadAction::moveToTrash, {3, 1}, DownloadsPlace::saved);
  ASSERT_TRUE(model->pendingTrash.get());
  EXPECT_EQ(model->pendingTrash.get()->ids, (std::vector<std::int64_t>{1, 3}));
  perform(DownloadAction::unpack, {1}, DownloadsPlace::saved);
  EXPECT_EQ(engine->calls, std::vector<std::string>{"unpack 1"});
}

TEST_F(DownloadActionsTest, ResumeAllLeavesCancelledDownloadsWhileResumeTakesUpASelectedOne) {
  listed({download(1, DownloadState::cancelled), download(2, DownloadState::paused),
          download(3, DownloadState::waitingForDoor), download(4, DownloadState::running)});
  engine->calls.clear();
  run(model->resumeAll());
  // Cancelled download 1 and running download 4 are passed over. The calls follow the list's order
  // here, not newest first.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"resume 2", "resume 3"}));
  engine->calls.clear();
  run(model->pauseAllActive());
  // Download 3, waiting for the door, counts for both sweeps: resumed above and paused here.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"pause 3", "pause 4"}));
  perform(DownloadAction::resume, {1});
  EXPECT_EQ(engine->calls, std::vector<std::string>{"resume 1"});
}

TEST_F(DownloadActionsTest, PerDownloadOperations) {
  run(model->pause(1));
  run(model->cancel(2));
  run(model->stopSteps(3));
  run(model->resume(4));
  run(model->checkAgain(5, PostOptions::unpack()));
  run(model->enterPassword(6, ""));
  run(model->enterPassword(7, "secret"));
  // The test lists no rows; these operations pass on the id they are given. A password that is not
  // empty is followed by a check, so the steps go on with it.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"pause 1", "cancel 2", "stop 3", "resume 4", "check 5",
                                                     "password 7 secret", "check 7"}));
  // Six reads for the operations on 1 to 5 and on 7; the password and its check for 7 share one.
  EXPECT_EQ(engine->listReads, 6) << "an empty password does nothing, not even a refresh";

  engine->calls.clear();
  EXPECT_EQ(run(model->retryFailed(8)), 3);
  const auto search = run(model->findRepairFiles(8));
  ASSERT_TRUE(search);
  // The search found the files 71 and 72, and handing it back adds both, hence 2.
  EXPECT_EQ(run(model->addRepairFiles(8, *search, PostOptions::verify())), 2);
  engine->reports[8] = FailureReport{.retryableParts = 4};
  EXPECT_EQ(run(model->failures(8))->retryableParts, 4);
  engine->filesOf[8] = {DownloadFileRow{.id = 80, .downloadID = 8}};
  EXPECT_EQ(run(model->files(8)).size(), 1u);
  // files was called as well but leaves no entry, so four are expected.
  EXPECT_EQ(engine->calls,
            (std::vector<std::string>{"retryFailed 8", "findRepair 8", "addRepair 8 files 71 72", "failures 8"}));
}

TEST_F(DownloadActionsTest, WithoutAnEngineNothingHappens) {
  listed({download(1, DownloadState::running)});
  model->attach(nullptr);
  // The row is applied again after detaching so that the selection has something to match; with an
  // empty list the pause would do nothing for another reason.
  model->apply({download(1, DownloadState::running)}, clock->now());
  model->selection.set({1});
  engine->calls.clear();
  engine->listReads = 0;
  run(model->perform(DownloadAction::pause, DownloadsPlace::downloads));
  run(model->pause(1));
  run(model->pauseAllActive());
  run(model->resumeAll());
  // The calls that return something must give a neutral result without an engine: 0, an empty
  // optional or an empty list.
  EXPECT_EQ(run(model->retryFailed(1)), 0);
  EXPECT_EQ(run(model->addRepairFiles(1, RepairSearch{}, PostOptions{})), 0);
  EXPECT_FALSE(run(model->failures(1)));
  EXPECT_FALSE(run(model->findRepairFiles(1)));
  EXPECT_TRUE(run(model->files(1)).empty());
  run(model->removeFromSaved({1}));
  // The fixture still holds the engine the model was detached from, so a call that slipped through
  // would show here.
  EXPECT_TRUE(engine->calls.empty());
  EXPECT_EQ(engine->listReads, 0);
}

}  // namespace
}  // namespace plimsa::ui::test
