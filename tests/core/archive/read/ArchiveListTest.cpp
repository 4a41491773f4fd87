/*
 * Checks that a filtered archive list gives the same rows, positions and totals as a plain scan,
 * and that it does so with little decoding. Synthetic sources supply whole stretches of rows for
 * the filter, set total and cache tests, where work() shows how many units and set records were
 * read. Sources made by hand supply only unit counts and fetched ranges, for the search for
 * unfetched numbers around a date. Positions count from the newest end unless a filter asks for
 * ascending order, so position 0 is normally the highest unit.
 */
#include "core/archive/read/ArchiveList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "support/CaseName.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

using testsupport::SyntheticArchive::t0;
using testsupport::SyntheticArchiveSource;

// Numbers per stretch, which is also the size of one unit. A block of 65536 numbers holds eight.
constexpr std::int64_t kStretch = 8192;
constexpr std::int64_t kStretchStep = 2457;  // seconds between the dates of two stretches

// The list's rows by brute force: every row of every unit, filtered one by one.
std::vector<std::int64_t> reference(ArchiveReadSource& source, const ArchiveListFilter& filter) {
  std::vector<std::int64_t> out;
  for (const ArchiveUnit& unit : source.units()) {
    const ArchiveUnitRows rows = source.rows(unit).rows;
    // Rows are gathered per unit because byDateInside sorts within a unit and never moves a row to
    // another one.
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;  // (date key, number)
    for (std::size_t i = 0; i < rows.count(); ++i) {
      const ArchiveRow r = rows.row(i);
      // Rows with a setRef are left out, as are kinds other than 1 and 2.
      if (!(r.kind == 1 || r.kind == 2) || r.setRef != 0) continue;
      const bool complete = r.flags.contains(ArchiveFlags::complete);
      // A row counts in one class only, and the first flag that matches decides: picture before
      // par2 before archive. The class is a bit position in filter.classes, so pictures are bit 1
      // (value 2) and rows without any of these flags are bit 0 (value 1).
      const int kindClass = r.flags.contains(ArchiveFlags::picture) ? 1
                            : r.flags.contains(ArchiveFlags::par2)  ? 2
                            : r.flags.contains(ArchiveFlags::archive) ? 3
                                                                      : 0;
      if ((filter.classes & (1 << kindClass)) == 0) continue;
      if (filter.completeOnly && !complete) continue;
      const bool undated = r.flags.contains(ArchiveFlags::unknownDate);
      // Both bounds are inclusive. As soon as a filter has a date bound, undated rows drop out,
      // since they cannot be shown to lie within it.
      if (filter.hasDates() && (undated || r.date < filter.lowDate() || r.date > filter.highDate())) continue;
      // The lowest possible key puts undated rows before every dated row of their unit.
      kept.emplace_back(undated ? std::numeric_limits<std::int64_t>::min() : r.date, r.number);
    }
    if (filter.byDateInside) {
      // The sort must be stable so that rows with equal dates stay in the unit's row order.
      std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (const auto& k : kept) out.push_back(k.second);
  }
  // Descending order is the exact reverse of the ascending one, ties included: of two rows with
  // the same date, the one that came later in the unit is listed first.
  if (!filter.ascending) std::reverse(out.begin(), out.end());
  return out;
}

struct FilterCase {
  std::string name;
  ArchiveListFilter filter;
};

// Builds a filter from the defaults and a lambda that changes it, so that each table entry below
// names only what differs.
ArchiveListFilter make(auto&& change) {
  ArchiveListFilter f;
  change(f);
  return f;
}

class ArchiveListFilters : public ::testing::TestWithParam<FilterCase> {};

// Starting at the sixth of block 3's eight stretches puts three stretches in block 3 and three in
// block 4.
TEST_P(ArchiveListFilters, AgreeWithABruteForceReference) {
  // Six stretches from the middle of block 3, so units cross a block boundary.
  auto source = std::make_shared<SyntheticArchiveSource>(6 * 8187, 3 * 65'536 + 5 * kStretch);
  const ArchiveListFilter filter = GetParam().filter;
  const auto expected = reference(*source, filter);
  ArchiveList list(source, filter);

  // The total must match before going on, because the windows below index the expected rows up to
  // it.
  ASSERT_EQ(list.total(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(list.numbers(0, list.total()), expected);
  // Ranges are half open, and a range wholly past the end or before the start gives an empty
  // result, not an error.
  EXPECT_TRUE(list.numbers(list.total(), list.total() + 5).empty());
  EXPECT_TRUE(list.numbers(-3, 0).empty());
  const std::int64_t total = list.total();
  // Windows that cross unit borders, read again after the cache turned over.
  list.setCacheUnits(1);
  // The last two windows reach over the ends and must be cut to the rows that exist. Filters that
  // match nothing pass through here too: with a total of 0 the second window is -7 to 7.
  for (const auto& [lo, hi] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 1}, {total / 3 - 7, total / 3 + 7}, {total - 2, total + 2}, {-1, 3}}) {
    std::vector<std::int64_t> want;
    // Clamps the window as the list must, which also keeps the index within the expected rows when
    // there are none.
    for (std::int64_t p = std::max<std::int64_t>(lo, 0); p < std::min(hi, total); ++p) want.push_back(expected[p]);
    EXPECT_EQ(list.numbers(lo, hi), want) << lo << " ... " << hi;
    const auto rows = list.rows(lo, hi);
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].row.number, want[i]);
  }
  // Positions of a sample of rows, and of rows the list does not show.
  for (std::size_t i = 0; i < expected.size(); i += 97) {
    EXPECT_EQ(list.position(expected[i]), static_cast<std::int64_t>(i)) << expected[i];
  }
  // These numbers are absent under every filter of the table, so the checks need no case of their
  // own.
  const std::int64_t first = source->first();
  EXPECT_EQ(list.position(first + 1), std::nullopt);  // the second part of a file
  EXPECT_EQ(list.position(first - 1), std::nullopt);  // before the archive
  EXPECT_EQ(list.row(first + 3), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveListFilters,
    ::testing::Values(
        FilterCase{"everything", {}},
        FilterCase{"ascending", make([](auto& f) { f.ascending = true; })},
        FilterCase{"completeOnly", make([](auto& f) { f.completeOnly = true; })},
        FilterCase{"completeOnlyEveryClass", make([](auto& f) { f.completeOnly = true, f.classes = 15; })},
        FilterCase{"pictures", make([](auto& f) { f.classes = 2; })},
        FilterCase{"par2AndArchivesComplete", make([](auto& f) { f.classes = 4 | 8, f.completeOnly = true; })},
        FilterCase{"otherOnlyAscending", make([](auto& f) { f.classes = 1, f.ascending = true; })},
        FilterCase{"noClass", make([](auto& f) { f.classes = 0; })},
        FilterCase{"dateFrom", make([](auto& f) { f.dateFrom = t0 + (3 * 65'536 / kStretch + 7) * kStretchStep + 500; })},
        FilterCase{"dateTo", make([](auto& f) { f.dateTo = t0 + (3 * 65'536 / kStretch + 6) * kStretchStep; })},
        FilterCase{"dateRangeAscending", make([](auto& f) {
                     // 24 stretches precede block 3 and the source holds stretches 29 to 34, so
                     // these bounds run from the step of stretch 30 to 1000 seconds past that of
                     // stretch 32. Units thus lie before, within and after the range.
                     f.dateFrom = t0 + (3 * 65'536 / kStretch + 6) * kStretchStep;
                     f.dateTo = t0 + (3 * 65'536 / kStretch + 8) * kStretchStep + 1000;
                     f.ascending = true;
                   })},
        FilterCase{"datesOutsideEverything", make([](auto& f) { f.dateFrom = t0 - 10'000'000, f.dateTo = t0 - 9'000'000; })},
        FilterCase{"byDateInside", make([](auto& f) { f.byDateInside = true; })},
        FilterCase{"byDateInsidePicturesAscending", make([](auto& f) {
                     f.byDateInside = true, f.ascending = true, f.classes = 2;
                   })}),
    [](const auto& info) { return test::caseName(info.param.name); });

TEST(ArchiveListTest, AnEmptySourceListsNothing) {
  class Empty : public SyntheticArchiveSource {
   public:
    // The base class wants a size, but its rows stay out of the list because units() reports none.
    Empty() : SyntheticArchiveSource(1) {}
    std::vector<ArchiveUnit> units() override { return {}; }
  };
  ArchiveList list(std::make_shared<Empty>(), {});
  EXPECT_EQ(list.total(), 0);
  EXPECT_TRUE(list.numbers(0, 10).empty());
  EXPECT_TRUE(list.rows(0, 10).empty());
  // With no rows there is no position to land on, so the result is empty rather than 0.
  EXPECT_EQ(list.land(t0).position, std::nullopt);
}

TEST(ArchiveListTest, CountingDecodesOnlyUnitsADateBoundCuts) {
  auto source = std::make_shared<SyntheticArchiveSource>(6 * 8187);
  ArchiveList all(source, {});
  // Without a date bound the counts stored with each unit are enough for the total.
  EXPECT_EQ(all.work().decodes, 0);
  // Every stretch holds undated listed rows, which only a decode can drop: a bound that
  // reaches into the units' dates decodes them; a bound beyond all their dates decodes none.
  ArchiveListFilter cut;
  cut.dateFrom = t0 + 3 * kStretchStep + 100;
  ArchiveList some(source, cut);
  EXPECT_GT(some.work().decodes, 0);
  // Six units exist, so a count above six would mean that some unit was decoded twice.
  EXPECT_LE(some.work().decodes, 6);
  ArchiveListFilter outside;
  // A hundred steps lie far beyond the six stretches of the source.
  outside.dateFrom = t0 + 100 * kStretchStep;
  ArchiveList none(source, outside);
  EXPECT_EQ(none.total(), 0);
  EXPECT_EQ(none.work().decodes, 0);
}

TEST(ArchiveListTest, LeadRowsCarryTheirSetTotals) {
  auto source = std::make_shared<SyntheticArchiveSource>(8187);
  ArchiveListFilter ascending;
  ascending.ascending = true;
  ArchiveList list(source, ascending);
  const auto rows = list.rows(0, 1);
  ASSERT_EQ(rows.size(), 1u);
  // In ascending order position 0 is the lowest number, which leads the first set.
  EXPECT_EQ(rows[0].row.number, 0);
  ASSERT_TRUE(rows[0].set);
  EXPECT_EQ(rows[0].set->lead, 0);
  EXPECT_EQ(rows[0].set->partsSeen, 8);
}

// A synthetic source whose blocks store the set of their lowest lead twice, the later record
// changed.
class RestatedSetsSource : public SyntheticArchiveSource {
 public:
  using SyntheticArchiveSource::SyntheticArchiveSource;
  std::vector<ArchiveSetAggregate> sets(std::int64_t block) override {
    auto sets = SyntheticArchiveSource::sets(block);
    const auto lowest = std::min_element(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.lead < b.lead; });
    if (lowest != sets.end()) {
      // The record is copied before push_back, which may reallocate the vector and leave the
      // iterator dangling.
      ArchiveSetAggregate again = *lowest;
      again.partsSeen += 1000;
      sets.push_back(again);
    }
    return sets;
  }
};

TEST(ArchiveListTest, SetTotalsStayWithinTheirByteLimitAndMatchAnUnboundedList) {
  // Three blocks of sets; rows read across all of them, back and forth.
  auto source = std::make_shared<RestatedSetsSource>(24 * 8187);
  ArchiveListFilter ascending;
  ascending.ascending = true;
  ArchiveList bounded(source, ascending), unbounded(source, ascending);
  // No block is ever dropped under this limit, so this list serves as the reference for the
  // bounded one.
  unbounded.setSetCacheBytes(std::numeric_limits<std::size_t>::max());
  bounded.setSetCacheBytes(1);  // only the block read last stays
  const std::int64_t total = bounded.total();
  ASSERT_EQ(total, unbounded.total());
  std::size_t withSets = 0;
  // Two units of each block forward, then the same backward.
  std::vector<std::int64_t> places;
  // 24 stretches fill three blocks, so twelve even places stand about two units apart and visit
  // the blocks in order.
  for (std::int64_t k = 0; k < 12; ++k) places.push_back(total * k / 12);
  // Going back makes the bounded list return to blocks it has already dropped. The offset of 7
  // makes the windows differ from the forward ones.
  for (std::int64_t k = 11; k >= 0; --k) places.push_back(total * k / 12 + 7);
  for (const std::int64_t at : places) {
    // About one listed row in 57 leads a set.
    const auto got = bounded.rows(at, at + 200);
    const auto want = unbounded.rows(at, at + 200);
    ASSERT_EQ(got.size(), want.size()) << at;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].set, want[i].set) << at;
      if (got[i].set) ++withSets;
    }
    // The limit of one byte is smaller than any block's sets, yet the block just read must stay.
    EXPECT_EQ(bounded.cachedSetBlocks(), 1u) << at;
  }
  // There are 24 windows, so this asks for more than one set per window on average. Without it the
  // comparison could pass on rows that carry no sets at all.
  EXPECT_GT(withSets, 24u);
  EXPECT_EQ(unbounded.cachedSetBlocks(), 3u);
  // Forward both lists read three blocks; on the way back the bounded one has to read the first
  // two again.
  EXPECT_GT(bounded.work().setRecords, unbounded.work().setRecords);
  // One block kept out of three is about a third of the bytes, well under half.
  EXPECT_LE(bounded.cachedSetBytes(), unbounded.cachedSetBytes() / 2);

  // The last record of a lead stored twice is the one a row carries.
  const auto first = unbounded.rows(0, 1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].set);
  EXPECT_EQ(first[0].set->lead, 0);
  // The first record has 8 parts seen and the repeated one 1000 more.
  EXPECT_EQ(first[0].set->partsSeen, 1008);
}

TEST(ArchiveListTest, ADateLaterThanEveryUnitLandsAtTheNewestEnd) {
  auto source = std::make_shared<SyntheticArchiveSource>(3 * 8187);
  ArchiveList descending(source, {});
  ArchiveListFilter up;
  up.ascending = true;
  ArchiveList ascending(source, up);
  // Three stretches span about 7400 seconds, so this date is far beyond them.
  const std::int64_t late = t0 + 1'000'000;
  EXPECT_EQ(descending.land(late).position, 0);
  // No unit's dates reach this far, so a position is given without a unit.
  EXPECT_EQ(descending.land(late).unit, std::nullopt);
  EXPECT_EQ(ascending.land(late).position, ascending.total() - 1);
}

// Units made by hand, each with one listed complete row and the given dates, and the
// fetched ranges the source reports.
class HandMadeUnits : public ArchiveReadSource {
 public:
  struct Unit {
    std::int64_t base;
    std::optional<std::array<std::int64_t, 3>> dates;  // min, median, max; none: undated
  };
  HandMadeUnits(std::vector<Unit> units, std::vector<ArchiveStore::Range> fetched)
      : units_(std::move(units)), fetched_(std::move(fetched)) {}

  std::vector<ArchiveUnit> units() override {
    std::vector<ArchiveUnit> out;
    for (const Unit& u : units_) {
      ArchiveUnitCounts counts;
      // One counted row is enough for the unit to take part in the list.
      counts.cells[4] = 1;
      if (u.dates) {
        counts.dateMin = (*u.dates)[0];
        counts.dateMedian = (*u.dates)[1];
        counts.dateMax = (*u.dates)[2];
      } else {
        // The date fields keep their defaults here, so the undated count is what tells the list to
        // ignore them.
        counts.undated = 1;
      }
      out.emplace_back(u.base, counts);
    }
    return out;
  }
  // No rows are ever supplied, so the answers have to come from the unit counts and the fetched
  // ranges alone.
  ArchiveReadRows rows(const ArchiveUnit&) override { return {}; }
  std::vector<ArchiveSetAggregate> sets(std::int64_t) override { return {}; }
  std::vector<ArchiveStore::Range> covered(std::int64_t from, std::int64_t to) override {
    asked.push_back({from, to});
    std::vector<ArchiveStore::Range> out;
    for (const auto& r : fetched_) {
      // Both ends are inclusive, and a range that overlaps is returned whole, not cut to the
      // numbers asked for. Asked about 24576 to 40959, the source may answer 24566 to 40970, and
      // the list has to cope with the excess.
      if (r.hi >= from && r.lo <= to) out.push_back(r);
    }
    return out;
  }
  std::vector<std::int64_t> mark() override { return {}; }

  // Every range the list asked about, in call order, so a test can also check that it did not ask.
  std::vector<ArchiveStore::Range> asked;

 private:
  std::vector<Unit> units_;
  std::vector<ArchiveStore::Range> fetched_;
};

// `around` is a date, while `low` and `high` are the lowest and highest article numbers the gap
// may include.
struct UnfetchedCase {
  std::string name;
  std::int64_t around, low, high;
  std::vector<ArchiveStore::Range> moreFetched;  // besides the units' own sub-blocks
  std::optional<ArchiveStore::Range> expected;
  bool unitsFetched = true;  // false: the units' own sub-blocks are not in the fetched ranges
};

class ArchiveListUnfetched : public ::testing::TestWithParam<UnfetchedCase> {};

// Dated units at sub-blocks 2, 5 and 9 (dates around 1100, 2100 and 3100) and an undated
// one at sub-block 7; each unit's own numbers are fetched unless the case says otherwise.
TEST_P(ArchiveListUnfetched, FindTheGapOfNumbersAroundADate) {
  const UnfetchedCase& c = GetParam();
  std::vector<ArchiveStore::Range> fetched;
  for (const std::int64_t k : {2, 5, 7, 9}) {
    // Ranges include their last number, hence the minus one: sub-block 2 is 16384 to 24575.
    if (c.unitsFetched) fetched.push_back({k * kStretch, k * kStretch + kStretch - 1});
  }
  fetched.insert(fetched.end(), c.moreFetched.begin(), c.moreFetched.end());
  auto source = std::make_shared<HandMadeUnits>(
      std::vector<HandMadeUnits::Unit>{{2 * kStretch, std::array<std::int64_t, 3>{1000, 1100, 1200}},
                                       {5 * kStretch, std::array<std::int64_t, 3>{2000, 2100, 2200}},
                                       {7 * kStretch, std::nullopt},
                                       {9 * kStretch, std::array<std::int64_t, 3>{3000, 3100, 3200}}},
      fetched);
  ArchiveList list(source, {});
  EXPECT_EQ(list.unfetched(c.around, c.low, c.high), c.expected);
}

// Date 1500 falls after the unit at sub-block 2 (latest 1200) and before the one at 5 (earliest
// 2000), so the gap is 24576 to 40959. With 24576 to 32867 fetched it starts at 32868, and with
// limits 30000 and 35000 it shrinks to those. Across the undated unit it still runs from 49152 to
// 73727, because numbers at both ends are unfetched.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveListUnfetched,
    ::testing::Values(
        UnfetchedCase{"insideFetchedHeaders", 1150, 0, 1'000'000, {}, std::nullopt},
        UnfetchedCase{"onTheLastDateOfAUnit", 1200, 0, 1'000'000, {}, std::nullopt},
        UnfetchedCase{"betweenTwoUnits", 1500, 0, 1'000'000, {}, ArchiveStore::Range{3 * kStretch, 5 * kStretch - 1}},
        UnfetchedCase{"beforeTheFirstUnit", 500, 100, 1'000'000, {}, ArchiveStore::Range{100, 2 * kStretch - 1}},
        UnfetchedCase{"afterTheLastUnit", 5000, 0, 100'000, {}, ArchiveStore::Range{10 * kStretch, 100'000}},
        // The undated unit does not bound the gap; its fetched numbers only split it.
        UnfetchedCase{"acrossAnUndatedUnit", 2500, 0, 1'000'000, {}, ArchiveStore::Range{6 * kStretch, 9 * kStretch - 1}},
        UnfetchedCase{"partlyFetched", 1500, 0, 1'000'000, {{3 * kStretch, 4 * kStretch + 99}},
                      ArchiveStore::Range{4 * kStretch + 100, 5 * kStretch - 1}},
        UnfetchedCase{"wholeGapFetched", 1500, 0, 1'000'000, {{3 * kStretch - 10, 5 * kStretch + 10}}, std::nullopt},
        UnfetchedCase{"clampedToLowAndHigh", 1500, 30'000, 35'000, {}, ArchiveStore::Range{30'000, 35'000}},
        UnfetchedCase{"gapOutsideLowAndHigh", 1500, 50'000, 60'000, {}, std::nullopt},
        // The sub-blocks of listed units never count as the gap, fetched or not.
        UnfetchedCase{"betweenUnitsWhoseNumbersAreNotFetched", 1500, 0, 1'000'000, {},
                      ArchiveStore::Range{3 * kStretch, 5 * kStretch - 1}, false},
        UnfetchedCase{"afterALastUnitWhoseNumbersAreNotFetched", 5000, 0, 100'000, {},
                      ArchiveStore::Range{10 * kStretch, 100'000}, false}),
    [](const auto& info) { return test::caseName(info.param.name); });

TEST(ArchiveListTest, WithoutDatedUnitsEverythingFromLowToHighIsTheGap) {
  auto undated = std::make_shared<HandMadeUnits>(std::vector<HandMadeUnits::Unit>{{kStretch, std::nullopt}},
                                                 std::vector<ArchiveStore::Range>{{kStretch, 2 * kStretch - 1}});
  ArchiveList list(undated, {});
  // The fetched sub-block lies inside the range and both ends are unfetched, so the gap is not
  // shortened.
  EXPECT_EQ(list.unfetched(t0, 0, 5 * kStretch), (ArchiveStore::Range{0, 5 * kStretch}));
  // The list asks once, for the full range from low to high.
  EXPECT_EQ(undated->asked, (std::vector<ArchiveStore::Range>{{0, 5 * kStretch}}));

  // A last unit at the top of the number range leaves no numbers above it.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max() / kStretch * kStretch;
  // This unit ends at the largest 64-bit number, so its base plus 8192 cannot be represented. Date
  // 40 is later than its latest date, 30, which puts the gap above it.
  auto high = std::make_shared<HandMadeUnits>(
      std::vector<HandMadeUnits::Unit>{{top, std::array<std::int64_t, 3>{10, 20, 30}}}, std::vector<ArchiveStore::Range>{});
  ArchiveList topList(high, {});
  EXPECT_EQ(topList.unfetched(40, 0, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  // The gap is known to be empty from the unit alone, so the source is not asked.
  EXPECT_TRUE(high->asked.empty());
}

TEST(ArchiveListTest, TheCacheKeepsTheMostRecentlyUsedUnits) {
  auto source = std::make_shared<SyntheticArchiveSource>(4 * 8187);
  ArchiveList list(source, {});
  list.setCacheUnits(2);
  const std::int64_t total = list.total();
  list.numbers(total - 1, total);  // unit 0
  list.numbers(0, 1);              // unit 3
  // This hit makes unit 0 the most recently used, so the next new unit pushes out unit 3 although
  // unit 0 was loaded first.
  list.numbers(total - 1, total);  // unit 0 again: a hit
  EXPECT_EQ(list.work().decodes, 2);
  list.numbers(total / 2, total / 2 + 1);  // a third unit evicts unit 3
  list.numbers(total - 1, total);
  // Three decodes show that unit 0 stayed. Evicting by age of loading would have dropped it and
  // given four.
  EXPECT_EQ(list.work().decodes, 3);
  list.numbers(0, 1);
  // Unit 3 was evicted and has to be decoded again, while the cache still holds only two units.
  EXPECT_EQ(list.work().decodes, 4);
  EXPECT_EQ(list.cachedUnits(), 2u);
}

}  // namespace
}  // namespace plimsa
