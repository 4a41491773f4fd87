// The pool against the built-in news server, both on one manual clock.
#include "core/net/ConnectionPool.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/PoolKit.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using Priority = ConnectionPool::Priority;
using test::eventually;

class BuiltInServerPool : public test::PoolFixture {
 protected:
  BuiltInServerPool() {
    server.start();
    serverPort = server.port();
  }
  int dates() const {
    const auto log = server.commandLog();
    return static_cast<int>(std::count(log.begin(), log.end(), "DATE"));
  }
  void advanceBy(double seconds) {
    clock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
  }

  testsupport::FakeNNTPServer server{clock};
};

TEST_F(BuiltInServerPool, TooManyConnectionsMakesTheServerFullWithGrowingWaits) {
  makePool(loopback(10), settings());
  std::vector<std::shared_ptr<NNTPClient>> working;
  for (int i = 0; i < 3; ++i) working.push_back(take());
  server.setGreeting(502, "Too many connections");
  auto fourth = borrow(Priority::normal);
  ASSERT_TRUE(eventually([&] { return state().serverFull; }));
  EXPECT_EQ(state().fullLimit, 3);
  EXPECT_NEAR(*state().fullFor, 30, 1e-6);
  EXPECT_EQ(activity->snapshot().servers[0].sharedLimit, 3);
  for (double expected : {60.0, 120.0, 240.0, 480.0, 480.0}) {
    ASSERT_TRUE(waiting());
    advanceBy(*state().fullFor);
    ASSERT_TRUE(eventually([&] {
      const auto s = state();
      return s.fullFor && *s.fullFor > 1;
    })) << expected;
    EXPECT_NEAR(*state().fullFor, expected, 1e-6);
  }
  server.setGreeting(200, "ready");
  ASSERT_TRUE(waiting());
  advanceBy(*state().fullFor);
  ASSERT_TRUE(ready(fourth));
  working.push_back(fourth.get());
  EXPECT_FALSE(state().serverFull);
  EXPECT_EQ(stats().turnedAway, 6);
  for (auto& c : working) wait(pool->release(c));
}

TEST_F(BuiltInServerPool, TooFastPostsTheSentenceAndHoldsForAMinute) {
  makePool(loopback(12), settings(24));
  server.setNewConnectionLimit(1, 60);
  auto first = take();
  auto second = borrow(Priority::normal);
  ASSERT_TRUE(eventually([&] { return stats().toldTooFast == 1; }));
  EXPECT_EQ(activity->snapshot().event,
            "The news server said Veldrian opened connections too fast. Veldrian waits 60 s and then opens at most 12 a "
            "minute.");
  EXPECT_EQ(server.refusedTooFast(), 1);
  ASSERT_TRUE(waiting());
  advanceBy(59);
  EXPECT_TRUE(stillWaiting(second));
  EXPECT_EQ(server.connectionCount(), 2);
  ASSERT_TRUE(waiting());
  advanceBy(1);
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(server.connectionCount(), 3);
  EXPECT_EQ(stats().toldTooFast, 1);
  wait(pool->release(first));
  wait(pool->release(second.get()));
}

TEST_F(BuiltInServerPool, IdleConnectionsAreProbedAfterAMinuteAndClosedAfterTen) {
  makePool(loopback(2), settings());
  auto client = take();
  wait(pool->release(client));
  advanceBy(59);
  EXPECT_EQ(take(), client);
  EXPECT_EQ(dates(), 0);
  wait(pool->release(client));
  advanceBy(60);
  EXPECT_EQ(take(), client);
  EXPECT_EQ(dates(), 1);
  wait(pool->release(client));
  advanceBy(600);
  auto fresh = take();
  EXPECT_NE(fresh, client);
  EXPECT_EQ(server.connectionCount(), 2);
  EXPECT_EQ(dates(), 1);
  wait(pool->release(fresh));
}

// A server that closes idle connections (INN's reader after its initial timeout): the pool
// sees the end as it comes, without a timer of its own, and never hands such a connection out.
TEST_F(BuiltInServerPool, AConnectionTheServerClosedWhileIdleIsForgottenAtOnce) {
  server.setIdleDrop(10);
  makePool(loopback(2), settings());
  auto client = take();
  wait(pool->release(client));
  ASSERT_TRUE(clock->waitForSleepers(1, 30s));  // the server's idle watch
  advanceBy(11);
  ASSERT_TRUE(eventually([&] { return state().total == 0; }));
  EXPECT_EQ(state().idle, 0);
  EXPECT_EQ(stats().foundGone, 1);
  EXPECT_EQ(server.idleDrops(), 1);
  auto fresh = take();
  EXPECT_NE(fresh, client);
  EXPECT_EQ(wait(fresh->command("DATE")).code, 111);
  EXPECT_EQ(fresh->reopenCount(), 0);
  EXPECT_EQ(dates(), 1);
  wait(pool->release(fresh));
}

// The look before lending: the end has arrived but the watch has not told the pool yet.
TEST_F(BuiltInServerPool, AConnectionFoundClosedWhenLentIsReplacedByAFreshOne) {
  makePool(loopback(2), settings());
  auto client = take();
  server.dropOpenConnections();
  ASSERT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  wait(pool->release(client));
  auto next = take();
  EXPECT_EQ(wait(next->command("DATE")).code, 111);
  EXPECT_EQ(server.connectionCount(), 2);
  EXPECT_EQ(state().total, 1);
  wait(pool->release(next));
}

TEST_F(BuiltInServerPool, RefusedLoginStandsUntilTheStampChanges) {
  server.setAuth("me", "secret");
  const auto config = loopback(2, "me");
  store->save("wrong", config);
  makePool(config, settings());
  EXPECT_THROW(take(), DoorError);
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_THROW(take(), DoorError);
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_TRUE(activity->snapshot().servers[0].loginProblem.has_value());
  store->save("secret", config);
  auto client = take();
  EXPECT_EQ(server.connectionCount(), 2);
  EXPECT_EQ(activity->snapshot().servers[0].loginProblem, std::nullopt);
  wait(pool->release(client));
}

// Once the pool's owner shuts down, an answer cut short is never read to its end, whichever
// way its reader ends it: drained, or bounded as finishing. The server paces its overview on
// the clock, which never moves here, so a drain would wait for as long as it was given.
TEST_F(BuiltInServerPool, ShuttingDownAnAnswerCutShortClosesItsConnectionRatherThanReadingOn) {
  server.addGroup(testsupport::SyntheticStream{"alt.binaries.slow", 1, 20'000}.group());
  server.setOverviewRate(100);
  makePool(loopback(4), settings());
  const std::vector<std::pair<const char*, std::function<void(NNTPClient&)>>> endings = {
      {"drain", [&](NNTPClient& c) { EXPECT_FALSE(wait(c.drain(3600))); }},
      {"finishing", [&](NNTPClient& c) { c.finishing({}, 3600); }},
  };
  std::vector<Client> cut;
  for (std::size_t i = 0; i < endings.size(); ++i) {
    auto client = take();
    wait(client->group("alt.binaries.slow"));
    ASSERT_TRUE(wait(client->startOverview(1, 20'000, false)));
    ASSERT_TRUE(wait(client->nextBatch(1, 1 << 20)));
    cut.push_back(client);
  }
  const auto idle = take();
  ASSERT_TRUE(idle->isUsable());
  pool->closeWithoutDraining();
  for (std::size_t i = 0; i < endings.size(); ++i) {
    endings[i].second(*cut[i]);
    EXPECT_TRUE(eventually([&] { return !cut[i]->isUsable(); })) << endings[i].first;
    EXPECT_FALSE(wait(cut[i]->drain(3600))) << endings[i].first << ": nothing is read after it";
    wait(pool->release(cut[i]));
  }
  // An idle connection still says QUIT on its way out.
  wait(idle->quit());
  EXPECT_FALSE(idle->isUsable());
  EXPECT_TRUE(eventually([&] {
    const auto log = server.commandLog();
    return std::count(log.begin(), log.end(), "QUIT") == 1;
  }));
  wait(pool->release(idle));
  EXPECT_EQ(state().inUse, 0);
  EXPECT_EQ(state().idle, 0);
}

}  // namespace
}  // namespace plimsa
