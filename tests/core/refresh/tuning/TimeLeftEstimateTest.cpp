#include "core/refresh/tuning/TimeLeftEstimate.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

TimeLeftEstimate standardEstimate() { return TimeLeftEstimate(60, 90, 5); }

TEST(TimeLeftEstimate, WarmsUpForAMinuteThenGivesARange) {
  TimeLeftEstimate estimate = standardEstimate();
  estimate.note(0, 0, false);
  EXPECT_EQ(estimate.left(12000, 10, false), std::nullopt);
  estimate.note(6000, 60, false);
  EXPECT_EQ(estimate.rate, 100);
  EXPECT_EQ(estimate.stretches, (std::vector<double>{100}));
  EXPECT_EQ(estimate.left(12000, 60, false), (SecondsRange{90, 150}));
}

TEST(TimeLeftEstimate, NoRateBeforeTheWarmUpHasPassed) {
  TimeLeftEstimate estimate = standardEstimate();
  estimate.note(0, 0, false);
  estimate.note(5900, 59, false);
  EXPECT_EQ(estimate.rate, std::nullopt);
  EXPECT_EQ(estimate.left(12000, 59, false), std::nullopt);
}

TEST(TimeLeftEstimate, NothingLeftIsNoTimeAndAStallRepeatsTheLastRange) {
  TimeLeftEstimate estimate = standardEstimate();
  EXPECT_EQ(estimate.left(0, 0, false), (SecondsRange{0, 0}));
  estimate.note(0, 0, false);
  estimate.note(6000, 60, false);
  const auto range = estimate.left(12000, 60, false);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(estimate.left(12000, 90, true), range);
  EXPECT_EQ(estimate.left(-3, 90, false), (SecondsRange{0, 0}));
}

TEST(TimeLeftEstimate, StalledTimeIsNotCountedAgainstTheRate) {
  TimeLeftEstimate estimate = standardEstimate();
  estimate.note(0, 0, false);
  estimate.note(6000, 60, false);
  estimate.note(6000, 600, true);  // ten idle minutes
  estimate.note(7000, 605, false);
  // The sample is 1,000 items in 5 s, not 1,000 in 545 s.
  EXPECT_GT(*estimate.rate, 100);
}

TEST(TimeLeftEstimate, SamplesAtMostEveryFiveSecondsAndSmoothsByHalfLife) {
  TimeLeftEstimate estimate = standardEstimate();
  estimate.note(0, 0, false);
  estimate.note(6000, 60, false);
  estimate.note(6100, 62, false);  // too soon: no sample
  EXPECT_EQ(estimate.rate, 100);
  estimate.note(6000 + 90 * 200, 150, false);  // 200 a second for the 90 s since the last update
  EXPECT_DOUBLE_EQ(*estimate.rate, 150);       // half way after one half-life
}

TEST(TimeLeftEstimate, ANewRangeNeverGrowsBeyondTheOldOneCountedDown) {
  TimeLeftEstimate estimate = standardEstimate();
  estimate.note(0, 0, false);
  estimate.note(6000, 60, false);
  ASSERT_EQ(estimate.left(12000, 60, false), (SecondsRange{90, 150}));
  // Ten seconds later the old range counts down to 80...140 (width 60); the new estimate of
  // 130 s lies inside it, so its half-width is 30, not 130 x 0.25.
  estimate.rate = 12000.0 / 130;
  const auto range = estimate.left(12000, 70, false);
  ASSERT_TRUE(range.has_value());
  EXPECT_NEAR(range->low, 100, 1e-9);
  EXPECT_NEAR(range->high, 160, 1e-9);
  // Outside the counted-down range the estimate's own spread applies.
  estimate.rate = 12000.0 / 400;
  const auto later = estimate.left(12000, 70, false);
  ASSERT_TRUE(later.has_value());
  EXPECT_NEAR(later->low, 300, 1e-9);
  EXPECT_NEAR(later->high, 500, 1e-9);
}

TEST(TimeLeftEstimate, SpreadFollowsTheStretchRates) {
  TimeLeftEstimate estimate = standardEstimate();
  EXPECT_EQ(estimate.spread(), 0.25);
  estimate.stretches = {100};
  EXPECT_EQ(estimate.spread(), 0.25);
  estimate.stretches = {100, 100, 100};
  EXPECT_EQ(estimate.spread(), 0.1);  // no variation: the least spread
  estimate.stretches = {100, 300};
  EXPECT_EQ(estimate.spread(), 0.4);  // 100 / 200 = 0.5, held to 0.4
  estimate.stretches = {80, 120};
  EXPECT_DOUBLE_EQ(estimate.spread(), 0.2);
  estimate.stretches = {0, 0};
  EXPECT_EQ(estimate.spread(), 0.4);
}

TEST(TimeLeftEstimate, KeepsTheLastTenStretches) {
  TimeLeftEstimate estimate = standardEstimate();
  for (int i = 0; i <= 12; ++i) estimate.note(i * 3000, i * 30.0, false);
  EXPECT_EQ(estimate.stretches.size(), 10u);
}

}  // namespace
}  // namespace plimsa
