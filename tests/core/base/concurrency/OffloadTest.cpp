/*
 * Checks that Offload::run takes a blocking function to another thread and brings its result or
 * its exception back to the awaiting coroutine. Cancelling the token changes what the work reads
 * through isCancelled(), but the work itself decides whether to stop, and what it returns still
 * reaches the caller.
 */
#include "core/base/concurrency/Offload.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace plimsa {
namespace {

TEST(Offload, WorkThatIgnoresCancellationStillGivesItsFullResult) {
  asio::io_context context;
  CancelSource cancel;
  // The work goes on after cancelling until the caller's side has seen the cancellation
  // and had many turns to (wrongly) give up on the work.
  std::latch callerHadItsTurns(1);
  OneShot<void> cancelSeen;
  auto seen = cancel.token().onCancel([cancelSeen] { cancelSeen.settle(); });
  asio::co_spawn(context, [&]() -> Task<void> {
    co_await cancelSeen.wait();
    for (int i = 0; i < 100; ++i) co_await asio::post(context, asio::use_awaitable);
    callerHadItsTurns.count_down();
  }, asio::detached);
  const int result = test::runTask(context, [&]() -> Task<int> {
    co_return co_await Offload::run([&](const Offload::CancelCheck& isCancelled) {
      cancel.cancel();
      // Holds the worker until the coroutine above has had 100 turns on `context`. The thread
      // inside runTask drives that coroutine, so work running on that same thread would wait here
      // for ever.
      callerHadItsTurns.wait();
      // 42 needs a check that reads cancelled; a cancellation that did not get through would give
      // 0.
      return isCancelled() ? 41 + 1 : 0;
    }, cancel.token());
  }());
  EXPECT_EQ(result, 42);
}

TEST(Offload, WorkThatPollsSeesCancellationAndItsAnswerComesBack) {
  CancelSource cancel;
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  const std::string result = test::runTask([&]() -> Task<std::string> {
    co_return co_await Offload::run([&](const Offload::CancelCheck& isCancelled) {
      worker = std::this_thread::get_id();
      cancel.cancel();
      return isCancelled() ? std::string("stopped early") : std::string("ran through");
    }, cancel.token());
  }());
  EXPECT_EQ(result, "stopped early");
  EXPECT_NE(worker, caller);
}

TEST(Offload, MoveOnlyResultComesBack) {
  auto owned = std::make_unique<std::string>("kept");
  // Without mutable the captured pointer would be const, and a const unique_ptr cannot be moved
  // out.
  const auto result = test::runTask(Offload::run([owned = std::move(owned)](const Offload::CancelCheck&) mutable {
    return std::move(owned);
  }));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "kept");
}

TEST(Offload, ErrorReachesTheCallerUnchanged) {
  try {
    test::runTask(Offload::run([](const Offload::CancelCheck&) { throw Error("The folder could not be moved."); }));
    FAIL();
  } catch (const Error& e) {
    // Comparing the text as well as the type shows that the message was not wrapped or replaced on
    // its way between threads.
    EXPECT_STREQ(e.what(), "The folder could not be moved.");
  }
}

}  // namespace
}  // namespace plimsa
