// The silence watch both header fetchers run beside a window ask, on its own: the deadline
// counts from the last received byte, a steady trickle is never silence, and a cancelled
// watch ends quietly. Everything runs on one io_context on the test thread and a manual
// clock, so each look of the watch happens at a known time.
#include "core/refresh/WindowHandoff.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace plimsa {
namespace {

class SilenceWatchTest : public ::testing::Test {
 protected:
  // Starts a watch of `deadline` seconds and lets it reach its first sleep.
  void watch(double deadline) {
    asio::co_spawn(
        context,
        [this, deadline]() -> Task<void> { outcome = co_await watchSilence(received, deadline, clock, stop.token()); },
        asio::detached);
    settle();
  }
  // Runs whatever is ready, the watch's next look included.
  void settle() {
    context.restart();
    context.poll();
  }
  // Moves the clock on in steps of the watch's interval; stops early once it has decided.
  void pass(double seconds, double step) {
    for (double done = 0; done + 1e-9 < seconds && !outcome; done += step) {
      clock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(step)));
      settle();
    }
  }
  double now() const { return std::chrono::duration<double>(clock->now() - start).count(); }

  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  const Clock::TimePoint start = clock->now();
  std::shared_ptr<ByteTally> received = std::make_shared<ByteTally>();
  CancelSource stop;
  std::optional<bool> outcome;
};

TEST_F(SilenceWatchTest, SilenceIsCountedFromTheLastByte) {
  watch(4);  // looks every 0.5 s
  pass(3.5, 0.5);
  EXPECT_FALSE(outcome) << "not silent before the deadline";
  received->add(10);  // seen at the look at 4 s
  pass(3.5, 0.5);      // 7 s after the ask, 3 s after the byte was seen
  EXPECT_FALSE(outcome);
  pass(2, 0.5);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_DOUBLE_EQ(now(), 8.0);
}

TEST_F(SilenceWatchTest, ATrickleIsNeverSilence) {
  watch(1);  // looks every 0.125 s
  for (int i = 0; i < 200; ++i) {
    received->add(1);
    pass(0.875, 0.125);
  }
  EXPECT_FALSE(outcome) << "a byte every 0.875 s keeps a 1 s deadline off";
  pass(1, 0.125);
  EXPECT_EQ(outcome, std::optional<bool>(true));
}

TEST_F(SilenceWatchTest, ACancelledWatchEndsWithoutSilence) {
  watch(4);
  pass(2, 0.5);
  stop.cancel();
  settle();
  EXPECT_EQ(outcome, std::optional<bool>(false));
  EXPECT_EQ(clock->sleepers(), 0u);
}

}  // namespace
}  // namespace plimsa
