/*
 * Checks a running rate in which a later sample weighs 1 - exp(-elapsed / 120), so a longer
 * stretch moves it more.
 */
#include "core/refresh/tuning/SmoothedRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plimsa {
namespace {

TEST(SmoothedRate, TheFirstSampleIsTakenAsItIsAndLaterOnesWeighByTime) {
  SmoothedRate rate;
  // Taken whole: blended from 0, 10 s would weigh only 0.08 and give about 40.
  rate.note(500, 10);
  EXPECT_EQ(rate.value, 500);
  rate.note(1000, 120);
  EXPECT_NEAR(rate.value, 500 + 500 * (1 - std::exp(-1.0)), 1e-9);
  EXPECT_NEAR(rate.value, 816.06, 0.01);
}

TEST(SmoothedRate, BadSamplesAreDropped) {
  SmoothedRate rate;
  rate.note(500, 10);
  for (const auto& [sample, elapsed] : std::vector<std::pair<double, double>>{
           {-1, 10}, {std::nan(""), 10}, {std::numeric_limits<double>::infinity(), 10}, {1000, 0}, {1000, -5},
           {1000, std::nan("")}}) {
    rate.note(sample, elapsed);
    EXPECT_EQ(rate.value, 500) << sample << " over " << elapsed;
  }
  rate.note(0, 120);  // a zero sample counts
  EXPECT_LT(rate.value, 500);
}

}  // namespace
}  // namespace plimsa
