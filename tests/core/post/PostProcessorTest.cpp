/*
 * Drives PostProcessor over a real database, first with scripted steps and a fake download engine,
 * then with the real RepairStep and UnpackStep. A test inserts download and file rows, reports the
 * download as closed, waits for its job, and reads stage and message back from the database.
 * Everything asynchronous runs on the fixture's io_context, which moves only while runTask or
 * runUntil drives it. The tests cover the order of check and unpack, rounds of fetching repair
 * files, one-time runs, stopping, and picking up again after a quit or a crash.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/db/Database.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/par2/Par2Field.h"
#include "core/post/repair/RepairStep.h"
#include "core/queue/DownloadFileRole.h"
#include "core/post/PostProcessor.h"
#include "core/queue/PostWords.h"
#include "core/post/unpack/UnpackStep.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"
#include "tests/core/par2/Par2TestKit.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// A step that answers from a script, notes the stage stored while it runs, and may hold
// until the test lets it go.
class ScriptedStep final : public PostStep {
 public:
  // Used up from the front, one for each call, across all downloads that share the step. Once
  // empty, the step answers NothingToCheck.
  std::vector<StepOutcome> answers;
  std::vector<PostJob> jobs;
  // Read from the database while the step runs, which shows that the stage was stored before the
  // step began.
  std::vector<std::optional<PostStage>> stagesSeen;
  std::optional<OneShot<void>> started;
  // When set, perform waits on it after settling `started`. The tests here never settle it; they
  // end the wait through the cancel token by stopping or closing the processor.
  std::optional<OneShot<void>> release;

  Task<StepOutcome> perform(const PostJob& job, const StepContext& context) override {
    jobs.push_back(job);
    const std::int64_t id = job.downloadID;
    stagesSeen.push_back(co_await context.db->perform([id](Database& db) { return PostState(db).postInfo(id)->stage; }));
    // Leaves figures other than zero behind, so a test can see that they are cleared when the job
    // ends.
    context.progress(5, 10);
    // Settled only after the job and stage are noted, so a test woken by it finds both.
    if (started) started->settle();
    if (release) co_await release->wait(context.cancel);
    if (answers.empty()) co_return StepOutcome{StepOutcome::NothingToCheck{}};
    StepOutcome next = answers.front();
    answers.erase(answers.begin());
    co_return next;
  }
};

class FakeDownloads final : public PostDownloads {
 public:
  std::vector<std::int64_t> started;
  // Set and not yet settled: the download engine is still closing the download, and refuses
  // to start it again, as it does.
  std::optional<OneShot<void>> closing;
  std::vector<std::int64_t> refused;
  Task<void> start(std::int64_t download) override {
    // A start that comes too early is dropped and noted, not queued, so the processor has to wait
    // for waitIdle first.
    if (closing && !closing->settled()) {
      refused.push_back(download);
      co_return;
    }
    started.push_back(download);
  }
  Task<bool> busy(std::int64_t) override { co_return false; }
  // Returns at once unless a test has set `closing`.
  Task<void> waitIdle(std::int64_t) override {
    if (closing) co_await closing->wait();
  }
};

StepOutcome whole(std::optional<std::string> note = std::nullopt) { return {StepOutcome::Whole{std::move(note)}}; }

class PostProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = test::runTask(context, Database::open(scratch.file("plimsa.sqlite")));
    fs::create_directories(scratch.file("dl"));
  }
  void TearDown() override {
    // The processor is closed while the database and the io_context still exist, since closing may
    // have to cancel a running job and store its stage.
    if (processor) test::runTask(context, processor->close());
    processor.reset();
    db.reset();
  }

  void exec(const std::string& sql) {
    test::runTask(context, db->perform([sql](Database& d) {
      d.execute(sql);
      return 0;
    }));
  }
  std::int64_t value(const std::string& sql) {
    return test::runTask(context, db->perform([sql](Database& d) { return d.intValue(sql); }));
  }
  std::optional<std::string> message(std::int64_t id = 1) {
    return test::runTask(context, db->perform([id](Database& d) {
      Statement& s = d.prepared("SELECT post_message FROM downloads WHERE id=?");
      s.bind({id});
      std::optional<std::string> text;
      // The text is copied out before the reset, after which SQLite's column memory is no longer
      // valid. The reset itself matters because the statement outlives this call, and one left on
      // a row keeps its read open.
      if (s.step()) text = s.columnOptionalText(0);
      s.reset();
      return text;
    }));
  }
  PostStage stage(std::int64_t id = 1) {
    return static_cast<PostStage>(value("SELECT post_stage FROM downloads WHERE id=" + std::to_string(id)));
  }
  // Empty options are stored as NULL. In the tests below state 3 goes with a download that is
  // done, 4 with one done but damaged, and 2 with a paused one.
  void addDownload(std::int64_t id, int state, PostOptions options, int stageValue = 0, std::int64_t rounds = 0) {
    exec("INSERT INTO downloads(id, title, dest_dir, state, created_at, post_options, post_stage, post_rounds) VALUES(" +
         std::to_string(id) + ", 'd', '" + scratch.file("dl") + "', " + std::to_string(state) + ", 0, " +
         (options.empty() ? std::string("NULL") : std::to_string(options.raw)) + ", " + std::to_string(stageValue) + ", " +
         std::to_string(rounds) + ")");
  }
  void addFile(std::int64_t id, std::int64_t download, const std::string& name, int state = 2, bool held = false,
               bool onDisk = true) {
    // Role and recovery block count come from the name alone, so a name such as
    // "Show.vol00+01.par2" is enough to make a repair file. Only the row is made; tests that need
    // the bytes write them themselves.
    const auto classified = DownloadFileRoles::classify(name);
    exec("INSERT INTO download_files(id, download_id, group_name, name, folder, final_path, total_parts, bytes_total, "
         "state, role, held, recovery_blocks) VALUES(" +
         std::to_string(id) + ", " + std::to_string(download) + ", 'g', '" + name + "', 'dl', " +
         (onDisk ? "'" + scratch.file("dl/" + name) + "'" : std::string("NULL")) + ", 1, 1, " + std::to_string(state) +
         ", " + std::to_string(static_cast<int>(classified.role)) + ", " + (held ? "1" : "0") + ", " +
         std::to_string(classified.recoveryBlocks) + ")");
  }
  // Each processor made in a test shares the database, the fake downloads, the activity center and
  // the held set. A second one therefore acts as a new start of the program over the same library.
  std::shared_ptr<PostProcessor> make(std::shared_ptr<PostStep> repairStep, std::shared_ptr<PostStep> unpackStep) {
    PostProcessor::Parts parts;
    parts.db = db;
    parts.downloads = downloads;
    parts.activity = activity;
    parts.repair = std::move(repairStep);
    parts.unpack = std::move(unpackStep);
    parts.held = held;
    return PostProcessor::make(context.get_executor(), std::move(parts));
  }
  void closeAndWait(std::int64_t id = 1) {
    // Always reports `done`, even for a download stored as damaged. Tests that find damage after
    // this call show that the processor goes by the stored rows.
    test::runTask(context, processor->downloadClosed(id, DownloadState::done));
    test::runTask(context, processor->wait(id));
  }

  // Members are destroyed in reverse order: the scratch folder outlives the database whose file it
  // holds, and the io_context outlives the processor that runs on it.
  test::ScratchFolder scratch;
  asio::io_context context;
  std::shared_ptr<Database> db;
  std::shared_ptr<FakeDownloads> downloads = std::make_shared<FakeDownloads>();
  std::shared_ptr<ActivityCenter> activity = std::make_shared<ActivityCenter>();
  std::shared_ptr<HeldDownloads> held = std::make_shared<HeldDownloads>();
  std::shared_ptr<ScriptedStep> repair = std::make_shared<ScriptedStep>();
  std::shared_ptr<ScriptedStep> unpack = std::make_shared<ScriptedStep>();
  std::shared_ptr<PostProcessor> processor;
};

const PostOptions kCheckAndUnpack = PostOptions::verify() | PostOptions::unpack();

TEST_F(PostProcessorTest, AJobRunsCheckThenUnpackAndStoresOneSentence) {
  addDownload(1, 4, kCheckAndUnpack);
  addFile(1, 1, "Show.rar");
  repair->answers = {whole("repaired 1 file")};
  unpack->answers = {whole("unpacked into \u201CShow\u201D")};
  processor = make(repair, unpack);
  test::runTask(context, processor->downloadClosed(1, DownloadState::doneDamaged));
  test::runTask(context, processor->wait(1));
  EXPECT_EQ(stage(), PostStage::finished);
  // The steps supply fragments in lower case without a full stop; the processor capitalises each,
  // ends it and joins them in the order of the steps.
  EXPECT_EQ(message(), "Repaired 1 file. Unpacked into \u201CShow\u201D.");
  EXPECT_EQ(value("SELECT state FROM downloads WHERE id=1"), 3);  // repaired: no longer damaged
  // Each stage was stored before its step ran.
  EXPECT_EQ(repair->stagesSeen, std::vector<std::optional<PostStage>>{PostStage::checking});
  EXPECT_EQ(unpack->stagesSeen, std::vector<std::optional<PostStage>>{PostStage::unpacking});
  ASSERT_EQ(unpack->jobs.size(), 1u);
  EXPECT_EQ(unpack->jobs[0].folders, std::vector<std::string>{scratch.file("dl")});
  EXPECT_EQ(unpack->jobs[0].options, kCheckAndUnpack);
  // The scripted steps reported 5 of 10, so a sum of 0 means the progress was cleared at the end.
  EXPECT_EQ(value("SELECT post_done + post_total FROM downloads WHERE id=1"), 0);
}

TEST_F(PostProcessorTest, OnlyFinishedDownloadsWithOptionsAreQueued) {
  addDownload(1, 3, PostOptions{});
  addDownload(2, 2, kCheckAndUnpack);
  processor = make(repair, unpack);
  closeAndWait(1);
  // A paused download is closed but not finished, so its options do not matter yet. wait returns
  // although there is no job.
  test::runTask(context, processor->downloadClosed(2, DownloadState::paused));
  test::runTask(context, processor->wait(2));
  EXPECT_TRUE(repair->jobs.empty());
  EXPECT_EQ(stage(1), PostStage::none);
  EXPECT_EQ(stage(2), PostStage::none);
}

TEST_F(PostProcessorTest, FetchRoundsAreLimited) {
  addDownload(1, 3, kCheckAndUnpack);
  addDownload(2, 3, kCheckAndUnpack);
  addFile(10, 1, "Show.vol00+01.par2", 0, true, false);
  addFile(11, 1, "Show.vol01+02.par2", 0, true, false);
  // Names file 11 only. File 10 stays held, so no more is fetched than the check asked for.
  repair->answers = {StepOutcome{StepOutcome::FetchMore{{11}, ""}}};
  processor = make(repair, unpack);
  closeAndWait(1);
  EXPECT_EQ(stage(1), PostStage::fetchingRepairFiles);
  // The job is only interrupted here, so there is no final sentence to show.
  EXPECT_EQ(message(1), std::nullopt);
  EXPECT_EQ(value("SELECT held FROM download_files WHERE id=10"), 1);
  EXPECT_EQ(value("SELECT held FROM download_files WHERE id=11"), 0);
  EXPECT_EQ(value("SELECT post_rounds FROM downloads WHERE id=1"), 1);
  EXPECT_EQ(downloads->started, std::vector<std::int64_t>{1});

  // Closing again after the fetch: checked again, rounds kept.
  repair->answers = {StepOutcome{StepOutcome::FetchMore{{}, "more"}}};
  closeAndWait(1);
  EXPECT_EQ(repair->stagesSeen.back(), PostStage::checking);
  EXPECT_EQ(stage(1), PostStage::finishedWithProblem);
  EXPECT_EQ(message(1), PostWords::repairGaveUp);

  // Three rounds are already on record, so this request is turned down although it does name a
  // file.
  exec("UPDATE downloads SET post_rounds=3, post_stage=3 WHERE id=2");
  repair->answers = {StepOutcome{StepOutcome::FetchMore{{11}, "more"}}};
  closeAndWait(2);
  EXPECT_EQ(message(2), PostWords::repairGaveUp);
}

TEST_F(PostProcessorTest, RepairFilesAskedForWhileTheDownloadIsStillClosingAreFetchedOnceItIsLetGo) {
  addDownload(1, 3, kCheckAndUnpack);
  addFile(10, 1, "Show.vol00+01.par2", 0, true, false);
  repair->answers = {StepOutcome{StepOutcome::FetchMore{{10}, ""}}};
  processor = make(repair, unpack);
  downloads->closing = OneShot<void>();
  test::runTask(context, processor->downloadClosed(1, DownloadState::done));
  // The stage is stored before the download engine lets go, so it cannot be taken as proof that
  // the fetch has started. The next line checks just that.
  ASSERT_TRUE(test::runUntil(context, [&] { return stage(1) == PostStage::fetchingRepairFiles; }, "the fetch asked for"));
  EXPECT_TRUE(downloads->started.empty());
  downloads->closing->settle();
  test::runTask(context, processor->wait(1));
  EXPECT_EQ(downloads->started, std::vector<std::int64_t>{1});
  // If start had been called before waitIdle returned, the fake would have noted the refusal here.
  EXPECT_TRUE(downloads->refused.empty());
}

TEST_F(PostProcessorTest, ProblemsAndPasswords) {
  addDownload(1, 3, PostOptions::verify());
  addDownload(2, 3, kCheckAndUnpack);
  // Both downloads use the same step: the problem goes to download 1 and the clean result to
  // download 2.
  repair->answers = {StepOutcome{StepOutcome::Problem{"The repair files are damaged themselves."}},
                     whole()};
  unpack->answers = {StepOutcome{StepOutcome::NeedsPassword{"This archive needs a password."}}};
  processor = make(repair, unpack);
  closeAndWait(1);
  EXPECT_EQ(stage(1), PostStage::finishedWithProblem);
  EXPECT_EQ(message(1), "The repair files are damaged themselves.");
  closeAndWait(2);
  EXPECT_EQ(stage(2), PostStage::needsPassword);
  EXPECT_EQ(message(2), "This archive needs a password.");
}

TEST_F(PostProcessorTest, DamagedWithoutRepairFilesUnpacksWhatIsWhole) {
  addDownload(1, 4, kCheckAndUnpack);
  // The file is stored as damaged and there is no repair file beside it. The repair step has no
  // answers either, so it reports NothingToCheck.
  addFile(1, 1, "a.bin", 3);
  unpack->answers = {whole("unpacked into \u201Ca\u201D")};
  processor = make(repair, unpack);
  closeAndWait(1);
  EXPECT_EQ(stage(), PostStage::finishedWithProblem);
  EXPECT_EQ(message(), "1 file is damaged and there are no repair files. Unpacked into \u201Ca\u201D.");
  ASSERT_EQ(unpack->jobs.size(), 1u);
  // Tells the unpack step to keep the files that come out whole even though the archive may be
  // broken.
  EXPECT_TRUE(unpack->jobs[0].saveWhatIsWhole);
}

// A file posted uuencoded is given up as "not yEnc": the download is not called damaged for
// it, with the check on or off; a damaged file beside it is still named damaged.
TEST_F(PostProcessorTest, FilesThatAreNotYEncAreNamedSoAndNotDamaged) {
  struct Case {
    PostOptions options;
    std::vector<std::pair<int, std::string>> broken;  // state and error of each file beside a whole one
    std::string message;
  };
  const std::string notYEnc = "not yEnc (uuencode is not supported yet)";
  // The wording for files that are not yEnc applies only when it fits every broken file. In the
  // third and fourth cases one other fault is among them, so both files are counted as damaged.
  // The fourth also shows that state 4 does not decide it: the stored error does.
  const Case cases[] = {
      {kCheckAndUnpack, {{4, notYEnc}},
       "1 file is not yEnc (uuencode is not supported yet). Unpacked into \u201Ca\u201D."},
      {PostOptions::unpack(), {{4, notYEnc}, {4, notYEnc}},
       "2 files are not yEnc (uuencode is not supported yet). Unpacked into \u201Ca\u201D."},
      {kCheckAndUnpack, {{4, notYEnc}, {3, "damaged: 1 parts missing"}},
       "2 files are damaged and there are no repair files. Unpacked into \u201Ca\u201D."},
      {PostOptions::unpack(), {{4, notYEnc}, {4, "broken yEnc data"}},
       "2 files are damaged and there are no repair files. Unpacked into \u201Ca\u201D."},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    ++id;
    SCOPED_TRACE("download " + std::to_string(id));
    addDownload(id, 4, c.options);
    addFile(id * 10, id, "a.rar");
    for (std::size_t i = 0; i < c.broken.size(); ++i) {
      // Ids are spaced by ten: download 2 has its whole file as 20 and the broken ones as 21 and
      // 22.
      const auto file = id * 10 + 1 + static_cast<std::int64_t>(i);
      addFile(file, id, "p" + std::to_string(i) + ".jpg", c.broken[i].first, false, false);
      exec("UPDATE download_files SET error='" + c.broken[i].second + "' WHERE id=" + std::to_string(file));
    }
    unpack->answers = {whole("unpacked into \u201Ca\u201D")};
    processor = make(repair, unpack);
    test::runTask(context, processor->downloadClosed(id, DownloadState::doneDamaged));
    test::runTask(context, processor->wait(id));
    // A file that is not yEnc still counts as a problem, even though the message does not call it
    // damaged.
    EXPECT_EQ(stage(id), PostStage::finishedWithProblem);
    EXPECT_EQ(message(id), c.message);
  }
}

TEST_F(PostProcessorTest, OneTimeRuns) {
  addDownload(1, 3, PostOptions{});
  addDownload(2, 3, PostOptions{});
  processor = make(repair, unpack);
  EXPECT_TRUE(test::runTask(context, processor->runOnce(1, PostOptions::verify())));
  test::runTask(context, processor->wait(1));
  // Asked for by hand, a check that finds no repair files is a problem. The same options on a
  // download that closes by itself end as finished, as the PostBox test shows.
  EXPECT_EQ(stage(1), PostStage::finishedWithProblem);
  EXPECT_EQ(message(1), PostWords::noRepairFilesHere);
  // The one-time options are cleared afterwards, so they do not apply to a later run.
  EXPECT_EQ(value("SELECT post_once IS NULL FROM downloads WHERE id=1"), 1);
  EXPECT_TRUE(unpack->jobs.empty());

  EXPECT_TRUE(test::runTask(context, processor->runOnce(2, PostOptions::joinOnly())));
  test::runTask(context, processor->wait(2));
  EXPECT_EQ(message(2), PostWords::nothingToJoin);

  // From here on each call must be refused: for having no options, for the stage already stored,
  // for a download that is not finished, and for one that is held.
  EXPECT_FALSE(test::runTask(context, processor->runOnce(2, PostOptions{})));
  exec("UPDATE downloads SET post_stage=1 WHERE id=2");
  EXPECT_FALSE(test::runTask(context, processor->runOnce(2, PostOptions::unpack())));
  exec("UPDATE downloads SET post_stage=6, state=2 WHERE id=2");
  EXPECT_FALSE(test::runTask(context, processor->runOnce(2, PostOptions::unpack())));
  held->hold(1);
  EXPECT_FALSE(test::runTask(context, processor->runOnce(1, PostOptions::unpack())));
  test::runTask(context, processor->retry(1, kCheckAndUnpack));
  EXPECT_EQ(stage(1), PostStage::finishedWithProblem);  // a held download is left alone
}

TEST_F(PostProcessorTest, StoppingARunningJob) {
  addDownload(1, 3, kCheckAndUnpack);
  repair->started = OneShot<void>();
  repair->release = OneShot<void>();
  processor = make(repair, unpack);
  test::runTask(context, processor->downloadClosed(1, DownloadState::done));
  // Waits until the step is running, so that stop interrupts a job in progress and not one still
  // in the queue.
  test::runTask(context, repair->started->wait());
  test::runTask(context, processor->stop(1));
  EXPECT_EQ(stage(), PostStage::stopped);
  EXPECT_TRUE(unpack->jobs.empty());
  test::runTask(context, processor->stop(1));  // no job: nothing changes
  EXPECT_EQ(stage(), PostStage::stopped);
}

TEST_F(PostProcessorTest, QuittingMidJobResumesAtTheNextStart) {
  addDownload(1, 3, kCheckAndUnpack);
  repair->started = OneShot<void>();
  repair->release = OneShot<void>();
  processor = make(repair, unpack);
  test::runTask(context, processor->downloadClosed(1, DownloadState::done));
  test::runTask(context, repair->started->wait());
  test::runTask(context, processor->close());
  // Closing the processor puts the job back to waiting, whereas stop marks it stopped. Only the
  // former is meant to be taken up again by resume.
  EXPECT_EQ(stage(), PostStage::waiting);

  // The next start: a new post-processor over the same library.
  auto repairAgain = std::make_shared<ScriptedStep>();
  repairAgain->answers = {whole()};
  unpack->answers = {whole("unpacked into \u201CShow\u201D")};
  processor = make(repairAgain, unpack);
  test::runTask(context, processor->resume());
  test::runTask(context, processor->wait(1));
  EXPECT_EQ(stage(), PostStage::finished);
  // whole() without a note adds no sentence, so the message holds only what the unpack step said.
  EXPECT_EQ(message(), "Unpacked into \u201CShow\u201D.");
  // The count of starts goes back to 0 once a job finishes, so ordinary restarts do not add up to
  // the crash limit.
  EXPECT_EQ(value("SELECT post_starts FROM downloads WHERE id=1"), 0);
}

TEST_F(PostProcessorTest, ADownloadThatKeepsCrashingIsLeftAlone) {
  addDownload(1, 3, kCheckAndUnpack, int(PostStage::unpacking));
  unpack->started = OneShot<void>();
  unpack->release = OneShot<void>();
  processor = make(repair, unpack);
  test::runTask(context, processor->resume());
  test::runTask(context, unpack->started->wait());
  // Counted before the step has finished; a count written only at the end would miss a run that
  // crashes.
  EXPECT_EQ(value("SELECT post_starts FROM downloads WHERE id=1"), 1);
  // The program "crashes": nothing is closed, the stage stays unpacking.
  auto abandoned = processor;
  processor.reset();
  exec("UPDATE downloads SET post_stage=5 WHERE id=1");
  auto second = make(repair, std::make_shared<ScriptedStep>());
  test::runTask(context, second->resume());
  // With one unfinished start on record, the second resume stops the download instead of trying
  // once more.
  EXPECT_EQ(stage(), PostStage::stopped);
  EXPECT_EQ(message(), PostWords::stoppedAfterCrashes);
  EXPECT_EQ(activity->snapshot().event.value_or(""),
            "A download was not continued: Veldrian closed unexpectedly twice while working on it.");
  test::runTask(context, second->close());
  // Cancels the step that is still held. This has to happen before TearDown lets go of the
  // database, and TearDown cannot do it because `processor` is empty by now.
  test::runTask(context, abandoned->close());
  exec("UPDATE downloads SET post_stage=9 WHERE id=1");
}

TEST_F(PostProcessorTest, ThePostBoxReachesTheProcessorOnlyOnceItIsThere) {
  addDownload(1, 3, PostOptions::verify());
  auto box = std::make_shared<PostBox>();
  const auto callback = PostBox::closingCallback(box);
  // No processor is in the box yet, so the closing is dropped and not kept for later: the stage
  // stays none until the callback is called again.
  test::runTask(context, callback(1, DownloadState::done));
  EXPECT_EQ(stage(), PostStage::none);
  processor = make(repair, unpack);
  box->put(processor);
  test::runTask(context, callback(1, DownloadState::done));
  test::runTask(context, processor->wait(1));
  EXPECT_EQ(stage(), PostStage::finished);
  box.reset();
  test::runTask(context, callback(1, DownloadState::done));  // the box is gone: nothing happens
}

TEST(HeldDownloadsTest, ClaimsAreAllOrNothing) {
  HeldDownloads held;
  held.hold(2);
  EXPECT_FALSE(held.claim({1, 2}));
  // The failed claim must leave nothing behind: id 1 was free, but it is not taken because 2 was
  // held.
  EXPECT_FALSE(held.contains(1));
  EXPECT_TRUE(held.claim({3}));
  // Claims do not stack: an id that is already claimed is refused until it is released.
  EXPECT_FALSE(held.claim({3}));
  held.release(std::vector<std::int64_t>{3});
  EXPECT_TRUE(held.claim({3}));
  EXPECT_TRUE(held.claim({}));
}

// The whole road with the real steps: the PAR2 check and repair, then the helper program.
class PostFlowTest : public PostProcessorTest {
 protected:
  // The scripted steps of the base fixture still exist but are not handed to this processor.
  std::shared_ptr<PostProcessor> makeReal() {
    return make(std::make_shared<RepairStep>(std::int64_t{64} << 20), std::make_shared<UnpackStep>());
  }
};

TEST_F(PostFlowTest, ADamagedRarIsRepairedAndUnpacked) {
  const std::string archive = test::readFile(test::fixture("rar5-stored.rar"));
  // readFile gives an empty string for a file it cannot open, so this also guards the index used
  // for the damage below.
  ASSERT_GT(archive.size(), 40u) << test::fixture("rar5-stored.rar") << " cannot be read";
  const test::Bytes bytes(archive.begin(), archive.end());
  // The repair files are computed from the intact bytes, so this has to come before the damage.
  const auto par2 = testsupport::Par2Creator::create({{"Show.rar", bytes}}, 64, 4, 0, std::nullopt, "Show", Par2Field::mulAdd);
  test::Bytes damaged = bytes;
  // XOR with 0xFF flips every bit, so the byte is sure to differ whatever it was.
  damaged[40] ^= 0xFF;
  test::writeBytes(scratch.file("dl/Show.rar"), damaged);
  addDownload(1, 4, kCheckAndUnpack);
  addFile(1, 1, "Show.rar", 3);
  std::int64_t id = 2;
  for (const auto& file : par2) {
    test::writeBytes(scratch.file("dl/" + file.name), file.data);
    addFile(id++, 1, file.name);
  }
  processor = makeReal();
  closeAndWait(1);
  EXPECT_EQ(stage(), PostStage::finished) << message().value_or("");
  EXPECT_EQ(message(), "Repaired 1 file. Unpacked into \u201CShow\u201D.");
  EXPECT_TRUE(fs::is_directory(scratch.file("dl/Show")));
  EXPECT_FALSE(fs::is_empty(scratch.file("dl/Show")));
  for (const auto& item : fs::directory_iterator(scratch.file("dl"))) {
    // rfind with position 0 looks only at the start of the name and returns 0 exactly when the
    // prefix is there.
    EXPECT_NE(item.path().filename().string().rfind(".plimsa-unpack-", 0), 0u) << "a work folder was left";
  }
}

TEST_F(PostFlowTest, AMissingVolumeIsNamed) {
  addDownload(1, 3, kCheckAndUnpack);
  std::int64_t id = 1;
  // The gap lies in the middle: four volumes are present, so counting them and adding one would
  // wrongly name part 5.
  for (int part : {1, 2, 4, 5}) {
    const std::string name = "Show.part" + std::to_string(part) + ".rar";
    test::copyFile(test::fixture("rar5-multiarchive.part0" + std::to_string(part) + ".rar"), scratch.file("dl/" + name));
    addFile(id++, 1, name);
  }
  processor = makeReal();
  closeAndWait(1);
  EXPECT_EQ(stage(), PostStage::finishedWithProblem);
  EXPECT_EQ(message(), "The archive is not complete: part 3 is missing.");
}

TEST_F(PostFlowTest, SplitFilesAreJoinedByteForByte) {
  const test::Bytes original = test::randomBytes(300000, 9);
  const std::string all(original.begin(), original.end());
  addDownload(1, 3, PostOptions::unpack());
  for (int piece = 0; piece < 3; ++piece) {
    const std::string name = "Movie.mkv.00" + std::to_string(piece + 1);
    // The 300,000 bytes are cut into three pieces of 100,000; piece 1 starts at offset 100,000 and
    // is named "Movie.mkv.002".
    test::writeFile(scratch.file("dl/" + name), all.substr(std::size_t(piece) * 100000, 100000));
    addFile(piece + 1, 1, name);
  }
  processor = makeReal();
  closeAndWait(1);
  EXPECT_EQ(stage(), PostStage::finished) << message().value_or("");
  EXPECT_EQ(message(), "Joined into \u201CMovie.mkv\u201D.");
  EXPECT_EQ(test::readFile(scratch.file("dl/Movie.mkv")), all);
}

}  // namespace
}  // namespace plimsa
