/*
 * Pins the exact wording FetchWords gives for a range of seconds left and for windows being asked
 * again, including reversed, negative, infinite and NaN input.
 */
#include "core/refresh/FetchWords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plimsa {
namespace {

TEST(FetchWords, TimeLeft) {
  // The lower end rounds down and the upper end up: 100 s and 400 s are 1.67 and 6.67 min, giving
  // 1-7. Equal ends still spread by a step, so 120 s gives 2-3, and a lower end under a minute
  // drops out. Hours go in halves at 6000 s (1.67 h gives 1.5) but whole at 30000 s.
  const struct {
    double lo, hi;
    const char* text;
  } cases[] = {
      {30, 50, "less than a minute left"},
      {0, 59.9, "less than a minute left"},
      {-10, -5, "less than a minute left"},
      {100, 400, "about 1-7 min left"},
      {1500, 2400, "about 25-40 min left"},
      {120, 120, "about 2-3 min left"},
      {0, 400, "less than 7 min left"},
      {50, 70, "less than 2 min left"},
      {300, 200, "about 5-6 min left"},  // hi below lo is taken as lo
      {6000, 9000, "about 1.5-2.5 h left"},
      {0, 6000, "less than 2 h left"},
      {30000, 40000, "about 8-12 h left"},
      {3600, 5400, "about 1-1.5 h left"},
      {21600, 21600, "about 6-7 h left"},
      {-100, 1200, "less than 20 min left"},
  };
  for (const auto& c : cases) EXPECT_EQ(FetchWords::timeLeft({c.lo, c.hi}), c.text) << c.lo << "..." << c.hi;
}

TEST(FetchWords, TimeLeftOfNonsenseStaysReadable) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FetchWords::timeLeft({std::nan(""), 30}), "less than a minute left");
  // Infinity ends at the same 277778 h as 1e300 below, so a huge end is capped before it becomes
  // digits.
  EXPECT_EQ(FetchWords::timeLeft({0, inf}), "less than 277778 h left");
  EXPECT_EQ(FetchWords::timeLeft({1e300, 1e300}), "about 277777-277778 h left");
}

TEST(FetchWords, Waiting) {
  EXPECT_EQ(FetchWords::waiting(0), "Waiting for the server to answer");
  EXPECT_EQ(FetchWords::waiting(1), "Waiting for the server, 1 window being asked again");
  EXPECT_EQ(FetchWords::waiting(3), "Waiting for the server, 3 windows being asked again");
  EXPECT_EQ(FetchWords::waiting(-2), "Waiting for the server to answer");
}

TEST(FetchWords, Estimating) { EXPECT_STREQ(FetchWords::estimating, "Estimating the time left\u2026"); }

}  // namespace
}  // namespace plimsa
