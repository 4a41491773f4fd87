/*
 * Checks the interval arithmetic over article numbers: which parts of a range are not yet covered,
 * how a list of spans is cut to a number of articles, and which gaps lie between stored ranges
 * together with the dates at their edges. Both ends of a range are inclusive throughout. Most
 * cases sit in tables, with rows at the ends of the 64-bit range, where stepping one past an end
 * would overflow.
 */
#include "core/db/Coverage.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

constexpr std::int64_t kHighest = INT64_MAX;
constexpr std::int64_t kLowest = INT64_MIN;
using Ranges = std::vector<ArticleRange>;
using Spans = std::vector<RefreshSpan>;
using Gaps = std::vector<StoredRange>;

// Covered ranges may overlap and come in any order: 10 to 20 and 15 to 30 act as 10 to 30, leaving
// 1 to 9 and 31 to 100. The result ascends, unlike that of coverageGaps.
TEST(UncoveredSpans, Table) {
  const struct {
    std::int64_t lo, hi;
    Ranges covered;
    Ranges expected;
  } cases[] = {
      {1, 100, {{10, 20}, {15, 30}}, {{1, 9}, {31, 100}}},
      {1, 100, {{1, 100}}, {}},
      {1, 100, {}, {{1, 100}}},
      {1, 100, {{15, 30}, {10, 20}}, {{1, 9}, {31, 100}}},  // unsorted input
      {1, 100, {{0, 0}, {101, 200}}, {{1, 100}}},            // touching neither
      {1, 100, {{-5, 1}, {100, 300}}, {{2, 99}}},
      {1, 100, {{50, 40}}, {{1, 100}}},                      // an empty covered range covers nothing
      {100, 1, {}, {}},                                      // hi below lo
      {5, 5, {{5, 5}}, {}},
      {kHighest - 10, kHighest, {{kHighest - 5, kHighest}}, {{kHighest - 10, kHighest - 6}}},
      {1, kHighest, {{1, kHighest}}, {}},
      {1, kHighest, {{2, kHighest - 1}}, {{1, 1}, {kHighest, kHighest}}},
      {kLowest, kLowest + 3, {{kLowest, kLowest}}, {{kLowest + 1, kLowest + 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(uncoveredSpans(c.lo, c.hi, c.covered), c.expected) << c.lo << "..." << c.hi;
}

TEST(TrimSpans, KeepsTheNewestNumbers) {
  const auto trimmed = trimSpans(Spans{{1, 500, true}, {901, 1000, true}}, 150);
  // The newest span uses 100 of the 150, and the other 50 come from the top of the older one, 451
  // to 500. Its lower 450 numbers are dropped, and the cut span keeps its flag.
  EXPECT_EQ(trimmed.kept, (Spans{{901, 1000, true}, {451, 500, true}}));
  EXPECT_EQ(trimmed.dropped, 450);
}

// A keep of zero or less drops everything. In the last row the second span alone holds 2^63
// numbers, one more than the signed counter can express, so the total stays at the maximum.
TEST(TrimSpans, Table) {
  const struct {
    Spans spans;
    std::int64_t keep;
    Spans kept;
    std::int64_t dropped;
  } cases[] = {
      {{}, 100, {}, 0},
      {{{1, 10, false}}, 0, {}, 10},
      {{{1, 10, false}}, -5, {}, 10},
      {{{1, 10, false}}, 10, {{1, 10, false}}, 0},
      {{{1, 10, true}, {20, 29, false}}, 15, {{20, 29, false}, {6, 10, true}}, 5},
      {{{1, 10, true}, {20, 29, true}, {40, 49, true}}, 10, {{40, 49, true}}, 20},
      {{{1, kHighest, true}}, 5, {{kHighest - 4, kHighest, true}}, kHighest - 5},
      // Dropped counts saturate rather than wrap.
      {{{1, kHighest, true}, {kLowest, -1, true}}, 0, {}, kHighest},
  };
  for (const auto& c : cases) {
    const auto trimmed = trimSpans(c.spans, c.keep);
    EXPECT_EQ(trimmed.kept, c.kept) << c.keep;
    EXPECT_EQ(trimmed.dropped, c.dropped) << c.keep;
  }
}

TEST(CoverageGaps, CarriesTheDatesAroundEachGap) {
  const auto gaps = coverageGaps(1, 100, Gaps{StoredRange(20, 30, 5, 6)});
  // Gaps come newest first. The upper one takes the stored range's last date, 6, as its lower
  // edge, and the lower one takes the first date, 5, as its upper edge; an edge with no stored
  // neighbour has no date.
  EXPECT_EQ(gaps, (Gaps{StoredRange(31, 100, 6, std::nullopt), StoredRange(1, 19, std::nullopt, 5)}));
}

// The dates are not carried evenly: a range wholly below lo lends its last date to the gap above
// it, but one wholly above hi lends nothing.
TEST(CoverageGaps, Table) {
  const struct {
    std::int64_t lo, hi;
    Gaps ranges;
    Gaps expected;
  } cases[] = {
      {1, 100, {}, {StoredRange(1, 100)}},
      {1, 100, {StoredRange(1, 100, 1, 2)}, {}},
      {100, 1, {}, {}},
      {1, 100, {StoredRange(40, 50, 4, 5), StoredRange(10, 20, 1, 2)},
       {StoredRange(51, 100, 5, std::nullopt), StoredRange(21, 39, 2, 4), StoredRange(1, 9, std::nullopt, 1)}},
      // A range below lo still carries its last date into the first gap.
      {50, 100, {StoredRange(1, 10, 1, 7)}, {StoredRange(50, 100, 7, std::nullopt)}},
      // A range above hi ends the walk.
      {1, 10, {StoredRange(20, 30, 3, 4)}, {StoredRange(1, 10)}},
      // Near the largest number: a stored range reaching it leaves nothing above, without wrapping.
      {kHighest - 100, kHighest, {StoredRange(kHighest - 50, kHighest, 8, 9)}, {StoredRange(kHighest - 100, kHighest - 51, std::nullopt, 8)}},
      {1, kHighest, {StoredRange(1, kHighest)}, {}},
      {kHighest - 1, kHighest, {StoredRange(kHighest, kHighest, 3, 3)}, {StoredRange(kHighest - 1, kHighest - 1, std::nullopt, 3)}},
      {1, kHighest, {StoredRange(2, 5, 1, 2)}, {StoredRange(6, kHighest, 2, std::nullopt), StoredRange(1, 1, std::nullopt, 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(coverageGaps(c.lo, c.hi, c.ranges), c.expected) << c.lo << "..." << c.hi;
}

}  // namespace
}  // namespace plimsa
