/*
 * Exercises TaskGroup with children that sleep for set times: how their results, their errors and
 * a cancellation travel between the children, the group and the coroutine awaiting it. Each child
 * gets a token from the group and must pass it to what it awaits, or a cancellation could not wake
 * it.
 */
#include "core/base/TaskGroup.h"

#include "core/base/Clock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace plimsa {
namespace {

TEST(TaskGroup, FirstErrorWinsAndTheRestAreCancelled) {
  asio::io_context context;
  std::atomic<int> cancelledChildren = 0;
  std::string caught;
  test::runTask(context, [&]() -> Task<void> {
    TaskGroup<> group(context.get_executor());
    for (int i = 0; i < 3; ++i) {
      group.spawn([&](CancelToken token) -> Task<void> {
        try {
          co_await sleepFor(1h, token);
        } catch (const Cancelled&) {
          // Counts only sleeps ended by cancellation; the rethrow lets the child still end as
          // cancelled in the group's eyes.
          ++cancelledChildren;
          throw;
        }
      });
    }
    group.spawn([](CancelToken token) -> Task<void> {
      co_await sleepFor(5ms, token);
      throw Error("The first failure.");
    });
    // The failure at 5 ms cancels the group, so this child is woken from its 50 ms sleep before it
    // reaches its own throw.
    group.spawn([](CancelToken token) -> Task<void> {
      co_await sleepFor(50ms, token);
      throw Error("A later failure.");
    });
    try {
      co_await group.waitAll();
    } catch (const Error& e) {
      caught = e.what();
    }
    // waitAll has thrown by now, yet no child is left running, which matters as the children refer
    // to locals of this test.
    EXPECT_EQ(group.pending(), 0u);
  }());
  EXPECT_EQ(caught, "The first failure.");
  EXPECT_EQ(cancelledChildren.load(), 3);
}

TEST(TaskGroup, NextGivesResultsAsChildrenEnd) {
  auto order = test::runTask([]() -> Task<std::vector<int>> {
    TaskGroup<int> group(co_await asio::this_coro::executor);
    for (int ms : {30, 10, 20}) {
      group.spawn([ms](CancelToken token) -> Task<int> {
        co_await sleepFor(std::chrono::milliseconds(ms), token);
        co_return ms;
      });
    }
    std::vector<int> seen;
    for (;;) {
      auto value = co_await group.next();
      // An empty value means that no child is left, and ends the loop.
      if (!value) break;
      seen.push_back(*value);
    }
    co_return seen;
  }());
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
}

TEST(TaskGroup, ParentCancellationReachesChildren) {
  asio::io_context context;
  CancelSource parent;
  EXPECT_THROW(test::runTask(context, [&]() -> Task<void> {
                 TaskGroup<> group(context.get_executor(), parent.token());
                 group.spawn([](CancelToken token) -> Task<void> { co_await sleepFor(1h, token); });
                 // Posted, since asio never runs a posted handler inside the call itself: the
                 // cancel is left to the context while this coroutine goes on to waitAll.
                 asio::post(context, [parent] { parent.cancel(); });
                 co_await group.waitAll();
               }()),
               Cancelled);
}

}  // namespace
}  // namespace plimsa
