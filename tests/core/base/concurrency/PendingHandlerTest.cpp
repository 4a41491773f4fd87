// Every primitive that parks a coroutine (OneShot, AsyncQueue, the manual clock, a feed,
// a cancelled wait) resumes it on the coroutine's own executor or strand, and never inline
// in the call that wakes it.
#include "core/base/concurrency/detail/PendingHandler.h"

#include "core/base/concurrency/AsyncQueue.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Broadcast.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"

#include <gtest/gtest.h>

#include <asio/strand.hpp>

#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace plimsa {
namespace {

// A test builds one of these and uses the part its row names. `subscription` is initialised from
// `feed`, so it must stay declared after it.
struct Parkings {
  OneShot<int> shot;
  AsyncQueue<int> queue;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Broadcast<int> feed;
  Broadcast<int>::Subscription subscription = feed.subscribe(Broadcast<int>::Mode::every);
  CancelSource cancel;
};

struct WakeCase {
  const char* name;
  std::function<Task<void>(Parkings&)> wait;
  std::function<void(Parkings&)> wake;
  // Whether the waiter has parked; where it cannot be seen, waking first is as good.
  std::function<bool(Parkings&)> parked = [](Parkings&) { return true; };
};

// The waits are coroutines without captures, so their frames depend on nothing but the Parkings
// reference, which must outlive them. The clock row is the one that can tell whether its waiter
// has parked.
const WakeCase kWakeCases[] = {
    {"OneShotSettled", [](Parkings& p) -> Task<void> { co_await p.shot.wait(); }, [](Parkings& p) { p.shot.settle(1); }},
    {"OneShotFailed",
     [](Parkings& p) -> Task<void> {
       // The failure is the expected wake, so it is swallowed here: if it escaped, the caller
       // would skip the line after its co_await and a waiter that did resume would look stuck.
       try {
         co_await p.shot.wait();
       } catch (const Error&) {
       }
     },
     [](Parkings& p) { p.shot.fail(std::make_exception_ptr(Error("The download failed."))); }},
    {"QueuePushed", [](Parkings& p) -> Task<void> { (void)co_await p.queue.pop(); }, [](Parkings& p) { p.queue.push(1); }},
    {"QueueClosed", [](Parkings& p) -> Task<void> { (void)co_await p.queue.pop(); }, [](Parkings& p) { p.queue.close(); }},
    {"ClockAdvanced", [](Parkings& p) -> Task<void> { co_await p.clock->sleepFor(1min); },
     [](Parkings& p) { p.clock->advance(1min); }, [](Parkings& p) { return p.clock->sleepers() == 1; }},
    {"FeedPublished", [](Parkings& p) -> Task<void> { (void)co_await p.subscription.next(); },
     [](Parkings& p) { p.feed.publish(1); }},
    {"WaitCancelled",
     [](Parkings& p) -> Task<void> {
       try {
         co_await p.shot.wait(p.cancel.token());
       } catch (const Cancelled&) {
       }
     },
     [](Parkings& p) { p.cancel.cancel(); }},
};

class WakeUp : public testing::TestWithParam<WakeCase> {};

// No other thread runs this context, so the waiter can move only inside poll(), or inside wake()
// if a primitive resumed it inline.
TEST_P(WakeUp, NeverRunsTheWaiterInsideTheWakingCall) {
  asio::io_context context;
  Parkings parkings;
  bool resumed = false;
  asio::co_spawn(context, [&]() -> Task<void> {
    co_await GetParam().wait(parkings);
    resumed = true;
  }, asio::detached);
  context.poll();
  ASSERT_FALSE(resumed);
  ASSERT_TRUE(GetParam().parked(parkings));
  GetParam().wake(parkings);
  EXPECT_FALSE(resumed);
  // A context that ran out of work is stopped, and poll() on a stopped one returns at once;
  // restart() clears that.
  context.restart();
  context.poll();
  EXPECT_TRUE(resumed);
}

TEST_P(WakeUp, ResumesOnTheWaitersStrandNotOnTheWakingThread) {
  Executors executors({.network = 4, .work = 2, .offload = 2});
  auto strand = asio::make_strand(executors.network());
  Parkings parkings;
  // Set just before the wait begins, so it says that the coroutine has started, not that it has
  // parked; `parked` adds that where it can be seen.
  std::atomic<bool> waiting = false;
  std::thread::id waker;
  std::thread wakingThread([&] {
    waker = std::this_thread::get_id();
    // A bounded wait for the waiter to park.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Past the deadline the wake is sent anyway, so this thread still ends and can be joined.
    while (!(waiting && GetParam().parked(parkings)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    GetParam().wake(parkings);
  });
  const auto [onStrand, resumedOn] = blockOn(strand, [&]() -> Task<std::pair<bool, std::thread::id>> {
    waiting = true;
    co_await GetParam().wait(parkings);
    // Both values are taken inside the coroutine after it resumes, since they describe the thread
    // running at that moment.
    co_return std::pair{strand.running_in_this_thread(), std::this_thread::get_id()};
  }());
  // `waker` is a plain variable written by the other thread; the join orders that write before the
  // read below.
  wakingThread.join();
  EXPECT_TRUE(onStrand);
  EXPECT_NE(resumedOn, waker);
}

INSTANTIATE_TEST_SUITE_P(Primitives, WakeUp, testing::ValuesIn(kWakeCases),
                         [](const testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimsa
