/*
 * Checks how cutWindows turns spans into windows of a given size, which next() hands out one by
 * one until it returns nullopt. The last span listed is served first, each from its top down,
 * while remaining() counts the windows still to come.
 */
#include "core/refresh/library/WindowCutter.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

using Spans = std::vector<RefreshSpan>;

Spans all(WindowCutter cutter) {
  Spans windows;
  while (auto w = cutter.next()) windows.push_back(*w);
  return windows;
}

TEST(CutWindows, CutsEachSpanFromItsTopNewestSpanFirst) {
  EXPECT_EQ(all(cutWindows(Spans{{1, 10000, true}}, 4000)),
            (Spans{{6001, 10000, true}, {2001, 6000, true}, {1, 2000, true}}));
  // What is left over lands in a span's lowest window, and the reversed span 7 to 6 is empty and
  // gives none.
  EXPECT_EQ(all(cutWindows(Spans{{1, 5, false}, {11, 20, true}, {7, 6, true}}, 4)),
            (Spans{{17, 20, true}, {13, 16, true}, {11, 12, true}, {2, 5, false}, {1, 1, false}}));
  EXPECT_EQ(all(cutWindows(Spans{{3, 3, true}}, 0)), (Spans{{3, 3, true}}));
  EXPECT_EQ(all(cutWindows(Spans{}, 10)), Spans{});
}

TEST(CutWindows, CountsWindowsWithoutCuttingThem) {
  auto cutter = cutWindows(Spans{{1, 10000, true}, {20001, 20001, true}}, 4000);
  EXPECT_EQ(cutter.remaining(), 4);
  cutter.next();
  cutter.next();
  EXPECT_EQ(cutter.remaining(), 2);
  cutter.next();
  cutter.next();
  EXPECT_EQ(cutter.remaining(), 0);
  EXPECT_EQ(cutter.next(), std::nullopt);
}

TEST(CutWindows, AHugeHostileSpanIsCutLazilyAndNeverWraps) {
  constexpr std::int64_t kMax = INT64_MAX;
  auto cutter = cutWindows(Spans{{1, kMax, true}}, 50000);
  // Dividing kMax by 50000 leaves 25807 numbers over, hence one more, shorter window.
  EXPECT_EQ(cutter.remaining(), kMax / 50000 + 1);
  EXPECT_EQ(cutter.next(), (RefreshSpan{kMax - 49999, kMax, true}));
  EXPECT_EQ(cutter.next(), (RefreshSpan{kMax - 99999, kMax - 50000, true}));

  // The last window starts at INT64_MIN, where stepping below it would overflow.
  auto bottom = cutWindows(Spans{{INT64_MIN, INT64_MIN + 5, true}}, 4);
  EXPECT_EQ(all(std::move(bottom)), (Spans{{INT64_MIN + 2, INT64_MIN + 5, true}, {INT64_MIN, INT64_MIN + 1, true}}));

  // This span holds 2^64 numbers, more than std::int64_t can count: two windows of 2^63 - 1 leave
  // two numbers for a third.
  auto whole = cutWindows(Spans{{INT64_MIN, kMax, true}}, kMax);
  EXPECT_EQ(whole.remaining(), 3);
  EXPECT_EQ(whole.next(), (RefreshSpan{1, kMax, true}));
  EXPECT_EQ(whole.next(), (RefreshSpan{INT64_MIN + 2, 0, true}));
  EXPECT_EQ(whole.next(), (RefreshSpan{INT64_MIN, INT64_MIN + 1, true}));
  EXPECT_EQ(whole.next(), std::nullopt);
}

}  // namespace
}  // namespace plimsa
