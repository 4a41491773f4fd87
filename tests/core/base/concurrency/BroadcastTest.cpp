/*
 * Checks what a Broadcast's subscribers receive in its two modes: a latest reader skips to the
 * newest value, while an every reader gets each value published after it subscribed. The tests
 * publish first and read afterwards, so they show what a subscription has kept rather than how a
 * waiting reader is woken. drain() leaves its loop only at the empty optional that marks the end
 * of a stream, so a feed must be finished before it is drained.
 */
#include "core/base/concurrency/Broadcast.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <thread>

namespace plimsa {
namespace {

std::vector<int> drain(Broadcast<int>::Subscription& sub) {
  return test::runTask([&sub]() -> Task<std::vector<int>> {
    std::vector<int> seen;
    for (;;) {
      auto v = co_await sub.next();
      if (!v) break;
      seen.push_back(*v);
    }
    co_return seen;
  }());
}

TEST(Broadcast, LatestReaderSeesCurrentValueThenOnlyTheNewest) {
  Broadcast<int> feed;
  feed.publish(1);
  auto latest = feed.subscribe(Broadcast<int>::Mode::latest);
  // Subscribed after 1 went out, so this reader starts at 2. The latest reader above held 1, which
  // 2 and then 3 replaced.
  auto every = feed.subscribe(Broadcast<int>::Mode::every);
  feed.publish(2);
  feed.publish(3);
  feed.finish();
  EXPECT_EQ(drain(latest), (std::vector<int>{3}));
  EXPECT_EQ(drain(every), (std::vector<int>{2, 3}));
}

TEST(Broadcast, LatestSubscriptionStartsWithTheCurrentValue) {
  Broadcast<int> feed;
  auto early = feed.subscribe(Broadcast<int>::Mode::latest);
  feed.publish(1);
  feed.publish(2);
  auto late = feed.subscribe(Broadcast<int>::Mode::latest);
  EXPECT_EQ(test::runTask(late.next()), 2);
  EXPECT_EQ(test::runTask(early.next()), 2);
  feed.publish(3);
  EXPECT_EQ(test::runTask(late.next()), 3);
  EXPECT_EQ(feed.current(), 3);
}

TEST(Broadcast, DroppedSubscriptionEndsItsStream) {
  Broadcast<int> feed;
  auto sub = feed.subscribe(Broadcast<int>::Mode::every);
  sub.cancel();
  feed.publish(5);
  EXPECT_EQ(test::runTask(sub.next()), std::nullopt);
}

// Two publishers race: every reader sees the values in one order, and a latest reader
// ends on the value the feed holds last.
TEST(Broadcast, RacingPublishersLeaveEveryReaderOnTheFeedsLastValue) {
  constexpr int kEach = 2000;
  for (int round = 0; round < 5; ++round) {
    Broadcast<int> feed;
    auto latest = feed.subscribe(Broadcast<int>::Mode::latest);
    auto everyA = feed.subscribe(Broadcast<int>::Mode::every);
    auto everyB = feed.subscribe(Broadcast<int>::Mode::every);
    std::vector<std::thread> publishers;
    for (int p = 0; p < 2; ++p) {
      publishers.emplace_back([&feed, p] {
        // The publishers send 0..1999 and 2000..3999: no value occurs twice, so comparing two
        // readers' lists shows any difference in order.
        for (int i = 0; i < kEach; ++i) feed.publish(p * kEach + i);
      });
    }
    for (auto& t : publishers) t.join();
    // Read after the joins, when no publish can change it any more.
    const auto last = feed.current();
    feed.finish();
    const auto latestSeen = drain(latest);
    const auto seenA = drain(everyA);
    ASSERT_FALSE(latestSeen.empty());
    EXPECT_EQ(latestSeen.back(), last);
    EXPECT_EQ(seenA.size(), 2u * kEach);
    EXPECT_EQ(seenA.back(), last);
    EXPECT_EQ(drain(everyB), seenA);
  }
}

}  // namespace
}  // namespace plimsa
