/*
 * Checks how MoveWindows cuts article ranges into windows and what GroupMove::finishMove changes
 * in the database. The window tests are tables: a row's ranges and extents go into a cutter,
 * allWindows drains a copy of it, and both the windows and the cutter's bounds are compared. The
 * second table also hands the cutter a lookup that tells it where lines lie. The finishMove test
 * fills two groups, so a change that reaches past the moved group shows up.
 */
#include "core/engine/GroupMove.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/db/Database.h"
#include "core/engine/HeaderMove.h"
#include "core/engine/MoveWindows.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;
using Spans = std::vector<ArticleSpan>;

// Every window the cutter gives, stopping with a failure past `most`.
Spans allWindows(MoveWindows windows, std::size_t most = 1000) {
  Spans all;
  // The cutter came in by value, so draining it leaves the caller's own at its start, and bounds()
  // can still be asked there. The limit makes a cutter that does not end fail the test instead of
  // hanging it.
  while (const auto window = windows.next()) {
    all.push_back(*window);
    if (all.size() > most) {
      ADD_FAILURE() << "more than " << most << " windows were cut";
      break;
    }
  }
  return all;
}

TEST(MoveWindowsTest, RangesAndExtentsBecomeSubBlockWindows) {
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Spans ranges, extents, windows;
  };
  // Cuts fall at multiples of 8192 counted from article 0, not from the start of a range: 8190 to
  // 8193 becomes 8190-8191 and 8192-8193. Ranges that touch or overlap come out as one, a single
  // missing number (200) keeps them apart, and numbers below 0 are dropped. In the rows that end
  // at the largest 64-bit value, computing hi + 1 would overflow.
  const std::vector<Case> cases = {
      {{{0, 20000}}, {}, {{0, 8191}, {8192, 16383}, {16384, 20000}}},
      {{{100, 199}, {200, 300}}, {}, {{100, 300}}},
      {{{100, 199}, {201, 300}}, {}, {{100, 199}, {201, 300}}},
      {{{10, 20}}, {{5, 5}}, {{5, 5}, {10, 20}}},
      {{{-5, 3}}, {}, {{0, 3}}},
      {{{-9, -1}}, {}, {}},
      {{}, {}, {}},
      {{{8190, 8193}}, {}, {{8190, 8191}, {8192, 8193}}},
      {{{1, 50}, {10, 20}}, {{60, 70}}, {{1, 50}, {60, 70}}},
      {{{highest - 2, highest}}, {}, {{highest - 2, highest}}},
      {{{highest - 8192, highest}}, {}, {{highest - 8192, highest - 8192}, {highest - 8191, highest}}},
  };
  for (const auto& c : cases) {
    const MoveWindows windows(c.ranges, c.extents);
    EXPECT_EQ(allWindows(windows), c.windows);
    const auto bounds = windows.bounds();
    // With no windows there are no bounds, and front() and back() must not be called on an empty
    // vector.
    if (c.windows.empty()) {
      EXPECT_FALSE(bounds);
    } else {
      EXPECT_EQ(bounds, (ArticleSpan{c.windows.front().lo, c.windows.back().hi}));
    }
  }
}

// Numbers that were never fetched are stored only where the spool holds lines: an extent
// a hostile server stretched to the largest article number costs the windows of its lines,
// not the 2^50 windows it spans. Windows of fetched ranges are all given, lines or not.
TEST(MoveWindowsTest, AnExtentGivesOnlyTheWindowsOfItsLines) {
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    Spans ranges;
    Spans extents;                    // as the spool gives them: per gap, lowest to highest line
    std::vector<std::int64_t> lines;  // the spooled numbers in those gaps
    Spans windows;
  };
  // One line brings in its whole 8192 block, clipped to the merged stretch: 50'000 gives 49'152 to
  // 50'000, and 1'010'000 gives a window up to 1'015'807 (124 * 8192 - 1). In the last row -7 does
  // not count as a line, so block 0 to 8191 is left out and the bounds start at 8192.
  const std::vector<Case> cases = {
      {"far lines past a fetched range",
       {{1, 10000}},
       {{1'010'000, highest}},
       {1'010'000, highest},
       {{1, 8191}, {8192, 10000}, {1'010'000, 1'015'807}, {highest - 8191, highest}}},
      {"lines beside a fetched range merge with it",
       {{100, 200}},
       {{99, 99}, {201, 50'000}},
       {99, 201, 50'000},
       {{99, 8191}, {49'152, 50'000}}},
      {"a fetched range inside a merged stretch",
       {{1, 200}, {100'000, 100'010}},
       {{201, 99'999}},
       {201, 50'000, 99'999},
       {{1, 8191}, {49'152, 57'343}, {98'304, 100'010}}},
      {"a fetched range that joins an extent's far end",
       {{20'001, 20'100}},
       {{3, 20'000}},
       {3, 20'000},
       {{3, 8191}, {16'384, 20'100}}},
      {"lines below zero", {}, {{-7, 9000}}, {-7, 9000}, {{8192, 9000}}},
  };
  for (const auto& c : cases) {
    const std::set<std::int64_t> lines(c.lines.begin(), c.lines.end());
    std::int64_t asked = 0;
    const MoveWindows windows(c.ranges, c.extents, [&](std::int64_t lo, std::int64_t hi) -> std::optional<std::int64_t> {
      ++asked;
      const auto it = lines.lower_bound(lo);
      if (it == lines.end() || *it > hi) return std::nullopt;
      return *it;
    });
    EXPECT_EQ(allWindows(windows), c.windows) << c.what;
    // Bounds the lookups as well as the result: asking once per window up to the largest number
    // would give the same windows but not end in useful time.
    EXPECT_LT(asked, 100) << c.what;
    EXPECT_EQ(windows.bounds(), (ArticleSpan{c.windows.front().lo, c.windows.back().hi})) << c.what;
  }
}

TEST(FinishMoveTest, ClosesTheFirstHalfInOneGo) {
  ScratchFolder folder;
  Database db(folder.file("plimsa.sqlite"));
  LibraryFixture rows(db);
  const auto group = rows.group("a.b");
  const auto other = rows.group("a.c");
  const std::string g = std::to_string(group);
  db.execute("INSERT INTO fetched_ranges(group_id, lo, hi) VALUES(" + g + ", 1, 10), (" + std::to_string(other) +
             ", 1, 10)");
  db.execute("INSERT INTO empty_ranges(group_id, lo, hi) VALUES(" + g + ", 11, 12)");
  db.execute(
      "INSERT INTO fetch_jobs(group_id, mode, spans, total, state, created_at, updated_at) VALUES"
      "(" + g + ", 'm', '', 1, 0, 1, 1), (" + g + ", 'm', '', 1, 4, 1, 1)");
  EXPECT_TRUE(db.hasEmptyRanges(group));
  HeaderMove::setMetaValue(db, group, std::string(HeaderMove::kCopy));

  // Run inside one transaction, so the removal, the deleted ranges, the job changes and the new
  // phase take effect together or not at all.
  db.transaction([&] { GroupMove::finishMove(db, group, 1234); });

  EXPECT_EQ(db.intValue("SELECT count(*) FROM removals WHERE group_id=? AND phase='moved'", {group}), 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetched_ranges WHERE group_id=?", {group}), 0);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetched_ranges WHERE group_id=?", {other}), 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM empty_ranges WHERE group_id=?", {group}), 0);
  EXPECT_FALSE(db.hasEmptyRanges(group));
  // Of the group's two jobs only the one in state 0 goes to state 5 with the given time and
  // reason; the one in state 4 stays as it was.
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetch_jobs WHERE state=5 AND updated_at=1234 AND paused_reason=?",
                        {std::string(GroupMove::kMovedReason)}),
            1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetch_jobs WHERE state=4"), 1);
  EXPECT_EQ(HeaderMove::metaValue(db, group), "rows");

  // A removal already queued keeps its own phase and cursor.
  db.execute("UPDATE removals SET cursor=7");
  db.transaction([&] { GroupMove::finishMove(db, group, 1300); });
  EXPECT_EQ(db.intValue("SELECT cursor FROM removals WHERE group_id=?", {group}), 7);
}

}  // namespace
}  // namespace plimsa
