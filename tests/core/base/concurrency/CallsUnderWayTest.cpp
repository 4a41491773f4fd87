/*
 * Checks a count of running calls whose close() hands out a latch. A successful enter() yields an
 * object that counts as one call until it is destroyed. After close() no more are given out, and
 * the latch settles when the count reaches zero, or at once if it is zero already.
 */
#include "core/base/concurrency/CallsUnderWay.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace plimsa {
namespace {

TEST(CallsUnderWay, TheLatchSettlesWhenTheLastCallUnderWayLeavesAndNoneEntersAfterTheClose) {
  CallsUnderWay calls;
  {
    const auto none = calls.enter();
    ASSERT_TRUE(none);
  }
  EXPECT_EQ(calls.running(), 0);

  auto first = calls.enter();
  auto second = calls.enter();
  ASSERT_TRUE(first && second);
  const auto drained = calls.close();
  EXPECT_FALSE(calls.enter()) << "a call after the close is refused";
  EXPECT_FALSE(drained.settled());
  first.reset();
  EXPECT_FALSE(drained.settled()) << "one call is still under way";
  // The optional still holds the emptied call, so the reset() below destroys a moved-from object
  // while the count stays with `moved`.
  auto moved = std::move(*second);
  second.reset();
  EXPECT_FALSE(drained.settled()) << "a moved-from call leaves nothing";
  { const auto last = std::move(moved); }
  EXPECT_TRUE(drained.settled());
  EXPECT_EQ(calls.running(), 0);
}

TEST(CallsUnderWay, ClosedWithNoCallUnderWayTheLatchIsSettledAtOnce) {
  CallsUnderWay calls;
  EXPECT_TRUE(calls.close().settled());
  EXPECT_TRUE(calls.close().settled()) << "a second close finds it settled too";
}

TEST(CallsUnderWay, CallsLeavingOnManyThreadsWhileItClosesSettleTheLatchOnce) {
  for (int round = 0; round < 50; ++round) {
    CallsUnderWay calls;
    std::vector<std::optional<CallsUnderWay::Call>> held;
    for (int i = 0; i < 8; ++i) held.push_back(calls.enter());
    std::vector<std::thread> leavers;
    // The threads keep references into `held`, so it is filled completely first: a later push_back
    // could relocate its elements.
    for (auto& call : held) leavers.emplace_back([&call] { call.reset(); });
    const auto drained = calls.close();
    for (auto& t : leavers) t.join();
    EXPECT_TRUE(drained.settled());
    EXPECT_EQ(calls.running(), 0);
  }
}

}  // namespace
}  // namespace plimsa
