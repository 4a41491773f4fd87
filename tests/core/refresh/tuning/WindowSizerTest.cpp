/*
 * Checks how many article numbers one window asks for: the rate times the target seconds, held to
 * 2,000..50,000 and then to the limit. Each finished window feeds its rate in, the first as it is
 * and later ones at 0.3 against 0.7, and the size then moves towards the new product in bounded
 * steps.
 */
#include "core/refresh/tuning/WindowSizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plimsa {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WindowSizer, FirstSizeFromTheStoredRate) {
  const struct {
    std::int64_t limit;
    double target;
    std::optional<double> rate;
    std::int64_t size;
  } cases[] = {
      {50000, 8, std::nullopt, 2000},
      {50000, 8, 1000, 8000},
      {50000, 8, 100, 2000},       // at least 2,000
      {50000, 8, 1e9, 50000},      // at most 50,000
      {500, 8, 1000, 500},         // never above the limit
      {0, 8, 1000, 1},             // a limit of 0 is 1
      {50000, 0, 1000, 2000},      // target at least 0.1 s: 100 numbers, raised to 2,000
      {50000, 8, -5, 2000},        // no usable rate
      {50000, 8, 0, 2000},
      {50000, 8, kInf, 2000},
      {50000, 8, std::nan(""), 2000},
      {50000, kInf, 1000, 2000},   // a product that is not finite gives the least size
      {INT64_MAX, 1e9, 1e9, 50000},
  };
  for (const auto& c : cases) {
    const WindowSizer sizer(c.limit, c.target, c.rate);
    EXPECT_EQ(sizer.size, c.size) << c.limit << " " << c.target << " " << c.rate.value_or(-1);
  }
}

TEST(WindowSizer, OneWindowGrowsTheSizeByAtMostHalf) {
  WindowSizer sizer(50000, 8, std::nullopt);
  sizer.note(16000, 4);
  EXPECT_EQ(sizer.rate, 4000);
  EXPECT_EQ(sizer.size, 3000);  // wanted 32,000, but 2,000 + 1,000 at most
  sizer.note(16000, 4);
  EXPECT_EQ(sizer.size, 4500);
}

TEST(WindowSizer, OneWindowShrinksTheSizeToNoLessThanHalf) {
  WindowSizer sizer(50000, 8, 5000);
  ASSERT_EQ(sizer.size, 40000);
  // The wanted size is 3503 x 8 = 28,024, above half of 40,000, so it is taken at once.
  sizer.note(100, 10);  // 10 numbers a second: rate 0.3 x 10 + 0.7 x 5000
  EXPECT_DOUBLE_EQ(*sizer.rate, 3503);
  EXPECT_EQ(sizer.size, 28024);
  // The rate sinks to about 13 a second, and 13 x 8 = 104 is raised to the least size.
  for (int i = 0; i < 20; ++i) sizer.note(100, 10);
  EXPECT_EQ(sizer.size, 2000);
}

// A window of 0.04 s is too short to measure: it would claim 400,000 numbers a second. An ignored
// window must leave both rate and size alone.
TEST(WindowSizer, IgnoresWindowsThatTellNothing) {
  const struct {
    std::int64_t numbers;
    double seconds;
  } cases[] = {{16000, 0.04}, {0, 4}, {-5, 4}, {16000, kInf}, {16000, std::nan("")}, {16000, -1}};
  for (const auto& c : cases) {
    WindowSizer sizer(50000, 8, std::nullopt);
    sizer.note(c.numbers, c.seconds);
    EXPECT_EQ(sizer.rate, std::nullopt) << c.numbers << " in " << c.seconds;
    EXPECT_EQ(sizer.size, 2000);
  }
}

// The limit goes before the least size of 2,000, so 500 holds from the start and through growth.
TEST(WindowSizer, ALimitOf500HoldsEverySize) {
  WindowSizer sizer(500, 8, std::nullopt);
  for (int i = 0; i < 10; ++i) {
    sizer.note(1000000, 1);
    EXPECT_LE(sizer.size, 500);
  }
  EXPECT_EQ(sizer.size, 500);
}

}  // namespace
}  // namespace plimsa
