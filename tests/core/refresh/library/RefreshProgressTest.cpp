// The progress record of a refresh: time left, the waiting note, rates and the limit.
#include "core/refresh/library/RefreshProgress.h"

#include <gtest/gtest.h>

#include "core/refresh/FetchWords.h"
#include "core/refresh/RefreshKit.h"

namespace plimsa {
namespace {

HeaderProgress planned(std::int64_t total) {
  HeaderProgress p;
  p.total = total;
  return p;
}

BoardStats delivering(std::int64_t delivered, std::int64_t inFlight = 1, double since = 0) {
  BoardStats s;
  s.delivered = delivered;
  s.inFlight = inFlight;
  s.sinceDelivery = since;
  s.target = 8;
  s.deadline = 45;
  return s;
}

TEST(RefreshProgress, TimeLeftOnlyAfterTheWarmUp) {
  RefreshProgress progress(planned(1000000), 60, 15);
  for (int t = 0; t <= 120; t += 5) {
    progress.record().scanned = 5000LL * t;
    progress.report(t, delivering(5000LL * t));
    if (t < 60) {
      EXPECT_TRUE(progress.record().estimating) << t;
      EXPECT_FALSE(progress.record().timeLeft) << t;
      EXPECT_FALSE(progress.record().secondsLeft) << t;
    }
  }
  const auto& record = progress.record();
  EXPECT_FALSE(record.estimating);
  ASSERT_TRUE(record.timeLeft);
  ASSERT_TRUE(record.secondsLeft);
  EXPECT_DOUBLE_EQ(*record.secondsLeft, (record.timeLeft->low + record.timeLeft->high) / 2);
  // 400,000 numbers left at 5,000 a second: about 80 seconds.
  EXPECT_LE(record.timeLeft->low, 80);
  EXPECT_GE(record.timeLeft->high, 80);
  EXPECT_EQ(record.connections, 8);
  EXPECT_EQ(record.deadline, 45);
}

TEST(RefreshProgress, OverdueAnswersMakeAWaitingNote) {
  const struct {
    std::int64_t inFlight;
    std::int64_t scanned, delivered;
    double since;
    bool stalled;
  } cases[] = {
      {1, 0, 0, 15, true},          // a window in flight and nothing for 15 s
      {1, 0, 0, 14.9, false},
      {0, 500, 1000, 100, false},   // nothing in flight, the store lags behind: not a stall
      {0, 1000, 1000, 100, true},
  };
  for (const auto& c : cases) {
    RefreshProgress progress(planned(100000), 60, 15);
    progress.record().scanned = c.scanned;
    auto stats = delivering(c.delivered, c.inFlight, c.since);
    stats.askedAgain = 2;
    progress.report(1, stats);
    EXPECT_EQ(progress.stalled(), c.stalled) << c.since;
    EXPECT_EQ(progress.record().waitingNote,
              c.stalled ? std::optional<std::string>(FetchWords::waiting(2)) : std::nullopt);
  }
}

TEST(RefreshProgress, RatesAndWhatHoldsTheRefreshDown) {
  RefreshProgress progress(planned(100000), 60, 15);
  progress.storedWindow(10, 2, 8, 8000, 10000);
  EXPECT_EQ(progress.record().limitedBy, HeaderProgress::Limit::connection);  // 2 s of 10 waiting
  EXPECT_GT(progress.record().storeRate, 0);
  EXPECT_GT(progress.record().fetchRate, 0);

  RefreshProgress storing(planned(100000), 60, 15);
  storing.storedWindow(10, 1, 9, 8000, 10000);
  EXPECT_EQ(storing.record().limitedBy, HeaderProgress::Limit::storing);

  // A window stored in no measurable time leaves the stored rate alone.
  RefreshProgress instant(planned(100000), 60, 15);
  instant.storedWindow(10, 1, 0, 8000, 10000);
  EXPECT_EQ(instant.record().storeRate, 0);
  EXPECT_GT(instant.record().fetchRate, 0);
}

class RefreshProgressRunTest : public test::RefreshFixture {};

TEST_F(RefreshProgressRunTest, ReportsAndTimeLeftAsTheRunGoes) {
  // A slow server on the manual clock: 1,000 lines a second of a 40,000-line group.
  config.overviewWindow = 1000;
  config.headerEstimateWarmUp = 10;
  config.headerSilenceFloor = config.headerSilenceCap = 1000;
  server.setOverviewRate(1000);
  const std::int64_t group = serve(stream(40000));
  makePool(1, 1000);
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  // The clock moves only while the server's answer is held back by its pace, so the clock
  // never runs ahead of the answer, however slow the build.
  const auto quiet = [&] { return serverWaitsOnTheClock() && server.answersHeld() >= 1; };

  // Before the warm-up the activity job says that the time left is being estimated.
  ASSERT_TRUE(driveUntil(
      [&] {
        const auto jobs = activity->snapshot().headerJobs;
        return !jobs.empty() && jobs[0].note == FetchWords::estimating;
      },
      0.1, quiet));
  ASSERT_TRUE(driveUntil(
      [&] {
        const auto records = progressRecords();
        return !records.empty() && records.back().timeLeft.has_value();
      },
      0.1, quiet));
  const auto jobs = activity->snapshot().headerJobs;
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_GT(jobs[0].scanned, 0);
  EXPECT_EQ(jobs[0].total, 40000);
  EXPECT_TRUE(jobs[0].leftRange);

  const HeaderProgress done = drive(future, 0.1, quiet);
  EXPECT_EQ(done.phase, HeaderProgress::Phase::finished());
  const auto records = progressRecords();
  // Reports while waiting come once a second of the clock at most; every window adds one.
  EXPECT_GE(records.size(), 40u);
  EXPECT_TRUE(records.front().jobID);
  EXPECT_FALSE(records.front().estimating);  // the set-up's record, before any report
  EXPECT_TRUE(records[1].estimating);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_GE(records[i].scanned, records[i - 1].scanned);
    if (records[i].timeLeft) {
      EXPECT_LE(records[i].timeLeft->low, records[i].timeLeft->high);
      EXPECT_FALSE(records[i].estimating);
    }
  }
  EXPECT_GT(done.fetchRate, 0);
  EXPECT_FALSE(done.timeLeft);
  EXPECT_FALSE(done.waitingNote);
  // Which side held the run down is not asked here: the clock moves on while windows are
  // stored as well, by however much the machine's speed lets it, so the split between
  // waiting and storing is not fixed. RatesAndWhatHoldsTheRefreshDown fixes the verdict.
}

}  // namespace
}  // namespace plimsa
