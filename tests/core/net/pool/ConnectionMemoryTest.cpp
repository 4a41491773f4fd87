/*
 * Exercises the per-server record of connection trouble: pace and hold after being told to slow
 * down, recent openings, and how many connections work when the server is full. Entries are found
 * by a key of id, host and port. Times are passed in by the caller, so the tests step through
 * holds and windows without waiting.
 */
#include "core/net/pool/ConnectionMemory.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

using namespace std::chrono_literals;

ServerConfig server(int port = 119) { return ServerConfig::direct("News", "news.example.com", port, false, "", 4, "s1"); }

struct MemoryTest : testing::Test {
  ConnectionMemory memory;
  std::string key = ConnectionMemory::key(server());
  ConnectionMemory::PoolSettings pool{std::chrono::duration<double>(60), 48, std::chrono::duration<double>(60),
                                      std::chrono::duration<double>(30)};
  Clock::TimePoint t0 = Clock::TimePoint(10h);
};

TEST_F(MemoryTest, KeyJoinsIdHostAndPort) { EXPECT_EQ(key, "s1|news.example.com|119"); }

TEST_F(MemoryTest, ReadingAnUnknownServerStoresNothing) {
  EXPECT_EQ(memory.workingConnections(server()), std::nullopt);
  EXPECT_EQ(memory.slowerPace(server()), std::nullopt);
  EXPECT_EQ(memory.entry(key), ConnectionMemory::Entry{});
  // Comes after the reads on purpose: entry() returns a default for an unknown key and must not
  // have created one.
  EXPECT_FALSE(memory.knows(key));
}

TEST_F(MemoryTest, SlowDownHalvesOnlyAfterTheHold) {
  EXPECT_EQ(memory.slowDown(key, t0, pool), 24);
  EXPECT_EQ(memory.entry(key).holdUntil, t0 + 60s);
  EXPECT_EQ(memory.slowDown(key, t0 + 30s, pool), std::nullopt);
  EXPECT_EQ(memory.entry(key).pace, 24);
  // The hold's end is inclusive: at exactly 60 s the pace may halve again, 24 to 12. Before that
  // the call returns nullopt and leaves the pace alone.
  EXPECT_EQ(memory.slowDown(key, t0 + 60s, pool), 12);
}

TEST_F(MemoryTest, SlowDownSequenceHasAFloorOfTwo) {
  pool.newPerWindow = 24;
  std::vector<std::int64_t> paces;
  // Steps of 61 s put each call past the previous 60 s hold; a call within it would return
  // nullopt, which must not be dereferenced. Halving 3 would go below 2, so the floor takes over.
  for (int i = 0; i < 6; ++i) paces.push_back(*memory.slowDown(key, t0 + i * 61s, pool));
  EXPECT_EQ(paces, (std::vector<std::int64_t>{12, 6, 3, 2, 2, 2}));
}

TEST_F(MemoryTest, SlowDownNeverRisesAboveNewPerWindow) {
  pool.newPerWindow = 1;
  // The setting wins over the floor of two when it is lower.
  EXPECT_EQ(memory.slowDown(key, t0, pool), 1);
}

TEST_F(MemoryTest, PruneDropsOpeningsAWindowOld) {
  memory.noteOpening(key, t0 - 60s);
  memory.noteOpening(key, t0 - 59900ms);
  // An opening exactly 60 s old is dropped, one 59.9 s old is kept.
  const auto entry = memory.prune(key, t0, pool);
  ASSERT_EQ(entry.opened.size(), 1u);
  EXPECT_EQ(entry.opened.front(), t0 - 59900ms);
}

TEST_F(MemoryTest, ForgetOpeningRemovesTheLastEqualTime) {
  memory.noteOpening(key, t0);
  memory.noteOpening(key, t0 + 1s);
  memory.noteOpening(key, t0);
  memory.forgetOpening(key, t0);
  // The order left tells which t0 went: removing the first would give t0 + 1s, t0.
  EXPECT_EQ(memory.entry(key).opened, (std::vector<Clock::TimePoint>{t0, t0 + 1s}));
}

TEST_F(MemoryTest, PortsKeepSeparateEntries) {
  memory.setWorks(ConnectionMemory::key(server(119)), 3, t0);
  EXPECT_EQ(memory.workingConnections(server(119)), 3);
  EXPECT_EQ(memory.workingConnections(server(563)), std::nullopt);
}

TEST_F(MemoryTest, FullStateCountsAndIsForgotten) {
  EXPECT_EQ(memory.countFull(key), 1);
  EXPECT_EQ(memory.countFull(key), 2);
  memory.setWorks(key, 3, t0 + 30s);
  memory.raiseWorks(key, 4);
  EXPECT_EQ(memory.entry(key).works, 4);
  memory.forgetFull(key);
  const auto e = memory.entry(key);
  EXPECT_EQ(e.works, std::nullopt);
  EXPECT_EQ(e.fullUntil, ConnectionMemory::distantPast());
  EXPECT_EQ(e.fullTimes, 0);
  // Forgetting restarts the count, so the next full answer is the first again.
  EXPECT_EQ(memory.countFull(key), 1);
}

TEST_F(MemoryTest, HoldAtLeastNeverShortensAHold) {
  memory.slowDown(key, t0, pool);  // hold until t0 + 60 s
  // Would hold only until t0 + 30 s, so the longer hold stays. From t0 + 50 s the same 30 s
  // reaches t0 + 80 s and extends it.
  memory.holdAtLeast(key, t0, pool);
  EXPECT_EQ(memory.entry(key).holdUntil, t0 + 60s);
  memory.holdAtLeast(key, t0 + 50s, pool);
  EXPECT_EQ(memory.entry(key).holdUntil, t0 + 80s);
}

}  // namespace
}  // namespace plimsa
