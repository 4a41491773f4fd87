// A header fetch into an archive against a built-in news server that misbehaves: a
// connection that falls silent mid-answer, connections dropped under the fetch, a server
// that takes fewer connections than asked, answers cut off mid-way, and a server that
// keeps refusing until the fetch gives up.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/refresh/archive/ArchiveFetchKit.h"

namespace plimsa {
namespace {

using Outcome = ArchiveFetch::Outcome;
using test::eventually;

class ArchiveFetchFaultTest : public test::ArchiveFetchFixture {
 protected:
  static constexpr std::int64_t kCount = 20'000;  // three windows: two whole, one at the top

  void SetUp() override { server.addGroup(stream(kCount).group()); }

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
  makePool(3);
  auto options = calm();
  options.silenceFloor = 2;
  options.windowStall = 4;
  server.pauseOverview(100);  // every answer stops after 100 lines
  auto fetch = fetcher(options);
  auto future = start(fetch);
  // The clock moves only while every ask in flight is parked at the server, so the silence
  // seen is the pause's and never an honest answer's, however slow the build.
  ASSERT_TRUE(driveUntil([&] { return snapshot(fetch).stalls >= 1; }));
  const auto during = snapshot(fetch);
  EXPECT_NE(during.progressLine().find("windows asked again after silence"), std::string::npos)
      << during.progressLine();
  server.resumeOverview();

  // The answers go on in full now: the clock moves only while nothing is in flight (the
  // retry's wait), so no answer after the pause can seem silent.
  const auto report = drive(future, 0.05, [&] { return snapshot(fetch).inFlight == 0; });
  EXPECT_EQ(report.outcome, Outcome::finished());
  EXPECT_GE(report.stalls, 1);
  EXPECT_EQ(report.leftForLater, 0);
  EXPECT_EQ(report.received, kCount);
  // The silent connection was closed and another opened in its place: more than the pool's
  // three were ever opened. (A count taken at the stall may already hold the replacement.)
  EXPECT_GT(server.connectionCount(), 3);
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
