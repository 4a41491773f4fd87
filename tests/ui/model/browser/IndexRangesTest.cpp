// The range set under the selection: inserts merge, erases split, counts and shifts cost
// the ranges, not the numbers.
#include <gtest/gtest.h>

#include "ui/model/browser/IndexRanges.h"

namespace plimsa::ui {
namespace {

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(IndexRangesTest, InsertsMergeTouchingRangesAndErasesSplitThem) {
  IndexRanges set;
  set.insert(10, 20);
  set.insert(20, 25);
  // Upper bounds are exclusive, so 20 to 25 joined 10 to 20 by touching it. This range stands
  // alone until 7 to 11 overlaps both neighbours, leaving one range of 25 - 5 = 20 numbers.
  set.insert(5, 8);
  set.insert(7, 11);
  EXPECT_EQ(set.ranges(), (Ranges{{5, 25}}));
  EXPECT_EQ(set.count(), 20);
  set.erase(12, 14);
  EXPECT_EQ(set.ranges(), (Ranges{{5, 12}, {14, 25}}));
  EXPECT_EQ(set.count(), 18);
  // Starts below the first range, so only 5 goes; the single-number erase then takes 24 off the
  // end, which makes 23 the last.
  set.erase(0, 6);
  set.erase(24);
  EXPECT_EQ(set.ranges(), (Ranges{{6, 12}, {14, 24}}));
  EXPECT_EQ(set.count(), 16);
  EXPECT_TRUE(set.contains(6));
  EXPECT_FALSE(set.contains(12));
  EXPECT_EQ(set.last(), 23);
  set.erase(0, 100);
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.count(), 0);
  EXPECT_EQ(set.last(), std::nullopt);
}

TEST(IndexRangesTest, AWholeListOfTenMillionIsOneRangeThroughShiftsAndCuts) {
  auto all = IndexRanges::range(0, 10'000'000);
  const auto moved = all.shifted(131'000);
  EXPECT_EQ(moved.rangeCount(), 1u);
  EXPECT_EQ(moved.count(), 10'000'000);
  const auto inside = moved.within(200'000, 331'072);
  EXPECT_EQ(inside.ranges(), (Ranges{{200'000, 331'072}}));
  EXPECT_EQ(inside.count(), 131'072);
  // The shifted range begins at 131,000, the very number this exclusive bound leaves out.
  EXPECT_TRUE(moved.within(0, 131'000).empty());
  EXPECT_EQ(all.toIndexSet().ranges(), (Ranges{{0, 10'000'000}}));
}

TEST(IndexRangesTest, VisitsOnlyTheNumbersWithinItsBounds) {
  IndexRanges set{1, 2, 3, 10, 11, 40};
  std::vector<std::int64_t> seen;
  // 11 is in the set but is the exclusive upper bound, so the visit ends at 10.
  set.forEachWithin(2, 11, [&](std::int64_t v) { seen.push_back(v); });
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 3, 10}));
}

}  // namespace
}  // namespace plimsa::ui
