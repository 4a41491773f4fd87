// The small rules of the engine's header refreshes, each on its own.
#include <gtest/gtest.h>

#include "core/engine/ArchiveRefreshRelay.h"
#include "core/engine/RefreshRules.h"
#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

// The numbers differ from one another, so a setting copied from the wrong field shows up. A new
// setting needs a line in both halves. Two change place on the way: `nntp.readTimeout` becomes a
// plain `readTimeout`, and the folder becomes `dataDirectory`.
TEST(RefreshRulesTest, TheEngineConfigurationBecomesTheRefreshSettings) {
  EngineConfig c("/data/folder");
  c.headerStartConnections = 7;
  c.headerSilenceCap = 99;
  c.headerHedge = false;
  c.headerLookahead = 5;
  c.retryDelays = {1, 2};
  c.overviewWindow = 1234;
  c.jobTouchSeconds = 3;
  c.stopDrainSeconds = 4;
  c.nntp.readTimeout = 77;
  c.newestCount = 42;
  c.goToDateCount = 43;
  c.smallGapLimit = 44;
  c.rescanCount = 45;
  c.daysArticleCap = 46;
  c.groupSegmentCap = 47;
  c.diskCheckSeconds = 8;
  c.clock = std::make_shared<ManualClock>();
  c.freeSpace = [](const std::filesystem::path&) { return std::optional<DiskSpace>(); };
  const auto r = RefreshRules::settings(c);
  EXPECT_EQ(r.headerStartConnections, 7);
  EXPECT_EQ(r.headerSilenceCap, 99);
  EXPECT_FALSE(r.headerHedge);
  EXPECT_EQ(r.headerLookahead, 5);
  EXPECT_EQ(r.retryDelays, (std::vector<double>{1, 2}));
  EXPECT_EQ(r.overviewWindow, 1234);
  EXPECT_EQ(r.jobTouchSeconds, 3);
  EXPECT_EQ(r.stopDrainSeconds, 4);
  EXPECT_EQ(r.readTimeout, 77);
  EXPECT_EQ(r.newestCount, 42);
  EXPECT_EQ(r.goToDateCount, 43);
  EXPECT_EQ(r.smallGapLimit, 44);
  EXPECT_EQ(r.rescanCount, 45);
  EXPECT_EQ(r.daysArticleCap, 46);
  EXPECT_EQ(r.groupSegmentCap, 47);
  EXPECT_EQ(r.diskCheckSeconds, 8);
  EXPECT_EQ(r.dataDirectory, std::filesystem::path("/data/folder"));
  // Compares pointers: the refresh must share the engine's clock, not own a second one, or moving
  // a manual clock would not reach it.
  EXPECT_EQ(r.clock, c.clock);
  // Functions held in a std::function cannot be compared, so this only checks that one was passed
  // on.
  EXPECT_TRUE(r.freeSpace);
}

TEST(RefreshRulesTest, OnlyConnectionTroubleIsWaitedOut) {
  struct Case {
    std::exception_ptr error;
    bool network;
  };
  // A refusal is judged by its code: 400, 502 and 503 count as connection trouble, 481 does not.
  // The last entry is a null pointer, which has to be answered before any rethrow, because
  // rethrowing a null exception_ptr is undefined.
  const Case cases[] = {
      {std::make_exception_ptr(DoorError::refused(400, "busy")), true},
      {std::make_exception_ptr(DoorError::refused(502, "no")), true},
      {std::make_exception_ptr(DoorError::refused(503, "later")), true},
      {std::make_exception_ptr(DoorError::refused(481, "no")), false},
      {std::make_exception_ptr(DoorError::timeout("greeting")), true},
      {std::make_exception_ptr(DoorError::closed()), true},
      {std::make_exception_ptr(DoorError::closedWithoutGreeting()), true},
      {std::make_exception_ptr(DoorError::notRunning()), true},
      {std::make_exception_ptr(DoorError::protocolError("bad")), true},
      {std::make_exception_ptr(DoorError::hostNotFound("news.invalid")), true},
      {std::make_exception_ptr(DoorError::tlsFailed("news.invalid")), true},
      {std::make_exception_ptr(DoorError::loginRejected(481)), false},
      {std::make_exception_ptr(DoorError::noSuchGroup("alt.none")), false},
      {std::make_exception_ptr(DoorError::lineNotAllowed()), false},
      {std::make_exception_ptr(std::runtime_error("other")), false},
      {nullptr, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(RefreshRules::isNetworkFailure(cases[i].error), cases[i].network) << "case " << i;
}

// Attempts count from 0, so attempt 3 takes the fourth wait, 900, and later ones stay there.
TEST(RefreshRulesTest, NetworkWaitsWalkUpTheListAndStayOnItsLast) {
  const std::vector<double> delays{60, 120, 300, 900};
  const double expected[] = {60, 120, 300, 900, 900, 900};
  for (int attempt = 0; attempt < 6; ++attempt) EXPECT_EQ(RefreshRules::networkDelay(delays, attempt), expected[attempt]);
  // An empty list means 60 seconds whatever the attempt, and a negative wait becomes 0.
  EXPECT_EQ(RefreshRules::networkDelay({}, 0), 60);
  EXPECT_EQ(RefreshRules::networkDelay({}, 9), 60);
  EXPECT_EQ(RefreshRules::networkDelay({-5}, 0), 0);
}

// The most connections follow the pool but stay between 1 and 20, and the start is that number
// capped at 12. A pool of 30 gives 20 and 12, a pool of 15 gives 15 and 12, and an empty pool
// still gives 1 and 1.
TEST(RefreshRulesTest, AnArchiveRefreshFollowsThePoolWithinItsBounds) {
  struct Case {
    int pool, most, start;
  };
  for (const auto& c : {Case{30, 20, 12}, Case{0, 1, 1}, Case{1, 1, 1}, Case{8, 8, 8}, Case{15, 15, 12}}) {
    const auto o = RefreshRules::archiveOptions(c.pool, {2, 8}, {{1, 10}});
    EXPECT_EQ(o.maxConnections, c.most) << c.pool;
    EXPECT_EQ(o.startConnections, c.start) << c.pool;
  }
  // Without configured delays the retry wait is 5; with {2, 8} it is the first entry, 2. The
  // ranges are passed on in the order given, not sorted.
  const auto o = RefreshRules::archiveOptions(4, {}, {{5, 9}, {1, 3}});
  EXPECT_EQ(o.retryDelay, 5);
  EXPECT_FALSE(o.update);
  ASSERT_TRUE(o.only);
  EXPECT_EQ(*o.only, (std::vector<ArchiveStore::Range>{{5, 9}, {1, 3}}));
  EXPECT_EQ(RefreshRules::archiveOptions(4, {2, 8}, {}).retryDelay, 2);
}

// The two rules meet at 250 billion bytes, where two percent is exactly 5 billion. One byte less
// would come to just under that, so the fixed minimum applies, as it does for a size of 0.
TEST(RefreshRulesTest, TheReserveIsTwoPercentOfALargeDiskElseFiveGigabytes) {
  EXPECT_EQ(RefreshRules::reserveFor(1'000'000'000'000), 20'000'000'000);
  EXPECT_EQ(RefreshRules::reserveFor(249'999'999'999), 5'000'000'000);
  EXPECT_EQ(RefreshRules::reserveFor(250'000'000'000), 5'000'000'000);
  EXPECT_EQ(RefreshRules::reserveFor(0), 5'000'000'000);
}

// The base supplies what the report does not carry: the job id, the duplicates, what is left for
// later and, while nothing is planned, the total.
TEST(ArchiveRefreshRelayTest, AReportBecomesProgressOverItsBase) {
  HeaderProgress base;
  base.total = 900;
  base.leftForLater = 12;
  base.jobID = 4;
  base.counts.duplicates = 3;
  ArchiveFetchReport r;
  r.asked = 300;
  r.planned = 0;
  r.received = 250;
  r.seconds = 5;
  r.emptyVerified = 2;
  r.ingest.lines = 250;
  r.ingest.parts = 200;
  r.ingest.files = 10;
  r.ingest.textPosts = 7;
  r.ingest.malformed = 1;
  r.ingest.descriptions = 2;
  r.ingest.undated = 3;
  r.ingest.outside = 4;
  const auto p = progressFromReport(r, base);
  EXPECT_EQ(p.phase, HeaderProgress::Phase::running());
  EXPECT_EQ(p.scanned, 300);
  EXPECT_EQ(p.total, 900);  // planned 0 keeps the base's total
  EXPECT_EQ(p.counts.lines, 250);
  // Parts and files are added together: 200 + 10.
  EXPECT_EQ(p.counts.stored, 210);
  EXPECT_EQ(p.counts.textPosts, 7);
  EXPECT_EQ(p.counts.malformed, 1);
  EXPECT_EQ(p.counts.descriptions, 2);
  EXPECT_EQ(p.counts.undated, 3);
  EXPECT_EQ(p.counts.outside, 4);
  EXPECT_EQ(p.counts.duplicates, 3);
  // 250 received over 5 seconds.
  EXPECT_EQ(p.fetchRate, 50);
  EXPECT_EQ(p.storeRate, 50);
  EXPECT_EQ(p.rows, 250);
  EXPECT_EQ(p.emptyReplies, 2);
  EXPECT_EQ(p.emptyTwice, 2);
  EXPECT_EQ(p.leftForLater, 12);
  EXPECT_EQ(p.jobID, 4);
  EXPECT_FALSE(p.estimating);  // asked is not below planned
  EXPECT_FALSE(p.secondsLeft);

  // With 300 asked out of 1000 planned and no time given, the progress counts as estimating.
  // Either a waiting note or a known time range ends that, so the note is cleared before the range
  // is tried.
  r.planned = 1000;
  EXPECT_EQ(progressFromReport(r, base).total, 1000);
  EXPECT_TRUE(progressFromReport(r, base).estimating);
  r.waitingNote = "waiting";
  EXPECT_FALSE(progressFromReport(r, base).estimating);
  r.waitingNote.reset();
  r.timeLeft = HeaderProgress::TimeRange{10, 20};
  const auto timed = progressFromReport(r, base);
  EXPECT_FALSE(timed.estimating);
  // The single figure takes the upper end of the range 10 to 20.
  EXPECT_EQ(timed.secondsLeft, 20);
  EXPECT_EQ(timed.timeLeft, (HeaderProgress::TimeRange{10, 20}));
  // No time has passed yet, so the rate must be 0 instead of a division by zero.
  r.seconds = 0;
  EXPECT_EQ(progressFromReport(r, base).fetchRate, 0);
}

// There is one slot: a second put overwrites the first, and take empties it. Being done is
// separate from being empty, so a reader that finds nothing to take must still ask whether
// `finish` was called.
TEST(ArchiveRefreshRelayTest, TheNewestReportReplacesOneNotTaken) {
  LatestReport latest;
  EXPECT_FALSE(latest.take());
  ArchiveFetchReport a, b;
  a.asked = 1;
  b.asked = 2;
  latest.put(a);
  latest.put(b);
  EXPECT_EQ(latest.take()->asked, 2);
  EXPECT_FALSE(latest.take());
  EXPECT_FALSE(latest.done());
  latest.finish();
  EXPECT_TRUE(latest.done());
}

// The wait counts from the end of the note, not its start. A note of 100 ms waits 20 x 100 = 2000
// ms; one of 1 ms would wait only 20 ms and is raised to 250.
TEST(ArchiveRefreshRelayTest, ANoteWaitsTwentyTimesItsLengthAndAtLeastAQuarterSecond) {
  const Clock::TimePoint t0(std::chrono::hours(1));
  using std::chrono::milliseconds;
  EXPECT_EQ(nextTotalsNote(t0, t0 + milliseconds(100)), t0 + milliseconds(100) + milliseconds(2000));
  EXPECT_EQ(nextTotalsNote(t0, t0 + milliseconds(1)), t0 + milliseconds(1) + milliseconds(250));
}

}  // namespace
}  // namespace plimsa
