/*
 * Runs work through Offload and reads streams from Broadcast, in each case driving a coroutine to
 * its end with test::runTask. For Offload the tests fix what cancellation means: the work learns
 * of it by polling, and its own result or error is what the caller gets. For Broadcast they fix
 * what each kind of subscription still holds when its reader starts late.
 */
#include "core/base/Offload.h"

#include "core/base/Broadcast.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace plimsa {
namespace {

TEST(Offload, WorkThatIgnoresCancellationStillGivesItsFullResult) {
  asio::io_context context;
  CancelSource cancel;
  const int result = test::runTask(context, [&]() -> Task<int> {
    co_return co_await Offload::run([cancel](const Offload::CancelCheck&) {
      // The token is cancelled while the work is still running, and the sleep gives a caller that
      // stopped waiting at that moment time to show itself by not returning 42.
      cancel.cancel();
      std::this_thread::sleep_for(20ms);
      return 41 + 1;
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
      // Cancelling from inside the work puts it before the poll in every run, so the answer does
      // not hang on timing.
      cancel.cancel();
      return isCancelled() ? std::string("stopped early") : std::string("ran through");
    }, cancel.token());
  }());
  EXPECT_EQ(result, "stopped early");
  EXPECT_NE(worker, caller);
}

TEST(Offload, ErrorReachesTheCallerUnchanged) {
  try {
    test::runTask(Offload::run([](const Offload::CancelCheck&) { throw Error("The folder could not be moved."); }));
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The folder could not be moved.");
  }
}

TEST(Broadcast, LatestReaderSeesCurrentValueThenOnlyTheNewest) {
  Broadcast<int> feed;
  feed.publish(1);
  auto latest = feed.subscribe(Broadcast<int>::Mode::latest);
  auto every = feed.subscribe(Broadcast<int>::Mode::every);
  feed.publish(2);
  feed.publish(3);
  // The loop in drain leaves only on an empty value, which next gives once the finished feed has
  // nothing more for that reader.
  feed.finish();
  auto drain = [](Broadcast<int>::Subscription& sub) {
    return test::runTask([&sub]() -> Task<std::vector<int>> {
      std::vector<int> seen;
      for (;;) {
      auto v = co_await sub.next();
      if (!v) break;
      seen.push_back(*v);
    }
      co_return seen;
    }());
  };
  // The 1 came before both subscriptions, so the every reader lacks it; the latest reader first
  // reads after the 3, which has replaced what came before.
  EXPECT_EQ(drain(latest), (std::vector<int>{3}));
  EXPECT_EQ(drain(every), (std::vector<int>{2, 3}));
}

TEST(Broadcast, DroppedSubscriptionEndsItsStream) {
  Broadcast<int> feed;
  auto sub = feed.subscribe(Broadcast<int>::Mode::every);
  sub.cancel();
  feed.publish(5);
  EXPECT_EQ(test::runTask(sub.next()), std::nullopt);
}

}  // namespace
}  // namespace plimsa
