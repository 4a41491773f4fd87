// The arithmetic of the loaded window of a long list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/base/Limits.h"
#include "ui/model/base/ListPaging.h"

namespace plimsa::ui {
namespace {

TEST(ListPagingTest, FiguresBelowZeroAreRaisedToZero) {
  const ListPaging paging(-5, -1, -2);
  EXPECT_EQ(paging, ListPaging(0, 0, 0));
  EXPECT_FALSE(paging.isPaged());
  EXPECT_TRUE(ListPaging(10, 0, 5).isPaged());
  EXPECT_FALSE(ListPaging(10, 0, 10).isPaged());
}

TEST(ListPagingTest, PageStarts) {
  struct Case {
    std::int64_t around, total, size, start;
  };
  for (const auto& c : {
           Case{5000, 100000, 1000, 4400},
           Case{99990, 100000, 1000, 99000},  // the last start
           Case{300, 1000, 2000, 0},
           Case{1000, 1001, 600, 600},  // rounded up: a window at 400 would miss row 1000
           Case{0, 0, 0, 0},
           Case{kInt64Max, kInt64Max, 1000, 9223372036854775000},
           Case{kInt64Min, kInt64Max, kInt64Max, 0},
           Case{kInt64Max, kInt64Max, kInt64Min, 9223372036854775800},  // still on the grid
       }) {
    SCOPED_TRACE(testing::Message() << "around " << c.around << " of " << c.total << ", size " << c.size);
    EXPECT_EQ(ListPaging::pageStart(c.around, c.total, c.size), c.start);
  }
}

TEST(ListPagingTest, TheWindowMovesOnlyNearAnEdgeAndNeverToWhereItIs) {
  // Fully loaded: never.
  EXPECT_EQ(ListPaging(1000, 0, 1000).moved(0, 50, 1000), std::nullopt);
  EXPECT_EQ(ListPaging(1000, 0, 1000).moved(990, 50, 1000), std::nullopt);
  // Far from both edges of a large window: stays.
  const ListPaging large(1'000'000, 100'000, 100'000);
  EXPECT_EQ(large.moved(50'000, 50, 100'000), std::nullopt);
  // Near its top, with rows above it: moves up around the first visible row.
  EXPECT_EQ(large.moved(100, 50, 100'000), std::optional<std::int64_t>(50'000));
  // Near its bottom, with rows below it: moves down.
  EXPECT_EQ(large.moved(99'000, 50, 100'000), std::optional<std::int64_t>(149'000));
  // A window at the top never moves up, one that reaches the end never moves down.
  EXPECT_EQ(ListPaging(1'000'000, 0, 100'000).moved(0, 50, 100'000), std::nullopt);
  EXPECT_EQ(ListPaging(1'000'000, 900'000, 100'000).moved(99'990, 10, 100'000), std::nullopt);
  // Near an edge, but the new start is the one it has: nothing to reload.
  const ListPaging small(100'000, 4400, 1000);
  EXPECT_EQ(ListPaging::pageStart(4400 + 600, 100'000, 1000), 4400);
  EXPECT_EQ(small.moved(600, 50, 1000), std::nullopt);
  // Figures at the ends of the range do not wrap.
  EXPECT_EQ(ListPaging(kInt64Max, kInt64Max - 10, 5).moved(kInt64Max, kInt64Max, kInt64Max), std::optional<std::int64_t>(0));
  EXPECT_NO_THROW((void)ListPaging(kInt64Max, 1, 5).moved(kInt64Min, kInt64Min, kInt64Max));
}

TEST(ListPagingTest, ScrollerPositionsAndKnob) {
  EXPECT_EQ(ListPaging(10, 0, 10).share(0, 50), 0) << "a list no longer than the view";
  EXPECT_EQ(ListPaging(1050, 0, 1050).share(500, 50), 0.5);
  EXPECT_EQ(ListPaging(1050, 400, 600).share(100, 50), 0.5);
  EXPECT_EQ(ListPaging(1050, 400, 600).share(-100, 50), 400.0 / 1000);
  EXPECT_EQ(ListPaging(1050, 1000, 50).share(5000, 50), 1) << "kept within 0...1";
  EXPECT_EQ(ListPaging(kInt64Max, kInt64Max, 1).share(kInt64Max, kInt64Min), 1);
  EXPECT_EQ(ListPaging(0, 0, 0).knobProportion(10), 1) << "an empty list";
  EXPECT_EQ(ListPaging(1000, 0, 0).knobProportion(50), 0.05);
  EXPECT_EQ(ListPaging(1000, 0, 0).knobProportion(-3), 0.001);
  EXPECT_EQ(ListPaging(10, 0, 0).knobProportion(50), 1);
}

TEST(ListPagingTest, RowsOfScrollerPositions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double share;
    std::int64_t total, visible, row;
  };
  for (const auto& c : {
           Case{nan, 1000, 50, 0},
           Case{infinity, 1000, 50, 0},
           Case{-infinity, 1000, 50, 0},
           Case{-0.5, 1000, 50, 0},
           Case{-0.0, 1000, 50, 0},
           Case{2, 1000, 50, 950},
           Case{0.5, 11, 0, 5},  // half of 10
           Case{0.5, 1000, 50, 475},
           Case{1, 10, 50, 0},
           Case{1, kInt64Max, 0, kInt64Max - 1},
           Case{1, kInt64Min, kInt64Min, 0},
       }) {
    SCOPED_TRACE(testing::Message() << "share " << c.share << " of " << c.total << ", " << c.visible << " visible");
    EXPECT_EQ(ListPaging::row(c.share, c.total, c.visible), c.row);
  }
  // row() inverts share() on the grid of whole rows.
  const ListPaging window(5000, 2000, 1000);
  for (std::int64_t first : {0, 1, 499, 999}) {
    EXPECT_EQ(ListPaging::row(window.share(first, 40), 5000, 40), 2000 + first);
  }
}

}  // namespace
}  // namespace plimsa::ui
