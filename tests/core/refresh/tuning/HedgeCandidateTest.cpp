/*
 * Checks which running window is asked for a second time, and the median that sets the wait. A
 * window qualifies with exactly one ask and an age of at least 1.5 times the median, never under 3
 * s; the longest running one wins.
 */
#include "core/refresh/tuning/HedgeCandidate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plimsa {
namespace {

const Clock::TimePoint kHedgeNow = Clock::TimePoint(std::chrono::hours(2));

Clock::TimePoint ago(double seconds) {
  return kHedgeNow - std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// A median of 10 s gives 1.5 x 10 = 15 s, reached at exactly 15; a median of 1 s gives 1.5 s,
// raised to 3.
TEST(HedgeCandidate, Table) {
  const struct {
    const char* name;
    std::vector<InFlightWindow> inFlight;
    std::optional<double> median;
    std::optional<std::int64_t> chosen;
  } cases[] = {
      {"nothing in flight", {}, std::nullopt, std::nullopt},
      {"every window younger than 3 s", {{1, ago(2.9), 1}, {2, ago(1), 1}}, std::nullopt, std::nullopt},
      {"3 s without a median", {{1, ago(3), 1}}, std::nullopt, 1},
      {"a median of 1 s still waits 3 s", {{1, ago(2), 1}, {2, ago(3.5), 1}}, 1.0, 2},
      {"a median of 10 s waits 15 s", {{1, ago(14), 1}}, 10.0, std::nullopt},
      {"a median of 10 s, 15 s reached", {{1, ago(15), 1}}, 10.0, 1},
      {"the longest running with one ask", {{1, ago(5), 1}, {2, ago(9), 1}, {3, ago(7), 1}}, std::nullopt, 2},
      {"a window asked twice is passed over", {{1, ago(20), 2}, {2, ago(8), 1}}, std::nullopt, 2},
      {"equal times: the first in the list", {{4, ago(6), 1}, {5, ago(6), 1}}, std::nullopt, 4},
      {"a NaN median counts as none", {{1, ago(3), 1}}, std::nan(""), 1},
      {"no copies is not a single ask", {{1, ago(30), 0}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hedgeCandidate(c.inFlight, c.median, kHedgeNow), c.chosen) << c.name;
}

// The sorted list is read at index n / 2, so four values give index 2, the 3. NaN is dropped
// first, as it has no place in an order.
TEST(Median, TheUpperMiddleOfAnEvenCount) {
  EXPECT_EQ(median({3, 1, 2, 4}), 3);
  EXPECT_EQ(median({5, 1, 3}), 3);
  EXPECT_EQ(median({7}), 7);
  EXPECT_EQ(median({}), std::nullopt);
  EXPECT_EQ(median({std::nan(""), 2}), 2);
}

}  // namespace
}  // namespace plimsa
