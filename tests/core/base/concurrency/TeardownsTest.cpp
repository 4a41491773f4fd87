// Teardowns at exit: the wait for the teardowns under way ends when they have, and a teardown
// that never ends holds it for the bound on the clock, and no longer; the threads of those
// that ended are joined, the others let go, as the exit tells. The clock is a manual one, so
// the bound passes at once.
#include "core/base/concurrency/Teardowns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace plimsa {
namespace {

constexpr auto kBound = std::chrono::seconds(5);
constexpr auto kLimit = std::chrono::seconds(30);

struct TeardownCase {
  const char* what;
  // Whether the teardown ends once the wait has begun; else it never ends while the test
  // looks.
  bool teardownEnds;
};

TEST(Teardowns, TheWaitAtExitEndsWithTheTeardownsOrAfterTheBoundOnTheClock) {
  const std::vector<TeardownCase> cases = {
      {"a teardown that ends while the exit waits", true},
      {"a teardown that never ends", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto clock = std::make_shared<ManualClock>();
    auto teardowns = std::make_unique<Teardowns>(kBound, clock);
    std::vector<bool> joined;  // written by the exit, read once it has ended
    teardowns->atExitThread = [&joined](bool j) { joined.push_back(j); };
    std::promise<void> letGo;
    const auto released = letGo.get_future().share();
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    teardowns->start([released, ended] {
      released.wait();
      ended->store(true);
    });
    EXPECT_EQ(teardowns->running(), 1);

    // The exit's wait, on a thread of its own as the process's last thread waits.
    const auto waited = std::make_shared<std::atomic<bool>>(false);
    std::thread exiting([&teardowns, waited] {
      teardowns.reset();
      waited->store(true);
    });
    EXPECT_TRUE(clock->waitForSleepers(1, kLimit)) << "the exit waits on the clock";
    if (c.teardownEnds) {
      letGo.set_value();
      EXPECT_TRUE(test::eventually([&] { return waited->load(); }, kLimit)) << "the wait ended with the teardown";
      EXPECT_EQ(clock->sleepers(), 0u) << "the bound's timer went with the wait";
    } else {
      // Short of the bound the timer still sleeps, and the wait cannot have ended.
      clock->advance(kBound - std::chrono::milliseconds(1));
      EXPECT_EQ(clock->sleepers(), 1u);
      EXPECT_FALSE(waited->load());
      clock->advance(std::chrono::milliseconds(1));
      EXPECT_TRUE(test::eventually([&] { return waited->load(); }, kLimit)) << "the wait ended at the bound";
      EXPECT_FALSE(ended->load()) << "the teardown still runs";
      // Let go after the wait is gone, the teardown ends touching nothing of it.
      letGo.set_value();
    }
    exiting.join();
    EXPECT_EQ(joined, std::vector<bool>{c.teardownEnds}) << "a thread that ended is joined, one that outlasts the bound let go";
    EXPECT_TRUE(test::eventually([&] { return ended->load(); }, kLimit));
  }
}

TEST(Teardowns, WithNoTeardownUnderWayTheExitDoesNotWait) {
  const auto clock = std::make_shared<ManualClock>();
  {
    Teardowns teardowns(kBound, clock);
    std::promise<void> done;
    teardowns.start([&done] { done.set_value(); });
    done.get_future().wait();
    ASSERT_TRUE(test::eventually([&] { return teardowns.running() == 0; }, kLimit));
  }
  EXPECT_EQ(clock->sleepers(), 0u) << "nothing waited on the clock";
}

// Set by a thread-local's destructor on a teardown's thread, as the thread ends.
std::atomic<bool> threadLocalGone{false};

struct Marker {
  bool touched = false;
  ~Marker() {
    if (touched) threadLocalGone.store(true);
  }
};

TEST(Teardowns, TheExitWaitsForTheThreadsOfTheTeardownsToEnd) {
  // The process must not end while a teardown's thread is still running its thread-locals'
  // destructors: their records would be half freed under the leak check at exit.
  const auto clock = std::make_shared<ManualClock>();
  threadLocalGone.store(false);
  auto teardowns = std::make_unique<Teardowns>(kBound, clock);
  // Told by the exit itself: a thread let go might still end before the exit does, so the
  // mark alone would pass by luck.
  std::vector<bool> joined;
  teardowns->atExitThread = [&joined](bool j) { joined.push_back(j); };
  teardowns->start([] {
    thread_local Marker marker;
    marker.touched = true;
  });
  teardowns.reset();
  EXPECT_EQ(joined, std::vector<bool>{true}) << "the teardown's thread was joined";
  EXPECT_TRUE(threadLocalGone.load()) << "the teardown's thread had ended";
}

}  // namespace
}  // namespace plimsa
