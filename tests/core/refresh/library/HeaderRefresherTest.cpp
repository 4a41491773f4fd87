// Header refreshes into the library against the built-in news server: whole runs, faults of
// the server, interruptions and resumption, a full disk and the endings of a run.
#include "core/refresh/library/HeaderRefresher.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/base/text/OutsideText.h"
#include "core/base/PlimsaError.h"
#include "core/db/QuerySupport.h"
#include "core/net/door/DoorError.h"
#include "core/refresh/FetchWords.h"
#include "core/refresh/RefreshKit.h"
// This file defines the test program's syslog.
#define PLIMSA_SYSTEM_LOG_HERE
#include "support/SystemLog.h"

namespace plimsa {
namespace {

using test::kManyHeaders;
using test::eventually;
using Phase = HeaderProgress::Phase;


// Whether every asked range lies inside one of the spans.
bool allInside(const std::vector<std::string>& asked, const std::vector<RefreshSpan>& spans) {
  // A range is text such as "1001-2000", split at the dash into 1001 and 2000. Text without a dash
  // would read as a range of one number, because npos + 1 wraps round to 0 and both substrings are
  // then the whole text.
  for (const auto& range : asked) {
    const auto dash = range.find('-');
    const std::int64_t lo = std::stoll(range.substr(0, dash));
    const std::int64_t hi = std::stoll(range.substr(dash + 1));
    // One span has to hold the whole range. A range that straddles two neighbouring spans fails,
    // even if together they cover it.
    const bool inside =
        std::any_of(spans.begin(), spans.end(), [&](const RefreshSpan& s) { return s.lo <= lo && hi <= s.hi; });
    if (!inside) return false;
  }
  // An empty list of ranges also ends here, so a caller that needs proof of a request has to check
  // for that separately.
  return true;
}

class HeaderRefresherTest : public test::RefreshFixture {};

// The plain case that the fault tests are measured against: no header may be lost, doubled or
// miscounted when eight connections store into one database.
TEST_F(HeaderRefresherTest, ManyHeadersOverEightConnectionsAreStoredOnce) {
  const std::int64_t group = serve(stream(kManyHeaders));
  makePool(8);
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const HeaderProgress done = finish(future);

  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(done.total, kManyHeaders);
  EXPECT_EQ(done.scanned, kManyHeaders);
  EXPECT_EQ(done.counts.lines, kManyHeaders);
  EXPECT_EQ(done.counts.stored, kManyHeaders);
  EXPECT_EQ(done.counts.duplicates + done.counts.alreadyKnown + done.counts.malformed, 0);
  EXPECT_EQ(done.rows, kManyHeaders);
  EXPECT_EQ(done.connections, 8);
  EXPECT_FALSE(done.timeLeft);
  expectStoredOnce(1, kManyHeaders);
  // However many windows were fetched, and in whatever order they came back, the record must have
  // grown together into one range without gaps.
  EXPECT_EQ(fetched(group), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, kManyHeaders}}));
  // More than one open connection shows that the work really was spread. A single worker would
  // pass every count above.
  EXPECT_GT(server.maxOpenConnections(), 1);
  EXPECT_LE(server.maxOpenConnections(), 9);  // eight workers and the planning connection

  ASSERT_TRUE(done.jobID);
  const auto job = fetchJob(*db, *done.jobID);
  // An assertion, not an expectation, because the next lines dereference the job.
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, FetchJobState::done);
  EXPECT_EQ(job->total, kManyHeaders);
  EXPECT_EQ(count("SELECT stored FROM fetch_jobs"), kManyHeaders);
  EXPECT_EQ(count("SELECT rows FROM fetch_jobs"), kManyHeaders);
  EXPECT_GT(count("SELECT refreshed_at FROM groups WHERE name='alt.binaries.refresh'"), 0);
  EXPECT_EQ(db->ingestTotals(group).stored, kManyHeaders);
  EXPECT_TRUE(activity->snapshot().headerJobs.empty());
  // Progress went up window by window and ended with the final record.
  const auto records = progressRecords();
  // Stops the test here if there are too few records, since the loop needs neighbours to compare
  // and back() needs at least one record.
  ASSERT_GE(records.size(), 3u);
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].scanned, records[i - 1].scanned);
  EXPECT_EQ(records.back(), done);
}

TEST_F(HeaderRefresherTest, CompressedOverviewRefusedWith500FallsBackAndIsLogged) {
  server.setXZVER(testsupport::FakeNNTPServer::XZVERReply::refused(500));
  const std::int64_t group = serve(stream(3000));
  makePool(2);
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  // The refusal must not reach the caller: the run still finishes, and every header arrives by the
  // uncompressed way.
  EXPECT_EQ(finish(future).phase, Phase::finished());
  expectStoredOnce(1, 3000);
  const auto commands = server.commandLog();
  // Each of the two connections may ask compressed once before the first refusal is known.
  const auto compressed =
      std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("XZVER ", 0) == 0; });
  // rfind from position 0 matches only at the start, so the count covers commands that begin with
  // XZVER. At least one proves that compression was tried before it was given up.
  EXPECT_GE(compressed, 1);
  EXPECT_LE(compressed, 2);
  const auto lines = test::systemLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Veldrian: headers are fetched uncompressed from now on (the server answered XZVER with 500)."),
            lines.end());
}

TEST_F(HeaderRefresherTest, ASilentConnectionIsClosedAndItsWindowAskedAgain) {
  // Floor and cap are equal, which pins the silence limit to 1 s whatever the run measures. The
  // sentence and the deadline checked below both rely on that figure.
  config.headerSilenceFloor = 1;
  config.headerSilenceCap = 1;
  config.overviewWindow = 1000;
  const std::int64_t group = serve(stream(3000));
  makePool(1);
  server.pauseOverview(300);
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const std::string sentence =
      "No data for 1 s on one connection. Veldrian closed it and is asking for those headers again on another one.";
  // The clock moves only once the answer is parked, so only the pause is ever silent.
  ASSERT_TRUE(driveUntil([&] { return activity->snapshot().event == sentence; }, 0.25,
                         [&] { return server.answersHeld() >= 1 && serverWaitsOnTheClock(); }));
  // Answers flow again only after the event has been seen, so it must have been the silence that
  // closed the connection.
  server.resumeOverview();
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(done.silentWindows, 1);
  EXPECT_EQ(done.deadline, 1);
  expectStoredOnce(1, 3000);
  EXPECT_EQ(server.connectionCount(), 2);  // the silent one (which planned first) and its successor
}

TEST_F(HeaderRefresherTest, ADroppedConnectionIsAskedAgainAfterTheDelay) {
  config.overviewWindow = 1000;
  // With a limit this long, moving the clock forward for the retry delay cannot make a healthy
  // connection count as silent.
  config.headerSilenceFloor = config.headerSilenceCap = 10000;  // the test moves the clock on
  const std::int64_t group = serve(stream(5000));
  makePool(2, 10000);
  server.cutOverview(1, 400);
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  // The run is driven, not just awaited, because the delay before the retry passes on the test's
  // clock.
  const HeaderProgress done = drive(future);
  EXPECT_EQ(done.phase, Phase::finished());
  // Tells the two faults apart: a connection that drops is retried but does not count as a silent
  // window.
  EXPECT_EQ(done.silentWindows, 0);
  expectStoredOnce(1, 5000);
  EXPECT_EQ(fetched(group), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 5000}}));
  // 5000 headers in windows of 1000 make five requests, so a sixth can only be a repeated one.
  const auto ranges = askedRanges();
  EXPECT_GT(ranges.size(), 5u) << "one window was asked twice";
}

TEST_F(HeaderRefresherTest, ARefusedConnectionLeavesTheOthersToFetch) {
  config.overviewWindow = 1000;
  config.headerSilenceFloor = config.headerSilenceCap = 10000;
  const std::int64_t group = serve(stream(8000));
  // The server admits two connections while the pool may open six, so some workers are turned away
  // and the remaining ones must take all eight windows.
  server.setMaxConnections(2, true);
  makePool(6, 10000);
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const HeaderProgress done = drive(future);
  EXPECT_EQ(done.phase, Phase::finished());
  expectStoredOnce(1, 8000);
  // Without a refusal the limit below would hold trivially and the test would show nothing.
  EXPECT_GT(server.refusedTooMany(), 0);
  EXPECT_LE(server.maxOpenConnections(), 2);
}

TEST_F(HeaderRefresherTest, AnErrorOfTheServerEndsTheRunAndKeepsTheJob) {
  config.overviewWindow = 1000;
  const std::int64_t group = serve(stream(3000));
  makePool(2);
  // The same refusal answers whatever range is asked, with a control character and 500 filler
  // characters to exercise the cleaning of outside text.
  server.setOverviewReply([](std::int64_t, std::int64_t) -> std::optional<std::string> {
    return "502 Permission denied\x07 " + std::string(500, 'x');
  });
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  try {
    // finish rethrows what ended the run. FAIL on the next line catches the case where nothing was
    // thrown, which would otherwise pass unnoticed.
    finish(future);
    FAIL() << "the run ended without an error";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::unexpected);
    EXPECT_EQ(e.code(), 502);
    // The server's text reaches the sentence without control characters and cut short.
    EXPECT_EQ(e.text().find('\x07'), std::string::npos);
    // size() counts bytes while the limit counts characters, so the factor of three leaves room
    // for characters longer than one byte.
    EXPECT_LE(e.text().size(), kOutsideTextCharacters * 3);
  }
  EXPECT_EQ(count("SELECT state FROM fetch_jobs"), 0);  // still running: it can be resumed
  // A run ended by an error keeps its time stamp, whereas a cancelled run sets it to 0 to give up
  // the lease.
  EXPECT_GT(count("SELECT updated_at FROM fetch_jobs"), 0);
  EXPECT_TRUE(activity->snapshot().headerJobs.empty());
}

TEST_F(HeaderRefresherTest, ACancelledRunResumesWithTheMissingNumbersOnly) {
  config.overviewWindow = 1000;
  const std::int64_t group = serve(stream(20000));
  makePool(2);
  CancelSource cancel;
  // The run is cancelled from inside its own progress report, which guarantees that at least 6000
  // numbers are done and recorded by then.
  onProgress = [&](const HeaderProgress& p) {
    if (p.jobDone >= 6000) cancel.cancel();
  };
  auto first = start(RefreshMode::fetch(FetchAmount::everything()), group, cancel.token());
  EXPECT_THROW(finish(first), Cancelled);
  // The callback refers to the local cancel source and would fire again in the second run, whose
  // jobDone goes on from the first one's.
  onProgress = nullptr;

  const auto jobs = fetchJobs(*db);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, FetchJobState::running);
  EXPECT_EQ(jobs[0].updatedAt, 0) << "the lease was given up";
  const auto missing = remainingSpans(*db, jobs[0]);
  ASSERT_FALSE(missing.empty());
  std::int64_t left = 0;
  // Both ends of a span belong to it, hence the + 1: a span from 6001 to 20000 holds 14000
  // numbers.
  for (const auto& span : missing) left += span.hi - span.lo + 1;
  // 20000 less the 6000 done at the cancel leaves 14000 at most. It may be fewer, as a window
  // already under way can still be stored.
  EXPECT_LE(left, 14000);
  const std::int64_t storedBefore = count("SELECT count(*) FROM segments");
  EXPECT_GE(storedBefore, 6000);

  // Empties the log so that askedRanges below reports the second run alone.
  server.resetLog();
  RefreshPlan resume(group, jobs[0].mode, missing, left, 0);
  // The job's id makes this a resumption of the existing job. That is why jobTotal and jobDone
  // below reach 20000 although the plan holds only the missing numbers.
  resume.jobID = jobs[0].id;
  auto second = startPlan(resume);
  const HeaderProgress done = finish(second);
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(done.jobID, jobs[0].id);
  EXPECT_EQ(done.jobTotal, 20000);
  EXPECT_EQ(done.jobDone, 20000);
  EXPECT_TRUE(allInside(askedRanges(), missing));
  expectStoredOnce(1, 20000);
  EXPECT_EQ(fetched(group), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 20000}}));
  EXPECT_EQ(fetchJob(*db, jobs[0].id)->state, FetchJobState::done);
}

TEST_F(HeaderRefresherTest, AFullDiskPausesTheJobWithNothingHalfStored) {
  config.overviewWindow = 1000;
  // 6 GB free is well above 2 % of 100 GB, so the reported space is not what fills up; the page
  // limit set below does that.
  config.freeSpace = [](const std::filesystem::path&) {
    return std::optional<DiskSpace>(DiskSpace{6000000000, 100000000000, "this disk"});
  };
  const std::int64_t group = serve(stream(20000));
  makePool(2);
  const std::int64_t pages = count("PRAGMA page_count");
  // SQLite reports a full disk once the file would grow past this limit. 150 more pages are too
  // few for 20000 headers.
  db->execute("PRAGMA max_page_count=" + std::to_string(pages + 150));
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const HeaderProgress paused = finish(future);
  EXPECT_EQ(paused.phase, Phase::diskLow(6000000000));
  EXPECT_LT(paused.scanned, 20000);
  const auto jobs = db->intValue("SELECT state FROM fetch_jobs");
  EXPECT_EQ(jobs, FetchJobStates::rawValue(FetchJobState::pausedDisk));
  const auto reason = query::firstText(db->prepared("SELECT paused_reason FROM fetch_jobs"));
  EXPECT_EQ(reason, "Only 6000000000 bytes free.");

  // What is stored is whole: every stored article lies in a recorded range and every
  // recorded range is stored complete.
  EXPECT_EQ(query::firstText(db->prepared("PRAGMA integrity_check")), "ok");
  // The check runs both ways: each range must be stored without holes, and the sum over the ranges
  // must equal the whole table, so no article lies outside them.
  std::int64_t inRanges = 0;
  for (const auto& [lo, hi] : fetched(group)) {
    const std::int64_t stored = db->intValue("SELECT count(*) FROM segments WHERE artnum BETWEEN ? AND ?", {lo, hi});
    EXPECT_EQ(stored, hi - lo + 1) << lo << "-" << hi;
    inRanges += stored;
  }
  EXPECT_EQ(inRanges, count("SELECT count(*) FROM segments"));

  // With room again the job resumes and fetches the rest.
  db->execute("PRAGMA max_page_count=1073741823");
  // No figure for the free space is reported from here on, and the run has to go ahead without
  // one.
  config.freeSpace = [](const std::filesystem::path&) { return std::optional<DiskSpace>(); };
  const auto job = fetchJobs(*db).at(0);
  const auto missing = remainingSpans(*db, job);
  // The total starts at 0 and is added up from the missing spans in the loop below.
  RefreshPlan resume(group, job.mode, missing, 0, 0);
  for (const auto& span : missing) resume.total += span.hi - span.lo + 1;
  resume.jobID = job.id;
  auto second = startPlan(resume);
  EXPECT_EQ(finish(second).phase, Phase::finished());
  expectStoredOnce(1, 20000);
}

TEST_F(HeaderRefresherTest, ALowDiskStopsBeforeTheFirstWindow) {
  config.freeSpace = [](const std::filesystem::path&) {
    return std::optional<DiskSpace>(DiskSpace{5500000000, 300000000000, "this disk"});
  };
  const std::int64_t group = serve(stream(3000));
  makePool(2);
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.phase, Phase::diskLow(5500000000));  // 2 % of 300 GB are 6 GB
  EXPECT_EQ(done.freeBytes, 5500000000);
  // No segment was stored, yet the job's row exists and carries the reason, so the user can see
  // why nothing came.
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 0);
  EXPECT_EQ(query::firstText(db->prepared("SELECT paused_reason FROM fetch_jobs")), "Only 5500000000 bytes free.");
}

TEST_F(HeaderRefresherTest, TheHeaderLimitIsCheckedBetweenWindows) {
  // An empty rowCap means the group has no limit of its own and configCap applies; an empty
  // configCap sets no general limit.
  const struct {
    std::optional<std::int64_t> rowCap, configCap;
    std::int64_t scanned;
  } cases[] = {
      {std::nullopt, 0, 0},     // nothing may be stored: no window is taken
      {1, std::nullopt, 1000},  // the group's own limit wins; checked after each window
      {1, 100000, 1000},
  };
  config.overviewWindow = 1000;
  // Each case gets a fresh database, because the queries below count whole tables and would pick
  // up rows of the case before.
  for (const auto& c : cases) {
    test::ScratchFolder scratch;
    db = std::make_shared<Database>(scratch.file("plimsa.sqlite"));
    const std::int64_t group = serve(stream(3000));
    db->setHeaderCap(group, c.rowCap);
    config.groupSegmentCap = c.configCap;
    // A single worker makes the figure exact. With a limit of 1, the first window is still stored
    // whole, giving 1000, and the check then stops the second.
    makePool(1);
    auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
    const HeaderProgress done = finish(future);
    EXPECT_EQ(done.phase, Phase::capReached());
    EXPECT_EQ(done.scanned, c.scanned);
    // Reaching the limit ends the job as done and not as paused, with the reason kept beside it.
    EXPECT_EQ(count("SELECT state FROM fetch_jobs"), FetchJobStates::rawValue(FetchJobState::done));
    EXPECT_EQ(query::firstText(db->prepared("SELECT paused_reason FROM fetch_jobs")),
              "The header limit of the group was reached.");
    // A run stopped by the limit does not count as a refresh of the group, so the time stays
    // unset.
    EXPECT_EQ(count("SELECT count(*) FROM groups WHERE refreshed_at IS NOT NULL"), 0);
    // The pool is closed and the database released before the scratch folder goes out of scope at
    // the end of the pass.
    blockOn(threads.get_executor(), pool->closeAll(true));
    db.reset();
  }
}

TEST_F(HeaderRefresherTest, AJobEndedElsewhereEndsTheRun) {
  config.overviewWindow = 1000;
  const std::int64_t group = serve(stream(20000));
  makePool(1);
  // The answers stop halfway through the second window until the job has been ended, so the
  // first stored window's report always comes while most of the group is still to fetch.
  server.pauseOverview(1500);
  std::atomic<bool> ended = false;
  onProgress = [&](const HeaderProgress& p) {
    // The order of the conditions matters: exchange runs only when a job exists and something is
    // scanned, so early reports do not use up the single shot.
    if (!p.jobID || p.scanned <= 0 || ended.exchange(true)) return;
    // The job is ended before the answers resume. The other way round, the run could fetch the
    // rest before it noticed.
    setFetchJobState(*db, *p.jobID, FetchJobState::cancelled, std::string("Stopped by \x01the user."), 1);
    server.resumeOverview();
  };
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const HeaderProgress done = finish(future);
  // The control character put into the reason above must be gone from the sentence shown.
  EXPECT_EQ(done.phase, Phase::failed("This fetch has ended: Stopped by the user."));
  EXPECT_LT(done.scanned, 20000);
}

TEST_F(HeaderRefresherTest, AResumedJobThatEndedIsNotRunAgain) {
  const std::int64_t group = serve(stream(3000));
  makePool(1);
  const std::int64_t job = createFetchJob(*db, group, RefreshMode::update(), std::vector<RefreshSpan>{{1, 3000, true}}, 1);
  setFetchJobState(*db, job, FetchJobState::done, std::nullopt, 1);
  // The plan still lists all 3000 numbers, so only the state of the job can stop this run.
  RefreshPlan plan(group, RefreshMode::update(), {{1, 3000, true}}, 3000, 0);
  plan.jobID = job;
  auto future = startPlan(plan);
  const HeaderProgress done = finish(future);
  // The job was ended without a reason, so the sentence stops here instead of going on after a
  // colon.
  EXPECT_EQ(done.phase, Phase::failed("This fetch has ended."));
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 0);
  EXPECT_TRUE(askedRanges().empty());
}

TEST_F(HeaderRefresherTest, NothingToFetchFinishesWithoutWorkers) {
  const std::int64_t group = serve(stream(3000));
  makePool(1);
  // A reversed range holds no numbers: 10 to 5 is passed on as a span with a total of 0.
  RefreshPlan plan(group, RefreshMode::articleRange(10, 5), {{10, 5, true}}, 0, 0);
  auto future = startPlan(plan);
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(server.connectionCount(), 0);
  // Unlike a run stopped by the header limit, an empty one counts as a completed refresh and its
  // job is done.
  EXPECT_GT(count("SELECT refreshed_at FROM groups"), 0);
  EXPECT_EQ(count("SELECT state FROM fetch_jobs"), FetchJobStates::rawValue(FetchJobState::done));
}

TEST_F(HeaderRefresherTest, AGroupNameWithALineBreakIsNeverSent) {
  // Sent as it stands, this name would end the command line early and make the server read QUIT as
  // a command of its own.
  const std::int64_t group = db->addGroup("alt.bad\r\nQUIT").id;
  makePool(1);
  auto future = start(RefreshMode::update(), group);
  try {
    finish(future);
    FAIL() << "the refresh went on";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::lineNotAllowed);
  }
  // The name is rejected before a connection is opened, not just before the command is written.
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(HeaderRefresherTest, AMissingGroupIsNotFound) {
  makePool(1);
  auto future = start(RefreshMode::update(), 4242);
  try {
    finish(future);
    FAIL() << "the refresh went on";
  } catch (const PlimsaError& e) {
    EXPECT_EQ(std::string(e.what()), "Not found: group");
  }
}

TEST_F(HeaderRefresherTest, AGroupTheServerDoesNotHaveEndsWithItsError) {
  // The group exists in the library but was never given to the server, so the error has to come
  // from the server's answer.
  const std::int64_t group = db->addGroup("alt.binaries.absent").id;
  makePool(1);
  auto future = start(RefreshMode::update(), group);
  try {
    finish(future);
    FAIL() << "the refresh went on";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::noSuchGroup);
  }
}

TEST_F(HeaderRefresherTest, AnUpdateAfterARefreshAsksOnlyTheNewNumbersAndTheRescan) {
  config.rescanCount = 500;
  auto s = stream(5000);
  const std::int64_t group = serve(s);
  makePool(2);
  auto first = start(RefreshMode::fetch(FetchAmount::everything()), group);
  EXPECT_EQ(finish(first).phase, Phase::finished());
  // The stream is kept in a variable so that the same group can be served again with 1000 more
  // articles.
  s.count = 6000;
  server.addGroup(s.group());
  server.resetLog();
  auto update = start(RefreshMode::update(), group);
  const HeaderProgress done = finish(update);
  EXPECT_EQ(done.phase, Phase::finished());
  // 1000 new numbers, 5001 to 6000, plus the last 500 stored ones, 4501 to 5000, make 1500.
  EXPECT_EQ(done.total, 1500);
  EXPECT_TRUE(allInside(askedRanges(), {{5001, 6000, true}, {4501, 5000, false}}));
  expectStoredOnce(1, 6000);
  // Either counter may take a header that is read again, so only their sum is fixed.
  EXPECT_EQ(done.counts.alreadyKnown + done.counts.duplicates, 500);
  // The job's own total leaves out the rescan. The newest row is picked because the first run's
  // job is still in the table.
  EXPECT_EQ(count("SELECT total FROM fetch_jobs ORDER BY id DESC LIMIT 1"), 1000);
}

}  // namespace
}  // namespace plimsa
