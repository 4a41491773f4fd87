/*
 * Runs withTaskGroup through the ways a group can finish: results taken one by one, a child's
 * error, a cancelled parent, a throwing body and no children at all. The body given to
 * withTaskGroup spawns children, which each receive a CancelToken, and collects them with next()
 * or waitAll(); a failure there travels through withTaskGroup to the caller. Tests on a
 * ManualClock must wait until the children are asleep before they advance it. The parameterised
 * test uses real threads instead, and checks the caller's state as soon as the scope has returned.
 */
#include "core/base/concurrency/TaskGroup.h"

#include "core/base/concurrency/BlockOn.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"
#include "support/RunTask.h"

#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

namespace plimsa {
namespace {

// Lets the other coroutines of this executor run until `done` holds (a single-threaded
// context makes this exact: each round runs what is ready).
template <class Done>
Task<void> yieldUntil(Done done) {
  const auto executor = co_await asio::this_coro::executor;
  // Posting to its own executor puts this coroutine behind the handlers already queued, so they
  // run before `done` is asked again. The 10000 rounds keep a condition that never comes true from
  // hanging the test.
  for (int i = 0; i < 10000 && !done(); ++i) co_await asio::post(executor, asio::use_awaitable);
  if (!done()) throw std::runtime_error("yieldUntil: the condition never held");
}

// Five children sleep: three for 1h that pass their cancellation on, one that fails at 5min, and
// one for 1h that answers cancellation with an error of its own. Advancing by 5min makes only the
// second kind due, so its error is what cancels the other four.
TEST(TaskGroup, FirstErrorWinsAndTheRestAreCancelled) {
  asio::io_context context;
  auto clock = std::make_shared<ManualClock>();
  std::atomic<int> cancelledChildren = 0;
  std::string caught;
  test::runTask(context, [&]() -> Task<void> {
    co_await withTaskGroup(context.get_executor(), {}, [&](TaskGroup<>& group) -> Task<void> {
      for (int i = 0; i < 3; ++i) {
        group.spawn([&](CancelToken token) -> Task<void> {
          try {
            co_await clock->sleepFor(1h, token);
          } catch (const Cancelled&) {
            ++cancelledChildren;
            // Rethrown so that the child ends as cancelled and does not bring an error to compete
            // with the first.
            throw;
          }
        });
      }
      group.spawn([&](CancelToken token) -> Task<void> {
        co_await clock->sleepFor(5min, token);
        throw Error("The first failure.");
      });
      // Fails only because it is cancelled: its error comes after the first and loses.
      group.spawn([&](CancelToken token) -> Task<void> {
        try {
          co_await clock->sleepFor(1h, token);
        } catch (const Cancelled&) {
        }
        throw Error("A later failure.");
      });
      // The sleepers are 3 + 1 + 1 = 5. The clock may move only once they are all asleep, as a
      // sleep begun after the advance would not be due with it.
      co_await yieldUntil([&] { return clock->sleepers() == 5; });
      clock->advance(5min);
      try {
        co_await group.waitAll();
      } catch (const Error& e) {
        caught = e.what();
      }
      // waitAll() has thrown by now, yet it leaves no child running: the cancelled ones were
      // waited for as well.
      EXPECT_EQ(group.pending(), 0u);
    });
  }());
  EXPECT_EQ(caught, "The first failure.");
  EXPECT_EQ(cancelledChildren.load(), 3);
}

// Spawned as 30, 10, 20 and advanced 10 minutes a step, the children end as 10, 20, 30, so the
// results follow the order of ending and not that of spawning.
TEST(TaskGroup, NextGivesResultsAsChildrenEnd) {
  auto clock = std::make_shared<ManualClock>();
  auto order = test::runTask([clock]() -> Task<std::vector<int>> {
    co_return co_await withTaskGroup<int>(
        co_await asio::this_coro::executor, {}, [clock](TaskGroup<int>& group) -> Task<std::vector<int>> {
          for (int minutes : {30, 10, 20}) {
            // `minutes` is captured by value because the child runs on after this turn of the loop
            // is over.
            group.spawn([clock, minutes](CancelToken token) -> Task<int> {
              co_await clock->sleepFor(std::chrono::minutes(minutes), token);
              co_return minutes;
            });
          }
          co_await yieldUntil([&] { return clock->sleepers() == 3; });
          std::vector<int> seen;
          for (int step = 0; step < 3; ++step) {
            clock->advance(10min);
            auto value = co_await group.next();
            if (value) seen.push_back(*value);
          }
          // With three results taken and no child left, next() gives an empty optional instead of
          // waiting.
          EXPECT_EQ(co_await group.next(), std::nullopt);
          co_return seen;
        });
  }());
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
}

TEST(TaskGroup, ParentCancellationReachesChildren) {
  asio::io_context context;
  CancelSource parent;
  EXPECT_THROW(test::runTask(context, [&]() -> Task<void> {
                 co_await withTaskGroup(context.get_executor(), parent.token(), [&](TaskGroup<>& group) -> Task<void> {
                   // This sleep takes no manual clock, so cancellation is what lets the test end
                   // soon.
                   group.spawn([](CancelToken token) -> Task<void> { co_await sleepFor(1h, token); });
                   // Posted rather than called, so that on this single-threaded context the cancel
                   // runs once the body is suspended in waitAll(). The copy of `parent` reaches
                   // the same token that the group was given.
                   asio::post(context, [parent] { parent.cancel(); });
                   co_await group.waitAll();
                 });
               }()),
               Cancelled);
}

TEST(TaskGroup, NextPassesAChildsErrorOn) {
  asio::io_context context;
  // Never settled, so the child waiting on it can end only through its token.
  OneShot<void> never;
  bool otherCancelled = false;
  std::string caught;
  test::runTask(context, [&]() -> Task<void> {
    try {
      co_await withTaskGroup<int>(context.get_executor(), {}, [&](TaskGroup<int>& group) -> Task<void> {
        group.spawn([&](CancelToken token) -> Task<int> {
          try {
            co_await never.wait(token);
          } catch (const Cancelled&) {
            otherCancelled = true;
            throw;
          }
          co_return 1;
        });
        group.spawn([](CancelToken) -> Task<int> {
          throw Error("The news server closed the connection.");
          // Never reached, but the co_return makes this lambda a coroutine, so the throw happens
          // when the task runs and not in the call that creates it.
          co_return 2;
        });
        (void)co_await group.next();
        ADD_FAILURE() << "next() gave a value instead of the child's error";
      });
    } catch (const Error& e) {
      caught = e.what();
    }
  }());
  EXPECT_EQ(caught, "The news server closed the connection.");
  EXPECT_TRUE(otherCancelled);
}

// Every way out of the scope: the children still running are cancelled, and each of them
// (with everything it captured) has ended before withTaskGroup returns. The children run on
// other threads and, once cancelled, still write into the caller's state after a few
// hops, which is a use after free (ASan) or a wrong count if the scope let them run on.
enum class Exit { afterFirstValue, bodyThrows, nextRethrows, waitAllRethrows };

struct ExitCase {
  const char* name;
  Exit exit;
  const char* error;  // what the caller sees, nullptr for a value
};

class TaskGroupExit : public testing::TestWithParam<ExitCase> {};

TEST_P(TaskGroupExit, CancelsAndAwaitsEveryChild) {
  constexpr int kSleepers = 6;
  struct CallerState {
    // Guards `notes`, which children on several threads append to; `released` is atomic because
    // destructors count without the lock.
    std::mutex mutex;
    std::vector<std::string> notes;
    std::atomic<int> released = 0;  // captures destroyed
  };
  // Counts the end of a child's captures once, however often the closure is moved: a move leaves
  // null behind, and a null state is not counted. Declaring the move constructor also rules out
  // copies, which would count twice.
  struct Witness {
    CallerState* state;
    explicit Witness(CallerState* s) : state(s) {}
    Witness(Witness&& other) noexcept : state(std::exchange(other.state, nullptr)) {}
    ~Witness() {
      if (state) ++state->released;
    }
  };

  Executors executors({.network = 4, .work = 2, .offload = 2});
  const auto exit = GetParam().exit;
  CallerState state;
  std::string outcome;
  // The caller runs on a strand while the group gets the plain network executor, so children can
  // run at the same time as the body.
  blockOn(asio::make_strand(executors.network()), [&]() -> Task<void> {
    try {
      const int value = co_await withTaskGroup<int>(executors.network(), {}, [&](TaskGroup<int>& group) -> Task<int> {
        for (int i = 0; i < kSleepers; ++i) {
          group.spawn([&state, witness = Witness(&state), i](CancelToken token) -> Task<int> {
            // A co_await is not allowed inside a catch handler, so the handler only sets this flag
            // and the hops come after it.
            bool cancelled = false;
            try {
              co_await sleepFor(1h, token);
            } catch (const Cancelled&) {
              cancelled = true;
            }
            if (!cancelled) co_return i;
            const auto executor = co_await asio::this_coro::executor;
            for (int hop = 0; hop < 20; ++hop) co_await asio::post(executor, asio::use_awaitable);
            // Locked after the last co_await, so the mutex is never held across a suspension,
            // where the coroutine could resume on another thread.
            std::lock_guard lock(state.mutex);
            state.notes.push_back("child " + std::to_string(i) + " cancelled");
            throw Cancelled();
          });
        }
        switch (exit) {
          case Exit::afterFirstValue:
            group.spawn([](CancelToken) -> Task<int> { co_return 42; });
            // The six others sleep for an hour, so the first result is the 42 just spawned, and
            // the optional holds a value.
            co_return *co_await group.next();
          case Exit::bodyThrows:
            throw Error("The body failed.");
          case Exit::nextRethrows:
            group.spawn([](CancelToken) -> Task<int> { throw Error("A child failed."); });
            co_return *co_await group.next();
          case Exit::waitAllRethrows:
            group.spawn([](CancelToken) -> Task<int> { throw Error("A child failed."); });
            co_await group.waitAll();
            // Reached only if waitAll() did not throw; the outcome "0" then matches no row.
            co_return 0;
        }
        co_return 0;
      });
      outcome = std::to_string(value);
    } catch (const Error& e) {
      outcome = e.what();
    }
    // Nothing of the group may still run or be held now.
    std::lock_guard lock(state.mutex);
    // Checked here, directly after the scope, because once blockOn has returned a late child might
    // have caught up and hidden an early return.
    EXPECT_EQ(state.notes.size(), static_cast<std::size_t>(kSleepers));
    EXPECT_EQ(state.released.load(), kSleepers);
  }());
  EXPECT_EQ(outcome, GetParam().error ? GetParam().error : "42");
}

INSTANTIATE_TEST_SUITE_P(Exits, TaskGroupExit,
                         testing::Values(ExitCase{"AfterFirstValue", Exit::afterFirstValue, nullptr},
                                         ExitCase{"BodyThrows", Exit::bodyThrows, "The body failed."},
                                         ExitCase{"NextRethrows", Exit::nextRethrows, "A child failed."},
                                         ExitCase{"WaitAllRethrows", Exit::waitAllRethrows, "A child failed."}),
                         [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Neither next() nor waitAll() may suspend for good when nothing was spawned; the body's 7 still
// comes through withTaskGroup.
TEST(TaskGroup, EmptyGroupGivesTheBodysValue) {
  const int value = test::runTask([]() -> Task<int> {
    co_return co_await withTaskGroup(co_await asio::this_coro::executor, {}, [](TaskGroup<>& group) -> Task<int> {
      EXPECT_FALSE(co_await group.next());
      co_await group.waitAll();
      co_return 7;
    });
  }());
  EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace plimsa
