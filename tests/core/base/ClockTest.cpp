/*
 * Tests sleeping, cancelling and time limits of coroutines, plus the pinned wall clock. Most cases
 * replace real time by a ManualClock, so waits of minutes or hours pass as soon as the test
 * advances it. The order matters: drive the tasks until their sleepers are registered, advance the
 * clock or cancel, then drive the tasks again and look at the result. Results travel through
 * locals captured by reference, which must outlive the tasks.
 */
#include "core/base/Clock.h"

#include "core/base/concurrency/Timeout.h"
#include "core/base/WallClock.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace plimsa {
namespace {

// Drives `context` until `done` says so, for tests whose timing comes from a ManualClock.
template <class Done>
void runUntil(asio::io_context& context, Done done) {
  // Calls are wrapped in ASSERT_NO_FATAL_FAILURE because a fatal failure inside a helper ends only
  // the helper; the test would go on from a state it never reached.
  test::runUntil(context, done, "the sleepers to reach the state the test waits for");
}

TEST(Clock, CancellationReachesASleepingTask) {
  asio::io_context context;
  CancelSource cancel;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(test::runTask(context, [&]() -> Task<void> {
                 // Posting the cancellation instead of calling it lets the task reach its sleep
                 // first. The copied source shares its state with the original, whose token the
                 // sleep holds.
                 asio::post(context, [cancel] { cancel.cancel(); });
                 co_await sleepFor(1h, cancel.token());
               }()),
               Cancelled);
  // The bound lies far below the hour, so only the cancellation can have ended the sleep, yet it
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Clock, SystemSleepEnds) {
  const auto start = std::chrono::steady_clock::now();
  test::runTask(sleepFor(20ms));
  // Only the lower bound is checked, since a busy machine may wake the task later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Clock, ManualClockWakesSleepersOnlyWhenTheirTimeComes) {
  asio::io_context context;
  auto clock = std::make_shared<ManualClock>();
  std::vector<int> woke;
  for (int minutes : {10, 1, 5}) {
    // The captures live in the lambda, not in the coroutine's frame. co_spawn keeps its own copy
    // of the lambda until the coroutine ends, so they are still valid after the sleep.
    asio::co_spawn(context, [clock, minutes, &woke]() -> Task<void> {
      co_await clock->sleepFor(std::chrono::minutes(minutes));
      woke.push_back(minutes);
    }, asio::detached);
  }
  ASSERT_NO_FATAL_FAILURE(runUntil(context, [&] { return clock->sleepers() == 3; }));
  clock->advance(59s);
  // A stopped context runs nothing until it is restarted, and an empty `woke` would then prove
  // nothing.
  context.restart();
  context.poll();
  EXPECT_TRUE(woke.empty());
  // The clock now stands at exactly 5 minutes, which is enough for the sleeper of 5. The tasks
  // started as 10, 1, 5 but wake by due time, as 1, 5.
  clock->advance(4min + 1s);
  ASSERT_NO_FATAL_FAILURE(runUntil(context, [&] { return woke.size() == 2; }));
  EXPECT_EQ(woke, (std::vector<int>{1, 5}));
  EXPECT_EQ(clock->sleepers(), 1u);
  clock->advance(1h);
  ASSERT_NO_FATAL_FAILURE(runUntil(context, [&] { return woke.size() == 3; }));
}

TEST(Clock, CancelledManualSleeperLeavesTheClock) {
  asio::io_context context;
  auto clock = std::make_shared<ManualClock>();
  CancelSource cancel;
  bool cancelled = false;
  asio::co_spawn(context, [&]() -> Task<void> {
    try {
      co_await clock->sleepFor(1h, cancel.token());
    } catch (const Cancelled&) {
      cancelled = true;
    }
  }, asio::detached);
  // Without this wait the cancellation could come before the sleep has begun, and the test would
  // not cover a registered sleeper.
  ASSERT_NO_FATAL_FAILURE(runUntil(context, [&] { return clock->sleepers() == 1; }));
  cancel.cancel();
  ASSERT_NO_FATAL_FAILURE(runUntil(context, [&] { return cancelled; }));
  // The cancelled sleeper is taken out at once, although the clock never moved.
  EXPECT_EQ(clock->sleepers(), 0u);
}

// A test thread waits for sleepers that tasks on another thread add, without looking in a
// loop; a wait for more than ever come gives up with false.
TEST(Clock, WaitingForSleepersOfAnotherThread) {
  auto clock = std::make_shared<ManualClock>();
  // No sleepers are wanted, so the wait is met at once even with a limit of zero.
  EXPECT_TRUE(clock->waitForSleepers(0, 0ms));
  EXPECT_FALSE(clock->waitForSleepers(1, 0ms));
  // One thread is enough for both tasks, as a suspended coroutine does not occupy it.
  asio::thread_pool pool(1);
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(pool, [clock]() -> Task<void> { co_await clock->sleepFor(1h); }, asio::detached);
  EXPECT_TRUE(clock->waitForSleepers(2, test::kTaskLimit));
  EXPECT_FALSE(clock->waitForSleepers(3, 0ms));
  clock->advance(1h);
  // Joining waits for the tasks to finish, so the count is read after both have left. The clock
  // must be advanced first, or the join would wait for sleepers that nothing wakes.
  pool.join();
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(Clock, PinnedWallClockAnswersItsInstantUntilUnpinned) {
  const std::int64_t before = unixSeconds();
  EXPECT_FALSE(WallClock::pinned());
  // The pin is shared by everything that asks for the time. The checks up to unpin() are EXPECTs,
  // which do not leave the test, so a failed one cannot leave later tests with a pinned clock.
  WallClock::pin(1'781'260'200);
  EXPECT_TRUE(WallClock::pinned());
  EXPECT_EQ(unixSeconds(), 1'781'260'200);
  // Zero and dates before 1970 are instants too, not "no pin".
  for (const std::int64_t instant : {std::int64_t{0}, std::int64_t{-86'400}}) {
    WallClock::pin(instant);
    EXPECT_EQ(unixSeconds(), instant);
  }
  WallClock::unpin();
  EXPECT_FALSE(WallClock::pinned());
  const std::int64_t after = unixSeconds();
  // The last pin was -86400, so a pin still in force would fail here. The upper bound allows the
  // test a day.
  EXPECT_GE(after, before);
  EXPECT_LE(after, before + 86'400) << "the system's date again";
}

TEST(Timeout, TimeoutWinsTheRaceAndCancelsTheOperation) {
  asio::io_context context;
  auto clock = std::make_shared<ManualClock>();
  bool operationSawCancel = false, threw = false;
  asio::co_spawn(context, [&]() -> Task<void> {
    try {
      co_await withTimeout(30s, [&](CancelToken token) -> Task<int> {
        try {
          co_await clock->sleepFor(10min, token);
        } catch (const Cancelled&) {
          operationSawCancel = true;
          // Rethrowing matters: swallowing the cancellation would let the operation end normally
          // with the value 1.
          throw;
        }
        co_return 1;
      }, {}, clock);
    } catch (const TimedOut&) {
      threw = true;
    }
  }, asio::detached);
  // The two sleepers are the operation's 10 minutes and the limit's 30 seconds. Advancing before
  // both are registered would start one of them too late.
  ASSERT_NO_FATAL_FAILURE(runUntil(context, [&] { return clock->sleepers() == 2; }));
  clock->advance(30s);
  ASSERT_NO_FATAL_FAILURE(runUntil(context, [&] { return threw; }));
  // Checked as soon as TimedOut has arrived, so the operation must have been cancelled and unwound
  // before the caller hears of the timeout.
  EXPECT_TRUE(operationSawCancel);
}

TEST(Timeout, OperationThatEndsFirstGivesItsValue) {
  auto clock = std::make_shared<ManualClock>();
  const int value = test::runTask(withTimeout(30s, [](CancelToken) -> Task<int> { co_return 42; }, {}, clock));
  EXPECT_EQ(value, 42);
  // The clock never moves, so only the operation can end the race; the limit's own sleeper must
  // then be withdrawn.
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(Timeout, MoveOnlyValueComesBack) {
  auto clock = std::make_shared<ManualClock>();
  // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way to the
  // caller.
  const auto value = test::runTask(withTimeout(30s, [](CancelToken) -> Task<std::unique_ptr<int>> {
    co_return std::make_unique<int>(42);
  }, {}, clock));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
}

TEST(Timeout, CallerCancellationEndsTheOperation) {
  asio::io_context context;
  auto clock = std::make_shared<ManualClock>();
  CancelSource cancel;
  EXPECT_THROW(test::runTask(context, [&]() -> Task<void> {
                 asio::post(context, [cancel] { cancel.cancel(); });
                 // Neither the hour nor the two hours can pass on a clock that stands still, so
                 // the end comes from the caller's token and is reported as Cancelled, not as
                 // TimedOut.
                 co_await withTimeout(1h, [&](CancelToken token) -> Task<void> {
                   co_await clock->sleepFor(2h, token);
                 }, cancel.token(), clock);
               }()),
               Cancelled);
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(Timeout, OperationErrorPassesThrough) {
  EXPECT_THROW(test::runTask(withTimeout(1h, [](CancelToken) -> Task<void> {
                 throw Error("The news server has no group named nosuch.");
                 // Never reached, but it makes the lambda a coroutine, so the error is thrown when
                 // the task is awaited and not when the lambda is called.
                 co_return;
               })),
               Error);
}

// The pattern every socket of the core uses: a cancellation closes the socket on its own
// strand, and the pending read ends at once.
TEST(Cancel, CancellationReachesAPendingSocketRead) {
  asio::io_context context;
  auto strand = asio::make_strand(context);
  // Port 0 lets the system choose a free port, which local_endpoint() then tells the client.
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket server(context), client(strand);
  // Connecting before accepting works on one thread because the system completes the connection in
  // the listening queue.
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  CancelSource cancel;
  std::error_code readError;
  test::runTask(context, [&]() -> Task<void> {
    // Closing on the strand the socket belongs to keeps the close from running alongside the
    // socket's own handlers.
    auto registration = cancel.token().onCancel(strand, [&client] { client.close(); });
    asio::post(context, [cancel] { cancel.cancel(); });
    char byte;
    // The server never writes, so only the close can end this read. as_tuple hands the error back
    // as a value instead of throwing it.
    auto [error, n] = co_await asio::async_read(client, asio::buffer(&byte, 1),
                                                asio::experimental::as_tuple(asio::use_awaitable));
    readError = error;
  }());
  EXPECT_EQ(readError, asio::error::operation_aborted);
}

TEST(Cancel, ChildSourceFollowsItsParent) {
  CancelSource parent;
  CancelSource child(parent.token());
  CancelSource unrelated;
  int calls = 0;
  auto registration = child.token().onCancel([&] { ++calls; });
  parent.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_FALSE(unrelated.cancelled());
  // No context runs here, so the callback must have been called inside parent.cancel() itself, and
  // exactly once.
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(child.token().throwIfCancelled(), Cancelled);
  // A registration on an already cancelled token runs at once.
  auto late = child.token().onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace plimsa
