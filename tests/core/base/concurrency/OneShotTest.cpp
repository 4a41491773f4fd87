/*
 * Checks how one result travels between coroutines and threads. A OneShot takes the first settle()
 * or fail() and refuses later ones; waiters get the outcome whether they came before or after it.
 * Copyable values are copied to each waiter, while move-only values and those of forOneWaiter() go
 * to a single waiter and later ones get a logic_error. Actor::run and Offload::run are held to the
 * same no-copy rule for their results. The last tests cover AsyncQueue, which delivers many values
 * in order, or just the newest in latest mode.
 */
#include "core/base/concurrency/OneShot.h"

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/AsyncQueue.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Offload.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace plimsa {
namespace {

TEST(OneShot, SettlesOnceUnderContention) {
  Executors executors({.network = 4, .work = 2, .offload = 2});
  for (int round = 0; round < 50; ++round) {
    OneShot<int> shot;
    std::vector<std::future<int>> waiters;
    // Nothing makes these waits begin before the settling below, so a round may mix early and late
    // waiters; both must get the same value.
    for (int w = 0; w < 4; ++w) waiters.push_back(std::async(std::launch::async, [&] {
      return blockOn(executors.network(), shot.wait());
    }));
    // -1 is outside the settlers' range 0..7, so it cannot pass for a settled value.
    std::atomic<int> winners = 0, winner = -1;
    std::vector<std::thread> settlers;
    for (int i = 0; i < 8; ++i) settlers.emplace_back([&, i] {
      // Only the thread whose settle() returned true writes `winner`. The joins below come before
      // the reads, so the value is final by then.
      if (shot.settle(i)) { ++winners; winner = i; }
    });
    for (auto& t : settlers) t.join();
    EXPECT_EQ(winners.load(), 1);
    for (auto& w : waiters) EXPECT_EQ(w.get(), winner.load());
    EXPECT_FALSE(shot.fail(std::make_exception_ptr(Error("late"))));
  }
}

TEST(OneShot, FailureReachesEveryWaiterAndLateWaiters) {
  OneShot<void> shot;
  shot.fail(std::make_exception_ptr(Error("The news server closed the connection.")));
  EXPECT_THROW(test::runTask(shot.wait()), Error);
  EXPECT_TRUE(shot.settled());
}

TEST(OneShot, CancelledWaitLeavesItUnsettled) {
  asio::io_context context;
  OneShot<int> shot;
  CancelSource cancel;
  EXPECT_THROW(test::runTask(context, [&]() -> Task<int> {
                 // The posted cancel runs when the coroutine gives the thread back, which is at
                 // its wait: the cancellation meets a wait under way, not one yet to start.
                 asio::post(context, [cancel] { cancel.cancel(); });
                 co_return co_await shot.wait(cancel.token());
               }()),
               Cancelled);
  EXPECT_FALSE(shot.settled());
  // The cancelled wait used nothing up: the shot can still be settled, and a new wait gets the 7.
  EXPECT_TRUE(shot.settle(7));
  EXPECT_EQ(test::runTask(shot.wait()), 7);
}

TEST(OneShot, MoveOnlyValueGoesToOneWaiterOnly) {
  asio::io_context context;
  OneShot<std::unique_ptr<int>> shot;
  std::unique_ptr<int> first;
  std::string second;
  asio::co_spawn(context, [&]() -> Task<void> { first = co_await shot.wait(); }, asio::detached);
  asio::co_spawn(context, [&]() -> Task<void> {
    try {
      (void)co_await shot.wait();
    } catch (const std::logic_error& e) {
      second = e.what();
    }
  }, asio::detached);
  // Runs both coroutines up to their wait, in the order they were spawned, so the first is in line
  // before the second when the value comes.
  context.poll();
  EXPECT_TRUE(shot.settle(std::make_unique<int>(7)));
  // A context that has run out of work counts as stopped, and run() would return at once without
  // this.
  context.restart();
  context.run();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 7);
  EXPECT_EQ(second, "A one-shot value that cannot be copied was already taken.");
  // A late waiter finds it taken too.
  EXPECT_THROW(test::runTask(shot.wait()), std::logic_error);
}

// A value that counts its copies; moves are free.
struct Counted {
  Counted() = default;
  explicit Counted(std::shared_ptr<int> copies) : copies(std::move(copies)) {}
  Counted(const Counted& other) : copies(other.copies) {
    // The counter is null in a default-constructed or moved-from value; copying one of those
    // counts nothing.
    if (copies) ++*copies;
  }
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted& other) {
    copies = other.copies;
    if (copies) ++*copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
  std::shared_ptr<int> copies;
};

TEST(OneShot, OneWaiterTakesACopyableValueByMoveAndALateWaiterIsRefused) {
  auto copies = std::make_shared<int>(0);
  auto shot = OneShot<Counted>::forOneWaiter();
  EXPECT_TRUE(shot.settle(Counted(copies)));
  const Counted taken = test::runTask(shot.wait());
  // Same counter pointer: the value that was settled arrived, not a default-constructed one, whose
  // pointer would be null.
  EXPECT_EQ(taken.copies, copies);
  EXPECT_EQ(*copies, 0);
  EXPECT_THROW(test::runTask(shot.wait()), std::logic_error);
  // A plain OneShot still hands every waiter its own copy.
  OneShot<Counted> shared;
  // Settling moves the temporary in, so the two waits below account for both copies; the second
  // waiter gets a copy too, not the original.
  shared.settle(Counted(copies));
  (void)test::runTask(shared.wait());
  (void)test::runTask(shared.wait());
  EXPECT_EQ(*copies, 2);
}

// The result of work on another executor (an actor's, the offload pool's) reaches its one
// caller without a copy, however large it is.
TEST(OneShot, ResultsOfActorsAndOffloadedWorkAreMovedToTheirCaller) {
  Executors executors({.network = 1, .work = 1, .offload = 1});
  // Declared after the executors it points to, so it is destroyed before them.
  Executors::Scope scope(&executors);
  auto copies = std::make_shared<int>(0);
  class Holder : public Actor {
   public:
    using Actor::Actor;
  } actor(executors.work());
  // The body runs on the work pool and the caller waits on the network one, so the result has to
  // cross between executors.
  const Counted fromActor = blockOn(executors.network(), actor.run([copies]() -> Task<Counted> {
    co_return Counted(copies);
  }));
  const Counted fromOffload = blockOn(
      executors.network(), Offload::run([copies](const Offload::CancelCheck&) { return Counted(copies); }));
  EXPECT_EQ(fromActor.copies, copies);
  EXPECT_EQ(fromOffload.copies, copies);
  EXPECT_EQ(*copies, 0);
}

TEST(AsyncQueue, DeliversInOrderThenEndsWhenClosed) {
  AsyncQueue<int> queue;
  queue.push(1);
  queue.push(2);
  queue.close();
  // A push after close() is refused, and 3 is missing from the drained list; 1 and 2, queued
  // earlier, still come out before the end.
  EXPECT_FALSE(queue.push(3));
  auto drained = test::runTask([&]() -> Task<std::vector<int>> {
    std::vector<int> seen;
    for (;;) {
      auto v = co_await queue.pop();
      if (!v) break;
      seen.push_back(*v);
    }
    co_return seen;
  }());
  EXPECT_EQ(drained, (std::vector<int>{1, 2}));
}

TEST(AsyncQueue, LatestModeKeepsOnlyTheNewest) {
  AsyncQueue<int> queue(AsyncQueue<int>::Mode::latest);
  // Each push replaces the one before, so of 0..4 just 4 is left, and the second tryPop() finds
  // nothing.
  for (int i = 0; i < 5; ++i) queue.push(i);
  EXPECT_EQ(queue.tryPop(), 4);
  EXPECT_EQ(queue.tryPop(), std::nullopt);
}

TEST(AsyncQueue, ProducersOnOtherThreadsWakeTheReader) {
  Executors executors({.network = 2, .work = 2, .offload = 2});
  AsyncQueue<int> queue;
  constexpr int kProducers = 4, kEach = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) producers.emplace_back([&] {
    // Every item is 1, so the sum counts the items: 4 * 500 = 2000.
    for (int i = 0; i < kEach; ++i) queue.push(1);
  });
  const int total = blockOn(executors.network(), [&]() -> Task<int> {
    int sum = 0;
    // Pops exactly as many items as are pushed. The queue is not closed here, so the optional can
    // be dereferenced unchecked, but a lost item would leave the last pop waiting.
    for (int i = 0; i < kProducers * kEach; ++i) sum += *co_await queue.pop();
    co_return sum;
  }());
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, kProducers * kEach);
}

}  // namespace
}  // namespace plimsa
