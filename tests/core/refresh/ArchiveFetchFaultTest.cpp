// A header fetch into an archive against a built-in news server that misbehaves: a
// connection that falls silent mid-answer, connections dropped under the fetch, a server
// that takes fewer connections than asked, answers cut off mid-way, and a server that
// keeps refusing until the fetch gives up.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/refresh/ArchiveFetchKit.h"
#include "tests/support/Sanitized.h"

namespace plimsa {
namespace {

using Outcome = ArchiveFetch::Outcome;

class ArchiveFetchFaultTest : public test::ArchiveFetchFixture {
 protected:
  static constexpr std::int64_t kCount = 20'000;  // three windows: two whole, one at the top

  void SetUp() override { server.addGroup(stream(kCount).group()); }

  ArchiveFetch::Report snapshot(const std::shared_ptr<ArchiveFetch>& fetch) {
    return blockOn(threads.get_executor(), fetch->progress());
  }

  // Moves the clock on in steps until the condition holds (bounded in real time).
  bool driveUntil(const std::function<bool()>& condition, double step = 0.05) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void expectAllStoredOnce() {
    const auto rows = storedRows();
    ASSERT_EQ(static_cast<std::int64_t>(rows.size()), kCount);
    EXPECT_EQ(rows.begin()->first, 1);
    EXPECT_EQ(rows.rbegin()->first, kCount);
  }

  // How often each overview range was asked.
  std::map<std::string, int> askCounts() const {
    std::map<std::string, int> counts;
    for (const auto& range : askedRanges()) ++counts[range];
    return counts;
  }
};

TEST_F(ArchiveFetchFaultTest, ASilentConnectionHasItsWindowAskedAgainOnAnother) {
  // The drive loop moves the clock by real-time steps, so a build many times slower sees
  // honest answers as silent for two seconds of the clock and leaves windows for later.
  if (test::sanitized) GTEST_SKIP() << "silence of 2 s on a clock driven by real-time steps";
  makePool(3);
  auto options = calm();
  options.silenceFloor = 2;
  options.windowStall = 4;
  server.pauseOverview(100);  // every answer stops after 100 lines
  auto fetch = fetcher(options);
  auto future = start(fetch);
  ASSERT_TRUE(driveUntil([&] { return snapshot(fetch).stalls >= 1; }));
  const int connectionsAtStall = server.connectionCount();
  const auto during = snapshot(fetch);
  EXPECT_NE(during.progressLine().find("windows asked again after silence"), std::string::npos)
      << during.progressLine();
  server.resumeOverview();

  const auto report = drive(future);
  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_GE(report.stalls, 1);
  EXPECT_EQ(report.leftForLater, 0);
  EXPECT_EQ(report.received, kCount);
  EXPECT_GT(server.connectionCount(), connectionsAtStall);
  const auto asks = askCounts();
  EXPECT_TRUE(std::any_of(asks.begin(), asks.end(), [](const auto& a) { return a.second >= 2; }));
  expectAllStoredOnce();
}

TEST_F(ArchiveFetchFaultTest, DroppedConnectionsCostRetriesNotHeaders) {
  makePool(3);
  server.pauseOverview(50);
  auto fetch = fetcher();
  auto future = start(fetch);
  ASSERT_TRUE(eventually([&] { return server.overviewAnswerCount() >= 2; }));
  server.dropOpenConnections();
  server.resumeOverview();

  const auto report = drive(future);
  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_GE(report.errors, 1);
  EXPECT_EQ(report.received, kCount);
  EXPECT_EQ(report.shortVerified, 0);
  expectAllStoredOnce();
}

TEST_F(ArchiveFetchFaultTest, AServerThatTakesFewerConnectionsStillDeliversEverything) {
  server.setMaxConnections(1, true);
  makePool(6);
  auto options = calm();
  options.startConnections = 6;
  auto fetch = fetcher(options);
  auto future = start(fetch);
  const auto report = drive(future, 0.5);
  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_EQ(report.received, kCount);
  EXPECT_LE(server.maxOpenConnections(), 1);
  expectAllStoredOnce();
}

TEST_F(ArchiveFetchFaultTest, AnAnswerCutOffMidWayIsAskedAgainNotStoredShort) {
  makePool(2);
  server.cutOverview(1, 500);
  const auto report = fetchAll();
  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_GE(report.errors, 1);
  EXPECT_EQ(report.shortVerified, 0);
  EXPECT_EQ(report.received, kCount);
  auto store = openStore(true);
  for (const std::int64_t lo : {std::int64_t{1}, std::int64_t{8192}, std::int64_t{16384}}) {
    const auto coverage = store->coverage(lo);
    ASSERT_TRUE(coverage) << lo;
    EXPECT_EQ(coverage->state, ArchiveStore::WindowState::accepted) << lo;
  }
  expectAllStoredOnce();
}

TEST_F(ArchiveFetchFaultTest, AServerThatKeepsRefusingEndsTheFetchPausedWithItsWords) {
  makePool(2);
  // The plan gets its connection; every connection after it is refused.
  server.pauseOverview(0);
  auto options = calm();
  options.pauseFor = 30;
  auto fetch = fetcher(options);
  auto future = start(fetch);
  ASSERT_TRUE(eventually([&] { return server.overviewAnswerCount() >= 1; }));
  server.setGreeting(502, "no more today");
  server.dropOpenConnections();
  server.resumeOverview();

  const auto report = drive(future, 0.5);
  EXPECT_EQ(report.outcome.kind, ArchiveFetch::Outcome::Kind::pausedServer);
  EXPECT_NE(report.outcome.words.find("no more today"), std::string::npos) << report.outcome.words;
  EXPECT_EQ(report.pauses, 4);
  EXPECT_GE(report.failedLogins, 3);
}

}  // namespace
}  // namespace plimsa
