/*
 * Checks the figures and spans that describe an archive: bytes per row, numbers per state, state
 * names, landings and the computed coverage. Most tests fill in a plain value and read a result
 * from it, while the coverage cases run from a table through one shared test body.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/ArchiveReports.h"

namespace plimsa {
namespace {

using State = ArchiveCoverage::State;
using Span = ArchiveCoverage::Span;
using Block = ArchiveCoverage::Block;

TEST(ArchiveReportsTest, StatsWithoutRowsGiveNoBytesPerRow) {
  ArchiveStats stats;
  stats.diskBytes = 4096;
  // Without rows the result is zero, not a division by zero. Below, 4096 bytes over 1000 + 24 rows
  // give 4.
  EXPECT_EQ(stats.bytesPerRow(), 0.0);
  stats.sealedRows = 1000;
  stats.stagedRows = 24;
  EXPECT_DOUBLE_EQ(stats.bytesPerRow(), 4.0);
}

TEST(ArchiveReportsTest, NumbersOfAStateSumTheirSpans) {
  ArchiveCoverage coverage;
  coverage.spans = {{{0, 65535}, State::sealed}, {{65536, 70000}, State::staged}, {{131072, 196607}, State::sealed}};
  // Both ends of a span count. The two sealed spans hold 65536 numbers each, and the staged one
  // holds 70000 - 65536 + 1 = 4465.
  EXPECT_EQ(coverage.numbers(State::sealed), 131072);
  EXPECT_EQ(coverage.numbers(State::staged), 4465);
  EXPECT_EQ(coverage.numbers(State::cleared), 0);
}

TEST(ArchiveReportsTest, StatesReadOnlyFromTheirExactTexts) {
  for (const auto state : {State::sealed, State::expired, State::staged, State::notFetched, State::cleared}) {
    EXPECT_EQ(ArchiveCoverage::stateFromText(ArchiveCoverage::text(state)), state);
  }
  EXPECT_EQ(ArchiveCoverage::text(State::notFetched), "notFetched");
  for (const char* text : {"Sealed", "notfetched", "CLEARED", "", "sealed "}) {
    EXPECT_FALSE(ArchiveCoverage::stateFromText(text)) << text;
  }
}

TEST(ArchiveReportsTest, ALandingWithoutARowDiffersFromOneAtRowZero) {
  ArchiveLanding a;
  ArchiveLanding b;
  b.row = 0;
  // An unset row is a value of its own and must not be treated as row 0.
  EXPECT_NE(a, b);
  a.row = 0;
  EXPECT_EQ(a, b);
}

struct CoverageCase {
  const char* name;
  std::int64_t low, high;
  // A block is given by its index and whether it has expired. Block n covers the 65536 numbers
  // from n * 65536, so block 1 is 65536 to 131071.
  std::vector<Block> blocks;
  std::vector<ClosedRange> covered;
  // The first number that is not cleared: a mark of 65536 clears up to 65535. A mark above the
  // high end is cut off there.
  std::optional<std::int64_t> cleared;
  std::vector<Span> spans;
};

class CoverageComputeTest : public testing::TestWithParam<CoverageCase> {};

TEST_P(CoverageComputeTest, SpansComeOutSortedAndMerged) {
  const auto& c = GetParam();
  const auto coverage = ArchiveCoverage::compute(c.low, c.high, c.blocks, c.covered, c.cleared, 7);
  EXPECT_EQ(coverage.low, c.low);
  EXPECT_EQ(coverage.high, c.high);
  EXPECT_EQ(coverage.holes, 7);
  EXPECT_EQ(coverage.spans, c.spans);
}

// Blocks are reported whole even where they reach past low or high, and they win over staged
// ranges. With block 0 sealed, the covered range 60000 to 70000 is staged only from 65536 on.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoverageComputeTest,
    testing::Values(
        CoverageCase{"AdjacentSealedBlocksMerge", 1, 131071, {{0, false}, {1, false}}, {}, std::nullopt,
                     {{{0, 131071}, State::sealed}}},
        CoverageCase{"SealedBesideExpiredStaysTwo", 1, 131071, {{0, true}, {1, false}}, {}, std::nullopt,
                     {{{0, 65535}, State::expired}, {{65536, 131071}, State::sealed}}},
        CoverageCase{"StagedOutsideBlocksAndTheRestNotFetched",
                     1,
                     140000,
                     {{0, false}},
                     {{60000, 70000}, {100001, 120000}},
                     std::nullopt,
                     {{{0, 65535}, State::sealed},
                      {{65536, 70000}, State::staged},
                      {{70001, 100000}, State::notFetched},
                      {{100001, 120000}, State::staged},
                      {{120001, 140000}, State::notFetched}}},
        CoverageCase{"NoGroupRowReportsOnlyWhatTheArchiveHolds", 0, 0, {{2, false}}, {{200000, 200100}}, 100,
                     {{{131072, 196607}, State::sealed}, {{200000, 200100}, State::staged}}},
        CoverageCase{"ClearedMarkAboveHighClearsAll", 5, 100, {}, {}, 500, {{{5, 100}, State::cleared}}},
        CoverageCase{"ClearedBelowAMarkThenNotFetched", 10, 70000, {{1, false}}, {}, 65536,
                     {{{10, 65535}, State::cleared}, {{65536, 131071}, State::sealed}}},
        CoverageCase{"ANegativeLowStartsAtZero", -5, 3, {}, {}, std::nullopt, {{{0, 3}, State::notFetched}}}),
    [](const testing::TestParamInfo<CoverageCase>& info) { return std::string(info.param.name); });

TEST(ArchiveReportsTest, SpansAtTheTopOfTheRangeDoNotOverflow) {
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  // Both ranges end at the largest 64-bit value, where adding one to find the next number would
  // overflow. They overlap, and the expected result keeps them as two spans.
  const std::vector<ClosedRange> covered{{top - 10, top}, {top - 5, top}};
  const auto coverage = ArchiveCoverage::compute(0, 0, {}, covered, std::nullopt, 0);
  EXPECT_EQ(coverage.spans, (std::vector<Span>{{{top - 10, top}, State::staged}, {{top - 5, top}, State::staged}}));
}

}  // namespace
}  // namespace plimsa
