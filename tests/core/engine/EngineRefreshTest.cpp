// Header refreshes through the engine into the library, against the built-in news server:
// plans, streams, the job rows around a refresh, its failures, and the operations that
// look after unfinished jobs.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>

#include "RefreshEngineKit.h"
#include "core/base/Error.h"
#include "core/db/DBError.h"
#include "core/refresh/library/FetchJobs.h"
#include "support/WaitUntil.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

// Tests share an engine, the server `news` and an empty library. The helpers below set up what a
// plain refresh cannot reach: a server lost after planning, and job rows with a chosen state,
// owner and age. A job's `updatedAt` of 0 means that nobody holds it.
class EngineRefreshTest : public test::RefreshEngineTest {
 protected:
  // A group of 1,000 headers planned while the server answers; then every new connection
  // is turned away, so the refresh meets a network failure large enough to be waited out.
  std::pair<std::int64_t, RefreshPlan> planThenLoseTheServer(double networkRetry) {
    // With the limit at 10, the 1,000 headers count as a large refresh, which waits for the
    // network instead of failing at once. The retry delays are fractions of a second, so that a
    // test sits through a real wait quickly.
    auto c = refreshConfig();
    c.networkWaitMinHeaders = 10;
    c.networkRetryDelays = {networkRetry};
    c.retryDelays = {0.01};
    start(std::move(c));
    const auto group = serve(stream(1000));
    RefreshPlan plan = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
    // The plan leaves open connections in the pool, and the server's refusal only meets new ones.
    // Without this close the refresh could go on over an old connection and never see a failure.
    run(engine->pool()->closeAll(false));
    news.setCloseWithoutGreeting(true);
    return {group, std::move(plan)};
  }

  // A job row written straight into the library, as another process or an earlier run
  // would have left it.
  std::int64_t putJob(std::int64_t group, FetchJobState state, std::int64_t updatedAt, std::optional<std::string> owner,
                      std::vector<RefreshSpan> spans = {{1, 100, true}}) {
    // The row skips the engine's own job creation, so any mix of state, age and owner is possible.
    // The stored count is fixed at 0 and the creation time at 1; no owner is written as NULL.
    return run(engine->db()->perform([=](Database& d) {
      Statement& s = d.prepared(
          "INSERT INTO fetch_jobs(group_id, mode, spans, total, stored, state, created_at, updated_at, owner) "
          "VALUES(?,?,?,?,0,?,1,?,?)");
      std::int64_t total = 0;
      // Spans include both ends, hence the + 1: the default span 1 to 100 gives a total of 100.
      for (const auto& span : spans) total += span.hi - span.lo + 1;
      s.bind({SQLValue(group), SQLValue(RefreshMode::fetch(FetchAmount::everything()).stored()),
              SQLValue(FetchJob::spansText(spans)), SQLValue(total), SQLValue(FetchJobStates::rawValue(state)),
              SQLValue(updatedAt), owner ? SQLValue(*owner) : SQLValue(SQLNull{})});
      s.run();
      // Read in the same block as the insert, so the highest id is that of the row just written.
      return d.intValue("SELECT max(id) FROM fetch_jobs");
    }));
  }

  // Whole seconds since 1970, the unit of `updated_at`; tests subtract from it to age a job's last
  // touch.
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
};

TEST_F(EngineRefreshTest, APlannedRefreshStoresTheGroupAndEndsItsJob) {
  start(refreshConfig());
  const auto group = serve(stream(2000));
  const RefreshPlan plan = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(plan.groupID, group);
  EXPECT_EQ(plan.total, 2000);
  // Planning writes no job. The row is created when the refresh runs, and its id then shows up in
  // the progress records, as checked below.
  EXPECT_FALSE(plan.jobID);

  const auto records = drain(engine->refreshHeaders(group, plan));
  ASSERT_FALSE(records.empty());
  const auto& last = records.back();
  EXPECT_EQ(last.phase, Phase::finished());
  EXPECT_EQ(last.counts.stored, 2000);
  ASSERT_TRUE(last.jobID);
  // Every record of the stream carries the job, and the counts never go back.
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].counts.lines, records[i - 1].counts.lines);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 2000);
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, *last.jobID);
  EXPECT_EQ(all[0].state, FetchJobState::done);
  EXPECT_TRUE(run(engine->unfinishedFetches()).empty());
  EXPECT_FALSE(engine->isHoldingAwake());

  // An update asks only the rescan below the top and stores nothing twice.
  news.resetLog();
  const auto again = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
  EXPECT_EQ(again.phase, Phase::finished());
  EXPECT_EQ(again.counts.stored, 0);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 2000);

  const auto coverage = run(engine->coverage(group));
  EXPECT_EQ(coverage.low, 1);
  EXPECT_EQ(coverage.high, 2000);
  EXPECT_TRUE(coverage.gaps.empty());
  EXPECT_EQ(coverage.older, 0);
  EXPECT_EQ(coverage.newer, 0);
  // Still 2000 after the update above: the numbers it asked for again are not added to the rows
  // sent a second time.
  EXPECT_EQ(coverage.rowsSent, 2000);
  const auto totals = run(engine->ingestTotals(group));
  EXPECT_EQ(totals.stored, 2000);
  const auto census = run(engine->censusLines(group, last));
  ASSERT_GE(census.size(), 10u);
  // `rfind(text, 0) == 0` is a "starts with" check. Only the fixed beginning of the line is
  // compared, so the rest of the wording may change freely.
  EXPECT_EQ(census[0].rfind("this run: the server returned 2000 headers for 2000 numbers", 0), 0u) << census[0];
  EXPECT_EQ(census.back().rfind("sets by year: 2023 ", 0), 0u) << census.back();
  const auto dates = run(engine->storedDates(group));
  ASSERT_TRUE(dates);
  EXPECT_LE(dates->first, dates->second);
  EXPECT_FALSE(run(engine->setsByYear(group)).empty());
  const auto firstSet = count("SELECT min(id) FROM sets");
  // The expected value is worked out straight from the tables: the lowest first article number
  // among the files of that set. A negative or unknown set id gives no value rather than an error.
  EXPECT_EQ(run(engine->oldestArticle(firstSet)), count("SELECT min(first_artnum) FROM files WHERE set_id=" +
                                                        std::to_string(firstSet)));
  EXPECT_FALSE(run(engine->oldestArticle(-5)));
  EXPECT_FALSE(run(engine->oldestArticle(987654)));
}

TEST_F(EngineRefreshTest, AnEstimateAndATrimCutAPlanDownBeforeItRuns) {
  start(refreshConfig());
  const auto group = serve(stream(3000));
  const RefreshPlan plan = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
  const auto estimate = run(engine->estimate(plan));
  EXPECT_EQ(estimate.headers, 3000);
  // 274 bytes a header plus a tenth: 274 x 3000 x 1.1 is about 904,200 bytes. The expectation
  // repeats the calculation in floating point and cuts it to a whole number, so a change to either
  // factor has to be made here too.
  EXPECT_EQ(estimate.bytes, static_cast<std::int64_t>(274.0 * 3000 * 1.1));
  EXPECT_FALSE(estimate.measured);
  EXPECT_EQ(estimate.volumeName, "test disk");
  EXPECT_EQ(estimate.free, 400'000'000'000);
  EXPECT_EQ(estimate.reserve, 20'000'000'000);

  const RefreshPlan trimmed = engine->trim(plan, 1000);
  EXPECT_EQ(trimmed.total, 1000);
  // Nothing is dropped silently: the 2000 numbers cut from the plan are added to what it already
  // left for later.
  EXPECT_EQ(trimmed.leftForLater, plan.leftForLater + 2000);
  const auto records = drain(engine->refreshHeaders(group, trimmed));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 1000);
  // The newest 1000 of 3000 are kept, so the lowest stored number is 3000 - 1000 + 1 = 2001.
  // Numbers 1 to 2000 then show up as `older` in the coverage.
  EXPECT_EQ(count("SELECT min(first_artnum) FROM files"), 2001);
  const auto coverage = run(engine->coverage(group));
  EXPECT_EQ(coverage.older, 2000);
}

TEST_F(EngineRefreshTest, EstimatesFollowTheRatesAndTheVolume) {
  auto c = refreshConfig();
  std::optional<DiskSpace> volume;
  // The hook reads `volume` by reference, so each assignment further down changes what the next
  // estimate sees without a new engine. Until the first one it reports no volume at all, and the
  // estimate must still work.
  c.freeSpace = [&volume](const std::filesystem::path&) { return volume; };
  start(std::move(c));
  const auto group = serve(stream(10));
  // The spans hold 1,000,000 and 101 numbers, together the total of 1,000,101. Only spans flagged
  // true count in an estimate, so it speaks of 1,000,000 headers: 333.333 seconds at 3000 a
  // second, and 274 x 1.1 x 1,000,000 = 301,400,000 bytes.
  RefreshPlan plan(group, RefreshMode::update(), {{1, 1'000'000, true}, {2'000'000, 2'000'100, false}}, 1'000'101, 0);
  auto e = run(engine->estimate(plan));
  EXPECT_EQ(e.headers, 1'000'000);
  EXPECT_NEAR(e.fetchSeconds, 333.333, 0.001);
  EXPECT_EQ(e.bytes, 301'400'000);
  EXPECT_NEAR(e.storeSeconds, 299.35, 0.01);
  // The reserve depends on the size of the volume: 20 billion bytes on one of 1000 billion, but 5
  // billion on one a single byte short of 250 billion.
  volume = DiskSpace{10, 1'000'000'000'000, "big"};
  EXPECT_EQ(run(engine->estimate(plan)).reserve, 20'000'000'000);
  volume = DiskSpace{10, 249'999'999'999, "small"};
  EXPECT_EQ(run(engine->estimate(plan)).reserve, 5'000'000'000);

  // A plan made only of spans flagged false costs nothing in the estimate, though its total is 5.
  // The volume is still looked up.
  RefreshPlan along(group, RefreshMode::update(), {{5, 9, false}}, 5, 0);
  e = run(engine->estimate(along));
  EXPECT_EQ(e.headers, 0);
  EXPECT_EQ(e.bytes, 0);
  EXPECT_EQ(e.fetchSeconds, 0);
  EXPECT_EQ(e.storeSeconds, 0);
  EXPECT_EQ(e.volumeName, "small");

  EXPECT_GT(run(engine->libraryBytes()), 0);
  ASSERT_TRUE(engine->librarySpace());
  // The name comes from the hook above, so the free space shown for the library and the one used
  // in estimates have the same source.
  EXPECT_EQ(engine->librarySpace()->name, "small");
}

TEST_F(EngineRefreshTest, TrimmingKeepsTheNewestNumbers) {
  auto c = refreshConfig();
  c.smallGapLimit = 1000;
  start(std::move(c));
  // Trimming works on the plan alone: it needs no task, and group 3 does not exist in the library.
  // The spans are given out of order on purpose, since the result must run from the highest
  // numbers down.
  RefreshPlan plan(3, RefreshMode::update(), {{5000, 5499, true}, {1000, 1999, true}, {6000, 6009, false}}, 1510, 4);
  plan.gapsLeft = 2;
  plan.jobID = 9;
  const auto t = engine->trim(plan, 600);
  // Of the 600 to keep, 5000 to 5499 takes 500 and the top of 1000 to 1999 the last 100, so 1900
  // to 1999. The span flagged false stays whole and does not use up the 600, which makes the total
  // 610. The 900 numbers cut and the 4 already left give 904, still within the small-gap limit of
  // 1000.
  EXPECT_EQ(t.spans, (std::vector<RefreshSpan>{{6000, 6009, false}, {5000, 5499, true}, {1900, 1999, true}}));
  EXPECT_EQ(t.total, 610);
  EXPECT_EQ(t.leftForLater, 904);
  EXPECT_TRUE(t.leftReachable);
  EXPECT_EQ(t.gapsLeft, 2);
  EXPECT_EQ(t.jobID, 9);
  EXPECT_FALSE(engine->trim(plan, 100).leftReachable);  // 1410 + 4 left is past the small-gap limit
  // Zero and negative amounts are treated as 1: the single newest number of the flagged spans,
  // 5499, remains and the plan never becomes empty of headers.
  for (const std::int64_t keep : {0, -3}) {
    const auto one = engine->trim(plan, keep);
    EXPECT_EQ(one.spans, (std::vector<RefreshSpan>{{6000, 6009, false}, {5499, 5499, true}})) << keep;
  }
  // The same cut leaves the same 904 numbers, within the limit, yet a plan of the newest headers
  // never calls them reachable: the mode decides before the size does.
  RefreshPlan newest = plan;
  newest.mode = RefreshMode::newest();
  EXPECT_FALSE(engine->trim(newest, 600).leftReachable);
}

TEST_F(EngineRefreshTest, AHeaderCapAndAFetchAmountAreStored) {
  start(refreshConfig());
  const auto group = serve(stream(10));
  run(engine->setHeaderCap(group, 0));
  // A cap of 0 is raised to 1. Having no cap is a separate state, set by passing no value, so 0
  // must not be read as "unlimited".
  EXPECT_EQ(run(engine->group(group))->headerCap, 1);
  run(engine->setHeaderCap(group, std::nullopt));
  EXPECT_FALSE(run(engine->group(group))->headerCap);
  run(engine->setFetchAmount(group, FetchAmount::newest(500)));
  EXPECT_EQ(run(engine->group(group))->fetchAmount, FetchAmount::newest(500));
  run(engine->setFetchAmount(group, std::nullopt));
  EXPECT_FALSE(run(engine->group(group))->fetchAmount);
}

TEST_F(EngineRefreshTest, AGroupTheServerDoesNotKnowCancelsItsJob) {
  start(refreshConfig());
  const auto group = run(engine->addGroup("alt.binaries.gone.away", false)).id;
  // The plan is written by hand, so that the server's refusal is met by the refresh itself, after
  // its job row exists.
  RefreshPlan plan(group, RefreshMode::fetch(FetchAmount::everything()), {{1, 50, true}}, 50, 0);
  std::vector<HeaderProgress> seen;
  const auto done = run(engine->runRefresh(group, std::nullopt, plan, [&](const HeaderProgress& p) { seen.push_back(p); }));
  EXPECT_EQ(done.phase.kind, Phase::Kind::failed);
  EXPECT_TRUE(done.noSuchGroup);
  ASSERT_TRUE(done.jobID);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), done);
  const auto job = jobs().at(0);
  // Unlike other failures, which pause the job, an unknown group ends it for good. The reason kept
  // in the row is the very sentence of the last progress record.
  EXPECT_EQ(job.state, FetchJobState::cancelled);
  EXPECT_EQ(job.pausedReason, done.phase.sentence);
  EXPECT_EQ(job.updatedAt, 0);
}

TEST_F(EngineRefreshTest, AFailureBelowTheNetworkWaitSizePausesTheJob) {
  start(refreshConfig());
  const auto group = serve(stream(100));
  const RefreshPlan plan = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
  // Nothing answers any more: a network failure, but the refresh is far below the size
  // that waits for the network.
  run(engine->pool()->closeAll(false));
  news.setCloseWithoutGreeting(true);
  const auto done = run(engine->runRefresh(group, std::nullopt, plan, nullptr));
  EXPECT_EQ(done.phase.kind, Phase::Kind::failed);
  EXPECT_FALSE(done.noSuchGroup);
  ASSERT_TRUE(done.jobID);
  const auto job = jobs().at(0);
  // This state is also used for a failure nobody asked for. It keeps the job from being resumed by
  // itself at the next start, unlike `running` and `pausedNetwork`.
  EXPECT_EQ(job.state, FetchJobState::pausedByUser);
  EXPECT_EQ(job.pausedReason, done.phase.sentence);
  EXPECT_EQ(job.updatedAt, 0);
  // Attempts count the waits for the network, and this refresh never began one.
  EXPECT_EQ(count("SELECT attempts FROM fetch_jobs"), 0);
  // Without a job (the plan itself cannot be made) it fails at once as well.
  const auto unplanned = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
  EXPECT_EQ(unplanned.phase.kind, Phase::Kind::failed);
  EXPECT_FALSE(unplanned.jobID);
}

TEST_F(EngineRefreshTest, ANetworkFailureOfALargeRefreshWaitsAndCarriesOn) {
  const auto [group, plan] = planThenLoseTheServer(0.05);
  std::vector<HeaderProgress> seen;
  std::mutex lock;
  const auto progress = [&](const HeaderProgress& p) {
    std::lock_guard guard(lock);
    seen.push_back(p);
    // The server comes back while the refresh waits.
    if (p.phase.kind == Phase::Kind::waitingForNetwork) news.setCloseWithoutGreeting(false);
  };
  const auto done = run(engine->runRefresh(group, std::nullopt, plan, progress));
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 1000);
  const auto waits = std::count_if(seen.begin(), seen.end(),
                                   [](const HeaderProgress& p) { return p.phase.kind == Phase::Kind::waitingForNetwork; });
  EXPECT_GE(waits, 1);
  const auto all = jobs();
  // The wait goes on with the same row; no second job is made for the rest. Each wait reported to
  // the caller adds one to the row's attempts.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, FetchJobState::done);
  EXPECT_EQ(count("SELECT attempts FROM fetch_jobs"), waits);
}

TEST_F(EngineRefreshTest, ClosingTheStreamCancelsTheRefresh) {
  start(refreshConfig());
  const auto group = serve(stream(5000));
  // Answers are held back on the server's clock, so the refresh is still running when the
  // reader goes away.
  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 1000.0; });
  auto queue = engine->refreshHeaders(group, RefreshMode::fetch(FetchAmount::everything()));
  // Taking one record first makes sure the refresh has begun before its stream is closed.
  const auto first = run(queue.pop());
  ASSERT_TRUE(first);
  queue.close();
  // The refresh ends: its job lease is given up at once.
  ASSERT_TRUE(test::eventually([&] {
    const auto all = jobs();
    // The job row may not be there yet on the first looks, hence the check for an empty list
    // before the first element is read.
    return !all.empty() && all[0].updatedAt == 0;
  }));
  // Closing the stream is not a pause by the user. The state stays `running` with nobody holding
  // the job, which is what makes it resumable right away.
  EXPECT_EQ(jobs().at(0).state, FetchJobState::running);
  EXPECT_EQ(run(engine->fetchesToResume()).size(), 1u);
}

TEST_F(EngineRefreshTest, ACancelledPlanEndsAtOnceAndGivesItsConnectionBack) {
  start(refreshConfig());
  const auto group = serve(stream(100));
  // The server holds its answer to GROUP back on its own clock, which never moves here.
  news.setGroupDelay(3600);
  news.resetLog();
  CancelSource caller;
  // Two levels of answer: the outer optional says whether the plan has ended, the inner pointer
  // with what error. The completion handler shares ownership, so the place it writes to stays
  // valid.
  auto ended = std::make_shared<std::optional<std::exception_ptr>>();
  asio::co_spawn(context, engine->planRefresh(group, RefreshMode::update(), caller.token()),
                 [ended](std::exception_ptr e, const RefreshPlan&) { *ended = e; });
  // Cancelling only makes sense once the plan is waiting for the server with a connection in use.
  // Without this wait the plan might be cancelled before it had borrowed one, and the check of its
  // return would show nothing.
  ASSERT_TRUE(test::runUntil(context, [&] { return !groupCommands().empty(); }, "the plan to ask for the group"));
  EXPECT_EQ(run(engine->connectionStats()).inUse, 1);

  caller.cancel();
  ASSERT_TRUE(test::runUntil(context, [&] { return ended->has_value(); }, "the cancelled plan to end"));
  EXPECT_TRUE(isCancelled(**ended));
  EXPECT_EQ(run(engine->connectionStats()).inUse, 0) << "the plan's connection is back";
  news.setGroupDelay(0);
}

TEST_F(EngineRefreshTest, AGroupNameThatWouldBreakItsCommandIsNeverSent) {
  start(refreshConfig());
  // Written past the engine's own checks, as a damaged library could hold it.
  const std::int64_t group = run(engine->db()->perform([](Database& d) {
    Statement& s = d.prepared("INSERT INTO groups(name, low, high, count_est) VALUES(?, 1, 10, 10)");
    // The line break would end the GROUP command early, and the server would read QUIT as a
    // command of its own.
    s.bind({SQLValue(std::string("alt.bad\r\nQUIT"))});
    s.run();
    return d.intValue("SELECT max(id) FROM groups");
  }));
  news.resetLog();
  const auto viaMode = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(viaMode.phase.kind, Phase::Kind::failed);
  RefreshPlan plan(group, RefreshMode::fetch(FetchAmount::everything()), {{1, 10, true}}, 10, 0);
  const auto viaPlan = run(engine->runRefresh(group, std::nullopt, plan, nullptr));
  EXPECT_EQ(viaPlan.phase.kind, Phase::Kind::failed);
  // Asked directly, planning throws; through a refresh, the same refusal arrives as a failed
  // record. All three ways in must stop before anything is sent.
  EXPECT_THROW(run(engine->planRefresh(group, RefreshMode::update())), DoorError);
  for (const auto& line : news.commandLog()) EXPECT_EQ(line.find("alt.bad"), std::string::npos) << line;
}

TEST_F(EngineRefreshTest, OnlyRunningAndNetworkWaitingJobsOfSubscribedGroupsAreResumed) {
  start(refreshConfig());
  const auto group = serve(stream(100));
  const auto other = run(engine->addGroup("alt.not.subscribed", false)).id;
  const std::string me = std::to_string(::getpid());
  const std::string gone = "999999999";
  // Jobs free to resume are those nobody holds, those of this very process and those whose owner
  // is no longer alive, however recent the last touch. `gone` stands for such a dead owner.
  const auto running = putJob(group, FetchJobState::running, 0, std::nullopt);
  const auto waiting = putJob(group, FetchJobState::pausedNetwork, now() - 5, me);
  putJob(group, FetchJobState::pausedByUser, 0, std::nullopt);
  putJob(group, FetchJobState::pausedDisk, 0, std::nullopt);
  putJob(group, FetchJobState::done, 0, std::nullopt);
  putJob(other, FetchJobState::running, 0, std::nullopt);
  const auto deadOwner = putJob(group, FetchJobState::running, now() - 5, gone);
  // Held by a living other process (our parent), touched 30 seconds ago.
  const auto held = putJob(group, FetchJobState::running, now() - 30, std::to_string(::getppid()));
  std::vector<std::int64_t> ids;
  for (const auto& job : run(engine->fetchesToResume())) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{running, waiting, deadOwner}));
  const auto wait = run(engine->secondsUntilHeldFetchesFree());
  ASSERT_TRUE(wait);
  // Touched 30 seconds ago and free in another 30 to 31: a living owner's hold lasts about a
  // minute from its last touch. The range leaves room for rounding and for the clock moving on.
  EXPECT_GE(*wait, 30);
  EXPECT_LE(*wait, 31);
  // Eight rows were written and only the finished one is left out. Unlike the resumable ones, this
  // list includes paused jobs, held ones and those of groups not subscribed to.
  EXPECT_EQ(run(engine->unfinishedFetches()).size(), 7u);

  run(engine->pauseFetches(group));
  for (const auto& job : jobs()) {
    if (job.groupID != group || job.state == FetchJobState::done) continue;
    // A pause reaches every unfinished job of the group, even the one held by another living
    // process, and gives up its hold.
    EXPECT_EQ(job.state, FetchJobState::pausedByUser) << job.id;
    EXPECT_EQ(job.updatedAt, 0) << job.id;
  }
  EXPECT_FALSE(run(engine->secondsUntilHeldFetchesFree()));
  run(engine->cancelFetch(held));
  EXPECT_EQ(run(engine->db()->perform([held](Database& d) { return fetchJob(d, held); }))->state,
            FetchJobState::cancelled);
  run(engine->pauseFetches(987654));  // no jobs: nothing happens
}

TEST_F(EngineRefreshTest, APauseTheLibraryCannotStoreIsReportedWhenTheJobWouldGoOnByItself) {
  start(refreshConfig());
  const auto group = serve(stream(100));
  run(engine->db()->perform([](Database& d) {
    // State 1 is `pausedByUser`. The trigger fires only when an update names the state column, so
    // a write of `updated_at` alone still gets through; that is how the job can be released
    // although its pause is refused.
    d.execute("CREATE TRIGGER refuse BEFORE UPDATE OF state ON fetch_jobs WHEN NEW.state=1 "
              "BEGIN SELECT RAISE(ABORT, 'no'); END");
  }));
  struct Case {
    FetchJobState state;
    bool reported;
  };
  // A job paused for a full disk stays paused and waits for the user either way.
  for (const auto& c : std::vector<Case>{{FetchJobState::running, true},
                                         {FetchJobState::pausedNetwork, true},
                                         {FetchJobState::pausedDisk, false}}) {
    SCOPED_TRACE(FetchJobStates::rawValue(c.state));
    const auto job = putJob(group, c.state, now(), std::to_string(::getpid()));
    if (c.reported) {
      EXPECT_THROW(run(engine->pauseFetches(group)), DBError);
    } else {
      EXPECT_NO_THROW(run(engine->pauseFetches(group)));
    }
    const auto row = run(engine->db()->perform([job](Database& d) { return fetchJob(d, job); }));
    EXPECT_EQ(row->state, c.state) << "kept as it was";
    EXPECT_EQ(row->updatedAt, 0) << "released all the same";
    // The row has to go before the next case: a leftover running job would be paused along with
    // the new one, and the disk case would then throw as well.
    run(engine->db()->perform([job](Database& d) { d.execute("DELETE FROM fetch_jobs WHERE id=" + std::to_string(job)); }));
  }
}

TEST_F(EngineRefreshTest, AResumePlanHoldsWhatTheJobStillLacks) {
  start(refreshConfig());
  const auto group = serve(stream(300));
  // A refresh of the newest 100 stores 201...300 first.
  EXPECT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::newest(100)))).phase,
            Phase::finished());
  const auto job = putJob(group, FetchJobState::running, 0, std::nullopt, {{1, 300, true}});
  const auto plan = run(engine->resumePlan(job));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->jobID, job);
  // The job wants 1 to 300 and the library holds 201 to 300, so 1 to 200 is left. The difference
  // comes from what is stored for the group, not from the job's own stored count, which is 0.
  EXPECT_EQ(plan->spans, (std::vector<RefreshSpan>{{1, 200, true}}));
  EXPECT_EQ(plan->total, 200);
  EXPECT_TRUE(plan->leftReachable);
  const auto records = drain(engine->refreshHeaders(group, *plan));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 300);
  // All fetched now: the plan is none, and the job done.
  const auto again = putJob(group, FetchJobState::pausedNetwork, 0, std::nullopt, {{1, 300, true}});
  // Asking for a resume plan can change the job: with nothing left to fetch it is marked done
  // here, without a refresh being run.
  EXPECT_FALSE(run(engine->resumePlan(again)));
  EXPECT_EQ(run(engine->db()->perform([again](Database& d) { return fetchJob(d, again); }))->state,
            FetchJobState::done);
  EXPECT_FALSE(run(engine->resumePlan(987654)));
}

TEST_F(EngineRefreshTest, AResumePlanAfterTheMainServerChangedIsNone) {
  start(refreshConfig());
  const auto group = serve(stream(50));
  // Article numbers belong to one server. Once the library's numbers are tied to another, the
  // spans of an old job mean nothing, so the request for a plan cancels the job and records why.
  run(engine->db()->perform([](Database& d) { d.useNumberingServer("an-earlier-server"); }));
  const auto job = putJob(group, FetchJobState::running, 0, std::nullopt);
  EXPECT_FALSE(run(engine->resumePlan(job)));
  const auto row = run(engine->db()->perform([job](Database& d) { return fetchJob(d, job); }));
  EXPECT_EQ(row->state, FetchJobState::cancelled);
  EXPECT_EQ(row->pausedReason, "The main server changed.");
}

TEST_F(EngineRefreshTest, TextPostsComePageByPageNewestFirst) {
  start(refreshConfig());
  const auto group = serve(stream(10));
  run(engine->db()->perform([group](Database& d) {
    std::vector<TextPost> posts;
    for (int i = 1; i <= 5; ++i) {
      TextPost p;
      p.artnum = i;
      p.date = i <= 3 ? 1000 : 2000;  // three posts share one date
      p.messageID = "<t" + std::to_string(i) + "@x>";
      p.subject = "post " + std::to_string(i);
      posts.push_back(p);
    }
    d.addTextPosts(group, posts, 100);
  }));
  const auto first = run(engine->textPosts(group, 2));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].artnum, 5);
  EXPECT_EQ(first[1].artnum, 4);
  const auto second = run(engine->textPosts(group, std::nullopt, first.back(), 2));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].artnum, 3);
  EXPECT_EQ(second[1].artnum, 2);
  // The second page ends at post 2, which shares its date with 1 and 3. Paging by date alone would
  // skip post 1 or repeat post 3, so the article number has to settle ties.
  const auto third = run(engine->textPosts(group, std::nullopt, second.back(), 2));
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].artnum, 1);
  EXPECT_EQ(run(engine->textPosts(group, std::pair<std::int64_t, std::int64_t>{1500, 2500}, std::nullopt, 10)).size(), 2u);
}

TEST_F(EngineRefreshTest, CoverageOfAGroupWithAGapAndNoGroup) {
  start(refreshConfig());
  const auto group = serve(stream(10));
  run(engine->db()->perform([group](Database& d) {
    Statement& s = d.prepared("UPDATE groups SET low=0, high=400 WHERE id=?");
    s.bind({SQLValue(group)});
    s.run();
    // Ranges 1 to 100 and 201 to 300 in a group reaching 400 leave a gap of 101 to 200 and 100
    // newer numbers, 301 to 400. The last argument is the rows sent: 100 + 50 = 150, while the
    // ranges span 200 numbers.
    d.addFetchedRange(group, 1, 100, 111, 122, 100);
    d.addFetchedRange(group, 201, 300, 211, 222, 50);
  }));
  const auto c = run(engine->coverage(group));
  // The stored low of 0 is read as 1, the first possible article number; otherwise number 0 would
  // count as one older header to fetch.
  EXPECT_EQ(c.low, 1);
  EXPECT_EQ(c.older, 0);
  EXPECT_EQ(c.newer, 100);
  ASSERT_EQ(c.gaps.size(), 1u);
  EXPECT_EQ(c.gaps[0].lo, 101);
  EXPECT_EQ(c.gaps[0].hi, 200);
  EXPECT_EQ(c.oldestDate, 111);
  EXPECT_EQ(c.newestDate, 222);
  ASSERT_EQ(c.ranges.size(), 2u);
  EXPECT_EQ(c.ranges[0].lo, 201);
  EXPECT_EQ(c.ranges[1].lo, 1);
  EXPECT_EQ(c.rowsSent, 150);
  EXPECT_EQ(c.numbersWithRows, 200);
  EXPECT_THROW(run(engine->coverage(987654)), PlimsaError);

  // Nothing stored within low...high: no gaps, no dates, but every range.
  run(engine->db()->perform([group](Database& d) {
    Statement& s = d.prepared("UPDATE groups SET low=500, high=400 WHERE id=?");
    s.bind({SQLValue(group)});
    s.run();
  }));
  const auto empty = run(engine->coverage(group));
  EXPECT_TRUE(empty.gaps.empty());
  EXPECT_FALSE(empty.oldestDate);
  EXPECT_EQ(empty.rowsSent, 0);
  EXPECT_EQ(empty.ranges.size(), 2u);
  // A census without a run starts with the group's totals; no sets means "-" dates.
  const auto census = run(engine->censusLines(group, std::nullopt));
  EXPECT_EQ(census.front().rfind("the server returned ", 0), 0u);
  EXPECT_EQ(census.back(), "oldest stored -, newest stored -");
}

// Adds nothing to the fixture; it gives the tests around waits and broken job rows a suite name of
// their own.
class EngineRefreshWaitTest : public EngineRefreshTest {};

// Runs `sql` on a connection of its own to the engine's library, as another process would.
void onTheSide(const std::string& library, const char* sql) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(library.c_str(), &other), SQLITE_OK);
  // The engine may be writing at this moment. With the timeout SQLite retries for up to ten
  // seconds instead of failing at once because the library is locked.
  sqlite3_busy_timeout(other, 10000);
  EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
  sqlite3_close(other);
}

TEST_F(EngineRefreshWaitTest, AJobPausedDuringTheNetworkWaitEndsTheRefreshCancelled) {
  const auto [group, plan] = planThenLoseTheServer(0.2);
  const std::string library = data + "/" + Database::kFileName;
  int waits = 0;
  const auto progress = [&](const HeaderProgress& p) {
    if (p.phase.kind != Phase::Kind::waitingForNetwork) return;
    ++waits;
    // The user pauses the job from elsewhere while the refresh waits.
    onTheSide(library, "UPDATE fetch_jobs SET state=1, updated_at=0");
  };
  const auto done = run(engine->runRefresh(group, std::nullopt, plan, progress));
  EXPECT_EQ(done.phase, Phase::cancelled());
  EXPECT_EQ(waits, 1);
  const auto job = jobs().at(0);
  EXPECT_EQ(job.state, FetchJobState::pausedByUser);
  EXPECT_EQ(count("SELECT attempts FROM fetch_jobs"), 1);
  EXPECT_FALSE(engine->isHoldingAwake());
}

TEST_F(EngineRefreshWaitTest, AJobWhoseNetworkWaitCannotBeWrittenIsTakenUpAfterTheWait) {
  const auto [group, plan] = planThenLoseTheServer(0.05);
  // The library refuses the job's "waiting for the network" state: the job stays running,
  // still held by this process, and nobody paused it.
  run(engine->db()->perform([](Database& d) {
    // State 3 is `pausedNetwork`. The attempt is recorded together with that state, so with the
    // update refused the count of attempts stays 0 at the end, though the refresh did wait.
    d.execute("CREATE TRIGGER refuse BEFORE UPDATE OF state ON fetch_jobs WHEN NEW.state=3 "
              "BEGIN SELECT RAISE(ABORT, 'no'); END");
  }));
  int waits = 0;
  const auto progress = [&](const HeaderProgress& p) {
    if (p.phase.kind != Phase::Kind::waitingForNetwork) return;
    ++waits;
    news.setCloseWithoutGreeting(false);
  };
  const auto done = run(engine->runRefresh(group, std::nullopt, plan, progress));
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_GE(waits, 1);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 1000);
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, FetchJobState::done);
  EXPECT_EQ(count("SELECT attempts FROM fetch_jobs"), 0);
  EXPECT_FALSE(engine->isHoldingAwake());
}

TEST_F(EngineRefreshWaitTest, AJobThatCannotBeReadBackAfterTheNetworkWaitFailsTheRefresh) {
  const auto [group, plan] = planThenLoseTheServer(0.05);
  const std::string library = data + "/" + Database::kFileName;
  int waits = 0;
  std::int64_t storedBefore = -1;
  const auto progress = [&](const HeaderProgress& p) {
    if (p.phase.kind != Phase::Kind::waitingForNetwork) return;
    ++waits;
    // The number stored when the wait began, compared at the end with the rows in the library. The
    // server is brought back in the same step, so the failure can only come from the missing
    // table.
    storedBefore = p.counts.stored;
    news.setCloseWithoutGreeting(false);
    // The jobs' table goes from under the library while the refresh waits.
    onTheSide(library, "ALTER TABLE fetch_jobs RENAME TO fetch_jobs_aside");
  };
  const auto done = run(engine->runRefresh(group, std::nullopt, plan, progress));
  // Error 1 is SQLite's general error, which it gives for a table that does not exist. The refresh
  // ends here instead of waiting again, since it can no longer tell whether its job was paused.
  EXPECT_EQ(done.phase, Phase::failed("Veldrian's header list could not be read or written (database error 1). Check "
                                      "that the drive it is on is connected and not full, then try again; if it stays "
                                      "like this, quit Veldrian and open it again."));
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(engine->isHoldingAwake());
  // Nothing stored is lost: the job still waits for the network with what it lacks.
  onTheSide(library, "ALTER TABLE fetch_jobs_aside RENAME TO fetch_jobs");
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, FetchJobState::pausedNetwork);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), storedBefore);
  ASSERT_TRUE(run(engine->resumePlan(all[0].id)));
}

TEST_F(EngineRefreshWaitTest, ARefreshWaitsForAPendingRemovalOfTheGroupsHeaders) {
  start(refreshConfig());
  const auto group = serve(stream(100));
  run(engine->db()->perform([group](Database& d) {
    Statement& s = d.prepared("INSERT INTO removals(group_id, phase, cursor) VALUES(?, 'headers', 0)");
    s.bind({SQLValue(group)});
    s.run();
  }));
  // The removal ends first; then the refresh stores the group afresh.
  const auto done = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM removals"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 100);
}

TEST_F(EngineRefreshWaitTest, APlanOfAGroupThatIsGoneFailsAndPausesItsJob) {
  start(refreshConfig());
  const auto group = serve(stream(10));
  // The job belongs to a group that exists, while the plan names one that does not. The failure
  // must reach the job through the plan's `jobID`, not by a search for the group's jobs.
  const auto job = run(engine->db()->perform([group](Database& d) {
    return createFetchJob(d, group, RefreshMode::update(), std::vector<RefreshSpan>{{1, 10, true}}, 1);
  }));
  RefreshPlan plan(987654, RefreshMode::update(), {{1, 10, true}}, 10, 0);
  plan.jobID = job;
  const auto done = run(engine->runRefresh(987654, std::nullopt, plan, nullptr));
  EXPECT_EQ(done.phase, Phase::failed("Not found: group"));
  const auto row = jobs().at(0);
  // A group missing from the library pauses the job, whereas one unknown to the server cancels it.
  EXPECT_EQ(row.state, FetchJobState::pausedByUser);
  EXPECT_EQ(row.pausedReason, "Not found: group");
  EXPECT_EQ(row.updatedAt, 0);
}

}  // namespace
}  // namespace plimsa
