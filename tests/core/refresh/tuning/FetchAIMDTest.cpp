/*
 * Drives the controller with ticks that carry a measured rate and with connection errors, at
 * made-up times, so nothing waits. A tick raises the target one step, up to the ceiling, while the
 * rate grows by more than 5 %; two flat ticks settle it. The fourth error within a minute halves
 * the target and lowers the ceiling, which climbs back a step after ten quiet minutes. Event
 * tables run through play, which checks target and ceiling after every event; the other tests set
 * up their own controllers.
 */
#include "core/refresh/tuning/FetchAIMD.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {
namespace {

using namespace std::chrono_literals;

// An hour past the clock's epoch, further than the 60 s and 600 s windows reach back.
const Clock::TimePoint kStart = Clock::TimePoint(std::chrono::hours(1));

Clock::TimePoint at(double seconds) {
  return kStart + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

FetchAIMD standard(int most = 20, int step = 2, int start = 12) {
  return FetchAIMD(most, step, FetchAIMD::defaultGain, FetchAIMD::defaultBurst, FetchAIMD::defaultErrorWindow, start,
                   FetchAIMD::defaultReprobe, FetchAIMD::defaultQuiet);
}

// One event: a tick with a rate, or a connection error (a refusal, a dropped connection).
struct Event {
  double t;
  std::optional<double> rate;  // none: an error
  int target;                  // expected afterwards
  int ceiling;
  bool halved = false;         // for errors
};

Event tick(double t, double rate, int target, int ceiling = 20) { return {t, rate, target, ceiling, false}; }
Event error(double t, int target, int ceiling, bool halved = false) { return {t, std::nullopt, target, ceiling, halved}; }

// Takes the controller by value and feeds it the events in order. State carries over, so one wrong
// step can make later expectations fail too.
void play(FetchAIMD aimd, const std::vector<Event>& events, const std::string& name) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.rate) {
      aimd.tick(at(e.t), *e.rate);
    } else {
      EXPECT_EQ(aimd.noteError(at(e.t)), e.halved) << name << ", event " << i;
    }
    EXPECT_EQ(aimd.target, e.target) << name << ", event " << i;
    EXPECT_EQ(aimd.ceiling, e.ceiling) << name << ", event " << i;
  }
}

TEST(FetchAIMD, StartsAtTheAskedTargetWithinOneAndMost) {
  EXPECT_EQ(standard().target, 12);
  EXPECT_EQ(standard().ceiling, 20);
  EXPECT_EQ(standard(20, 2, 0).target, 1);
  EXPECT_EQ(standard(20, 2, -3).target, 1);
  EXPECT_EQ(standard(20, 2, 30).target, 20);
  EXPECT_EQ(standard(20, 0, 12).step, 1);
  EXPECT_EQ(FetchAIMD(20, 2, 0.05, 3, 60, 12, 0, 600).reprobe, 1);
}

// The first tick has no rate to compare with and raises 12 to 14. Growth is measured from the tick
// just before: 108 after 104 is flat, as 104 x 1.05 = 109.2, although it is 8 % over the first
// 100. At 630 s the ceiling rises before the target does, so one tick lifts both to 16.
TEST(FetchAIMD, RateSequences) {
  const struct {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"raise, two flat ticks settle, the fifth settled tick probes again",
       {tick(0, 100, 14), tick(30, 104, 14), tick(60, 108, 14), tick(90, 108, 14), tick(120, 108, 14),
        tick(150, 108, 14), tick(180, 108, 14), tick(210, 108, 16), tick(240, 200, 18), tick(270, 300, 20),
        tick(300, 400, 20)}},
      {"a rate growing by more than 5 % keeps raising and resets the flat count",
       {tick(0, 100, 14), tick(30, 104, 14), tick(60, 110, 16), tick(90, 111, 16), tick(120, 200, 18)}},
      {"a falling rate counts as flat",
       {tick(0, 100, 14), tick(30, 50, 14), tick(60, 10, 14)}},
      {"the target never passes the ceiling",
       {tick(0, 1, 14), tick(1, 2, 16), tick(2, 4, 18), tick(3, 8, 20), tick(4, 16, 20)}},
      {"three errors in a minute are tolerated, the fourth halves and lowers the ceiling",
       {tick(0, 100, 14), tick(30, 200, 16), error(40, 16, 20), error(50, 16, 20), error(60, 16, 20),
        error(70, 8, 14, true), tick(80, 10, 10, 14), tick(90, 50, 12, 14), tick(100, 100, 14, 14),
        tick(110, 200, 14, 14)}},
      {"refusals spread over more than a minute never halve",
       {error(0, 12, 20), error(10, 12, 20), error(20, 12, 20), error(100, 12, 20)}},
      {"an error exactly a minute old still counts",
       {error(0, 12, 20), error(20, 12, 20), error(40, 12, 20), error(60, 6, 10, true)}},
      {"the ceiling rises one step after ten quiet minutes, then again after ten more",
       {tick(0, 100, 14), tick(1, 200, 16), error(2, 16, 20), error(3, 16, 20), error(4, 16, 20),
        error(30, 8, 14, true), tick(31, 1, 10, 14), tick(32, 2, 12, 14), tick(33, 4, 14, 14),
        tick(629, 8, 14, 14), tick(630, 16, 16, 16), tick(631, 32, 16, 16), tick(1229, 64, 16, 16),
        tick(1230, 128, 18, 18)}},
  };
  for (const auto& c : cases) play(standard(), c.events, c.name);
}

TEST(FetchAIMD, HalvingSmallTargets) {
  const struct {
    int most, step, start;
    int target, ceiling;
  } cases[] = {
      {20, 2, 1, 1, 1},  // target 1 stays 1, ceiling 1
      {20, 2, 3, 1, 1},  // ceiling 3 - 2 = 1, target 3 / 2 = 1
      {20, 5, 4, 2, 1},  // ceiling max(4 - 5, 1) = 1 below the target of 2
  };
  for (const auto& c : cases) {
    FetchAIMD aimd = standard(c.most, c.step, c.start);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(aimd.noteError(at(i)));
    EXPECT_TRUE(aimd.noteError(at(3)));
    EXPECT_EQ(aimd.target, c.target) << c.start;
    EXPECT_EQ(aimd.ceiling, c.ceiling) << c.start;
    // Ticks leave a target at or above the ceiling alone.
    aimd.tick(at(4), 100);
    // Ten times the rate counts as growth, yet only lastRate takes it. A target of 2 over a
    // ceiling of 1 is not cut down either.
    aimd.tick(at(5), 1000);
    EXPECT_EQ(aimd.target, c.target) << c.start;
    EXPECT_EQ(aimd.lastRate, 1000);
  }
}

// The halvings fall at 3 s and 103 s. The span includes its far end: 603 - 600 = 3 still counts
// the first, and a millisecond later it is gone.
TEST(FetchAIMD, CountsHalvingsWithinATime) {
  FetchAIMD aimd = standard();
  for (double t : {0.0, 1.0, 2.0, 3.0}) aimd.noteError(at(t));
  for (double t : {100.0, 101.0, 102.0, 103.0}) aimd.noteError(at(t));
  EXPECT_EQ(aimd.halvingTimes.size(), 2u);
  EXPECT_EQ(aimd.halvings(at(603), 600), 2);
  EXPECT_EQ(aimd.halvings(at(603.001), 600), 1);
  EXPECT_EQ(aimd.halvings(at(703), 600), 1);
  EXPECT_EQ(aimd.halvings(at(703.5), 600), 0);
}

// The fourth error turns 14 into 14 / 2 = 7 and sets the ceiling to 14 - 2 = 12. With lastRate
// cleared, the tick at 7 s acts as a first one and raises to 9, though its rate of 1 is far below
// 100.
TEST(FetchAIMD, AHalvingForgetsTheRateSoTheNextTickRaises) {
  FetchAIMD aimd = standard();
  aimd.tick(at(0), 100);
  aimd.tick(at(1), 100);
  aimd.tick(at(2), 100);
  ASSERT_TRUE(aimd.settled);
  for (double t : {3.0, 4.0, 5.0, 6.0}) aimd.noteError(at(t));
  EXPECT_FALSE(aimd.settled);
  EXPECT_EQ(aimd.lastRate, std::nullopt);
  EXPECT_EQ(aimd.target, 7);
  EXPECT_EQ(aimd.ceiling, 12);
  aimd.tick(at(7), 1);
  EXPECT_EQ(aimd.target, 9);
}

}  // namespace
}  // namespace plimsa
