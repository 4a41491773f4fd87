/*
 * Checks the arithmetic on article numbers where 64-bit values run out: results past either end
 * stay at that end, so the counting of a range and the reading of a group's answer can build on
 * them without wrapping.
 */
#include "core/net/ArticleNumbers.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

constexpr std::int64_t kMax = INT64_MAX;
constexpr std::int64_t kMin = INT64_MIN;

TEST(ArticleNumbers, ArithmeticSaturatesInsteadOfWrapping) {
  EXPECT_EQ(ArticleNumbers::add(kMax - 1, 5), kMax);
  EXPECT_EQ(ArticleNumbers::add(kMin + 1, -5), kMin);
  EXPECT_EQ(ArticleNumbers::add(2, 3), 5);
  EXPECT_EQ(ArticleNumbers::subtract(kMin, 1), kMin);
  EXPECT_EQ(ArticleNumbers::subtract(kMax, -1), kMax);
  EXPECT_EQ(ArticleNumbers::subtract(kMax, kMin), kMax);
  EXPECT_EQ(ArticleNumbers::subtract(10, 3), 7);
  EXPECT_EQ(ArticleNumbers::multiply(kMax, 2), kMax);
  EXPECT_EQ(ArticleNumbers::multiply(kMax, -2), kMin);
  EXPECT_EQ(ArticleNumbers::multiply(-6, 7), -42);
}

// Both ends belong to the range, so 1 to 100 holds 100, and crossed ends hold 0. The rows near the
// limits sit on both sides of the cap: kMin + 1 to -1 holds exactly kMax numbers, while kMin to -1
// holds one more and still gives kMax.
TEST(ArticleNumbers, Counts) {
  const struct {
    std::int64_t lo, hi, count;
  } cases[] = {
      {1, 100, 100}, {5, 5, 1}, {6, 5, 0}, {kMax, kMin, 0}, {1, kMax, kMax}, {0, kMax, kMax}, {kMin, kMax, kMax},
      {kMin, -1, kMax}, {kMin + 1, -1, kMax}, {kMin + 2, -1, kMax - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ArticleNumbers::count(c.lo, c.hi), c.count) << c.lo << "..." << c.hi;
}

// A low end below 1 is raised to 1, so 0 to 0 turns into 1 to 0, which is empty.
TEST(ArticleNumbers, TheRangeOfAGroupAnswer) {
  EXPECT_EQ(ArticleNumbers::ofGroup(1, 100), (ArticleRange{1, 100}));
  EXPECT_EQ(ArticleNumbers::ofGroup(0, 100), (ArticleRange{1, 100}));
  EXPECT_EQ(ArticleNumbers::ofGroup(-50, 100), (ArticleRange{1, 100}));
  EXPECT_EQ(ArticleNumbers::ofGroup(101, 100), std::nullopt);  // low above high: an empty group
  EXPECT_EQ(ArticleNumbers::ofGroup(0, 0), std::nullopt);
  EXPECT_EQ(ArticleNumbers::ofGroup(kMax, kMax), (ArticleRange{kMax, kMax}));
  EXPECT_EQ(ArticleNumbers::ofGroup(kMin, kMin), std::nullopt);
}

}  // namespace
}  // namespace plimsa
