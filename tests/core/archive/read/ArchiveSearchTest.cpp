/*
 * Tests the archive text search on synthetic sources, taking a plain row by row scan as the
 * reference. A search is built from a source and a query, advanced with step() or finish(), and
 * then read through its total, its state for each unit and its work counters. A snapshot of one
 * search can be given to a later one, which takes over results for units that have not changed.
 * The cases cover matching, order of work, takeover, and the units and rows that need no reading
 * or decoding.
 */
#include "core/archive/read/ArchiveSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/archive/read/ArchiveList.h"
#include "support/BoundedSteps.h"
#include "support/CaseName.h"
#include "support/Sanitized.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

using testsupport::SyntheticArchiveSource;

// Listed rows whose subject and poster match, found one row at a time.
std::set<std::int64_t> naiveScan(ArchiveReadSource& source, const ArchiveSearchQuery& query) {
  std::set<std::int64_t> out;
  for (const ArchiveUnit& unit : source.units()) {
    const ArchiveUnitRows rows = source.rows(unit).rows;
    for (std::size_t i = 0; i < rows.count(); ++i) {
      // Unlisted rows are left out even if their text matches, because the search is expected to
      // count listed rows only.
      if (!ArchiveListed::isListed(rows.kind(i), rows.setRef(i))) continue;
      const ArchiveRow r = rows.row(i);
      if (query.matchesByDefinition(r.subject, r.from)) out.insert(r.number);
    }
  }
  return out;
}

struct QueryCase {
  std::string name;
  std::string text;
  std::optional<std::string> poster;
};

class ArchiveSearchQueries : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ArchiveSearchQueries, FindWhatANaiveScanFinds) {
  // Fewer stretches under a sanitizer, where decoding and folding take many times longer.
  const std::int64_t stretches = test::sanitized ? 2 : 4;
  auto source = std::make_shared<SyntheticArchiveSource>(stretches * 8187, 0, true);
  const ArchiveSearchQuery query(GetParam().text, GetParam().poster);
  const auto expected = naiveScan(*source, query);
  // Two case names steer these checks, so renaming a case in the table changes what is tested. The
  // checks keep the comparison from passing merely because both sides are empty. At most 4 * 8187
  // = 32,748 rows are made, so the rare word may well be absent and nothing is asked of it.
  if (GetParam().name == "nothingMatches") {
    EXPECT_TRUE(expected.empty());
  } else if (GetParam().name != "rareWholeWord") {  // one row in 250,000 carries it
    EXPECT_FALSE(expected.empty());
  }
  auto search = std::make_shared<ArchiveSearch>(source, query, std::nullopt, 2);
  search->finish();
  ASSERT_TRUE(search->done());
  EXPECT_EQ(search->found(), static_cast<std::int64_t>(expected.size()));

  ArchiveListFilter ascending;
  ascending.ascending = true;
  // The finished search now serves as the list's filter, so the same matches must come out as row
  // numbers. Comparing sets ignores order, hence the separate sorted check on the vector.
  ArchiveList list(source, ascending, search);
  const auto numbers = list.numbers(0, list.total());
  EXPECT_EQ(std::set<std::int64_t>(numbers.begin(), numbers.end()), expected);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

// A case with nullopt sets no condition on the poster, and an empty text leaves the poster as the
// only condition. The accented letters are written as UTF-8 bytes; in the poster query the hex
// escape ends at L because L is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveSearchQueries,
    ::testing::Values(QueryCase{"twoWords", "beach sunset", std::nullopt},
                      QueryCase{"oneWordAnyCase", "BEACH", std::nullopt},
                      QueryCase{"accentBlind", "cafe", std::nullopt},
                      QueryCase{"accentInQuery", "Caf\xC3\xA9", std::nullopt},
                      QueryCase{"ringAndUmlaut", "angstrom", std::nullopt},
                      QueryCase{"wholeWord", "\"beach\"", std::nullopt},
                      QueryCase{"wholeWordAndWord", "\"sunset\" img", std::nullopt},
                      QueryCase{"rareWholeWord", "\"zebrafish\"", std::nullopt},
                      QueryCase{"hyphenated", "sun-set", std::nullopt},
                      QueryCase{"nothingMatches", "nowhere-to-be-found", std::nullopt},
                      QueryCase{"poster", "", std::string("noel")},
                      QueryCase{"posterAndWord", "vacation", std::string("NO\xC3\x8BL")},
                      QueryCase{"plainPoster", "", std::string("poster12 ")}),
    [](const auto& info) { return test::caseName(info.param.name); });

TEST(ArchiveSearchTest, SearchesNewestUnitsFirstAndResumesByBudget) {
  auto source = std::make_shared<SyntheticArchiveSource>(5 * 8187, 0, true);
  const ArchiveSearchQuery query("beach", std::nullopt);
  ArchiveSearch stepped(source, query, std::nullopt, 1);
  ASSERT_EQ(stepped.pending().size(), 5u);
  // Two of the five units are searched, from the highest index down: 4 and 3 are done, 2 is not,
  // and the share is 2 / 5 = 0.4.
  stepped.step(2);
  using Kind = ArchiveSearch::State::Kind;
  EXPECT_NE(stepped.state(4).kind, Kind::notSearched);
  EXPECT_NE(stepped.state(3).kind, Kind::notSearched);
  EXPECT_EQ(stepped.state(2).kind, Kind::notSearched);
  EXPECT_DOUBLE_EQ(stepped.searchedShare(), 0.4);
  ASSERT_TRUE(
      test::stepUntil([&] { return stepped.done(); }, [&] { stepped.step(1); }, 100, "the stepped search's end"));

  ArchiveSearch whole(source, query);
  whole.finish();
  EXPECT_EQ(stepped.found(), whole.found());
  // Comparing unit by unit shows that splitting the work into steps changes no result, which equal
  // totals alone would not prove.
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(stepped.state(k), whole.state(k)) << k;
}

TEST(ArchiveSearchTest, ASearchOverTheSameArchiveTakesOverSearchedUnits) {
  auto source = std::make_shared<SyntheticArchiveSource>(3 * 8187, 0, true);
  const ArchiveSearchQuery query("sunset", std::nullopt);
  ArchiveSearch first(source, query, std::nullopt, 1);
  first.step(2);
  // Two of three units were searched before the snapshot, so two are reused and one is left
  // pending. The same snapshot under another query gives nothing, since its matches belong to the
  // first query's words.
  ArchiveSearch again(source, query, first.snapshot(), 1);
  EXPECT_EQ(again.work().reused, 2);
  EXPECT_EQ(again.pending().size(), 1u);
  ArchiveSearch other(source, ArchiveSearchQuery("beach", std::nullopt), first.snapshot(), 1);
  EXPECT_EQ(other.work().reused, 0);
}

// Three stretches whose middle one is staged: its rows are held, with its staged windows.
class StagedMiddle : public SyntheticArchiveSource {
 public:
  StagedMiddle() : SyntheticArchiveSource(3 * 8187, 0, true) {}
  std::vector<ArchiveUnit> units() override {
    auto out = SyntheticArchiveSource::units();
    ArchiveUnit& middle = out[1];
    // Two windows are needed: the cases below shorten or drop the second one through staged[1] and
    // pop_back().
    middle.staged = {{middle.base, middle.base + 4000}, {middle.base + 4001, middle.base + 8191}};
    // Each call to units() builds a new held object, so equal units need not share the same
    // pointer.
    middle.held = std::make_shared<const ArchiveUnitRows>(rows(middle).rows);
    return out;
  }
};

struct SnapshotChange {
  std::string name;
  std::function<void(ArchiveUnit&)> change;  // applied to the earlier search's middle unit
  bool searchedAgain;
};

class ArchiveSearchTakeOver : public ::testing::TestWithParam<SnapshotChange> {};

TEST_P(ArchiveSearchTakeOver, OnlyUnitsWithTheSameCountsBlockAndStagedWindows) {
  auto source = std::make_shared<StagedMiddle>();
  const ArchiveSearchQuery query("beach", std::nullopt);
  ArchiveSearch first(source, query, std::nullopt, 1);
  first.finish();
  // The middle unit must have matches: found is dereferenced below, and subtracting its count has
  // to change the total.
  ASSERT_TRUE(first.state(1).isMatch());
  auto earlier = first.snapshot();
  // Only the snapshot is altered while the source stays as it was, so the second search sees a
  // difference in the middle unit alone.
  GetParam().change(earlier.units[1]);

  ArchiveSearch again(source, query, earlier, 1);
  using Kind = ArchiveSearch::State::Kind;
  if (GetParam().searchedAgain) {
    EXPECT_EQ(again.state(1).kind, Kind::notSearched);
    EXPECT_EQ(again.work().reused, 2);
    EXPECT_EQ(again.pending(), (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}}));
    // Until unit 1 is searched again, the total holds only the matches taken over from units 0 and
    // 2.
    EXPECT_EQ(again.found(), first.found() - first.state(1).found->count());
  } else {
    EXPECT_EQ(again.state(1), first.state(1));
    EXPECT_EQ(again.work().reused, 3);
    EXPECT_TRUE(again.done());
    EXPECT_EQ(again.found(), first.found());
  }
  // With everything taken over there is nothing left to search; otherwise this fills in unit 1.
  // Both ways must end in the first search's states.
  again.finish();
  EXPECT_EQ(again.found(), first.found());
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(again.state(k), first.state(k)) << k;
}

// A change to the counts, the block record or a staged window, even by one number, forces a new
// search of the unit. Late completions, the sub-block index and the held rows may differ without
// losing the earlier result.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveSearchTakeOver,
    ::testing::Values(
        SnapshotChange{"nothing", [](ArchiveUnit&) {}, false},
        SnapshotChange{"counts", [](ArchiveUnit& u) { u.counts.cells[4] += 1; }, true},
        SnapshotChange{"blockRecord", [](ArchiveUnit& u) { u.block = ArchiveStore::BlockInfo{.id = 0}; }, true},
        SnapshotChange{"stagedWindowBound", [](ArchiveUnit& u) { u.staged[1].hi -= 1; }, true},
        SnapshotChange{"stagedWindowMissing", [](ArchiveUnit& u) { u.staged.pop_back(); }, true},
        SnapshotChange{"lateCompletions", [](ArchiveUnit& u) { u.completeLate.insert(u.base + 8); }, false},
        SnapshotChange{"subBlockIndex", [](ArchiveUnit& u) { u.sub = 5; }, false},
        SnapshotChange{"heldRows", [](ArchiveUnit& u) { u.held.reset(); }, false}),
    [](const auto& info) { return test::caseName(info.param.name); });

TEST(ArchiveSearchTest, AQuotedWordNoTokenFilterHoldsSkipsEveryUnit) {
  auto source = std::make_shared<SyntheticArchiveSource>(3 * 8187, 0, true);
  ArchiveSearch search(source, ArchiveSearchQuery("\"qqqqzzzz\"", std::nullopt), std::nullopt, 1);
  search.finish();
  EXPECT_EQ(search.found(), 0);
  // Every unit is either read or skipped. A filter can only rule a unit out, so one let through is
  // read and its rows still give no match.
  EXPECT_EQ(search.work().read + search.work().skipped, 3);
  EXPECT_GE(search.work().skipped, 2);  // a hash collision may let one through
}

TEST(ArchiveSearchTest, PlainAsciiRowsAreNotDecoded) {
  auto source = std::make_shared<SyntheticArchiveSource>(8187, 0, false);
  ArchiveSearch search(source, ArchiveSearchQuery("img", std::nullopt), std::nullopt, 1);
  search.finish();
  // The lower bound proves that the rows were really looked at; without it, zero decoded rows
  // could also come from a skipped unit.
  EXPECT_GT(search.work().rowsLooked, 7000);
  EXPECT_EQ(search.work().rowsDecoded, 0);
}

}  // namespace
}  // namespace plimsa
