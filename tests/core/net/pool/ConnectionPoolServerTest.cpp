// The pool against the built-in news server, both on one manual clock.
#include "core/net/pool/ConnectionPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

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

// Keeps an actor's strand busy from construction until release() (or destruction): work
// posted to the strand meanwhile waits, in the order it came, and none of it runs before.
class StrandHold {
 public:
  explicit StrandHold(const asio::any_io_executor& strand) {
    asio::post(strand, [held = std::move(held_), letGo = letGo_]() mutable {
      held.set_value();
      letGo.wait();
    });
    started_.wait();
  }
  ~StrandHold() { release(); }
  StrandHold(const StrandHold&) = delete;
  StrandHold& operator=(const StrandHold&) = delete;
  void release() {
    if (!released_) letGoPromise_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> held_;
  std::future<void> started_ = held_.get_future();
  std::promise<void> letGoPromise_;
  std::shared_future<void> letGo_ = letGoPromise_.get_future().share();
  bool released_ = false;
};

// The look before lending: the end has arrived but the watch has not told the pool yet. The
// client's strand is held while the borrower takes the connection and the server ends it, so
// the watch's word of the end queues behind the borrower's look and comes too late to count.
TEST_F(BuiltInServerPool, AConnectionFoundClosedWhenLentIsReplacedByAFreshOne) {
  makePool(loopback(2), settings());
  auto client = take();
  wait(pool->release(client));
  StrandHold hold(client->executor());
  auto next = borrow(Priority::normal);
  // Lent: the borrower's look waits on the held strand.
  ASSERT_TRUE(eventually([&] { return state().inUse == 1; }));
  server.dropOpenConnections();
  ASSERT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  hold.release();
  ASSERT_TRUE(ready(next));
  const auto fresh = next.get();
  EXPECT_NE(fresh.get(), client.get()) << "the closed connection was lent";
  EXPECT_EQ(wait(fresh->command("DATE")).code, 111);
  EXPECT_EQ(fresh->reopenCount(), 0);
  EXPECT_EQ(server.connectionCount(), 2);
  EXPECT_EQ(state().total, 1);
  EXPECT_EQ(stats().foundGone, 1);
  EXPECT_EQ(stats().reused, 0);
  wait(pool->release(fresh));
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
// the clock; once the pool shuts down it lets the rest go unpaced, so a connection read on
// would read it to its end at once, and one closed fails its read at once.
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
  // Each answer sleeps its pace on the clock; woken, it sends the rest unpaced.
  ASSERT_TRUE(clock->waitForSleepers(endings.size(), 30s));
  server.setOverviewRate(std::nullopt);
  clock->advance(1s);
  for (std::size_t i = 0; i < endings.size(); ++i) {
    endings[i].second(*cut[i]);
    EXPECT_FALSE(cut[i]->isUsable()) << endings[i].first;
    // Closed, not merely unusable: a read of the rest fails at once, where a connection left
    // open would read the rest the server now sends unpaced.
    auto rest = start(cut[i]->nextBatch(20'000, 1 << 30));
    ASSERT_TRUE(ready(rest)) << endings[i].first << ": the connection is still open";
    try {
      rest.get();
      ADD_FAILURE() << endings[i].first << ": the rest of the answer was read";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.kind(), DoorError::Kind::closed) << endings[i].first << ": " << e.what();
    }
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
