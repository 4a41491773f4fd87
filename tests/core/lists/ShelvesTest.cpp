/*
 * Checks the shelves, short pages of a group's sets in a fixed order, and the Results shelf, which
 * builds a table for a query once and then serves pages from it. The fixture's helpers fetch pages
 * through the store and count the builds. Cursors and the results table stay in the store between
 * calls, so a page can depend on the calls before it. The last test reads the newest sets of
 * several groups together with their total.
 */
#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "core/lists/ReadStore.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::runTask;
using test::ScratchFolder;

class ShelvesTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.shelves");
  asio::io_context context;
  // A reference into db, so cursors and results last for one test; GoogleTest makes a new fixture
  // for the next.
  ReadStore& store = db.reader();

  std::vector<std::int64_t> ids(const std::vector<SetRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  std::vector<SetRow> shelf(ShelfKind kind, std::int64_t offset, std::int64_t limit) {
    return runTask(context, store.shelf(g, kind, offset, limit));
  }
  // Without a ticket the current one is taken at the moment of the call, so an earlier abandon
  // does not cancel it. Pass one taken before an abandon to get a stale build.
  std::vector<SetRow> results(const SetQuery& q, std::int64_t offset, std::int64_t limit,
                              std::optional<OpenTicket> ticket = std::nullopt) {
    return runTask(context, store.shelfResults(g, q, 1700000000, offset, limit,
                                               ticket.value_or(OpenTicket::current(store.shelfTickets()))));
  }
  std::int64_t builds() { return runTask(context, store.inspect([](ReadStore& s) { return s.resultBuilds; })); }
};

TEST_F(ShelvesTest, KindsRoundTripTheirRawValues) {
  for (const ShelfKind kind : ShelfKinds::allCases) EXPECT_EQ(ShelfKinds::fromRaw(ShelfKinds::rawValue(kind)), kind);
  EXPECT_FALSE(ShelfKinds::fromRaw("oldest"));
}

TEST_F(ShelvesTest, PagesInOrderSeekWithoutRepeatingOrSkippingEqualDates) {
  std::vector<std::int64_t> made;
  for (int i = 0; i < 45; ++i) made.push_back(lib.set({.group = g, .dateMin = 0, .dateMax = 1000 + i / 4}));
  // Four sets share each date; newest first, then the higher id first: the reverse of making.
  const std::vector<std::int64_t> expected(made.rbegin(), made.rend());
  std::vector<std::int64_t> seen;
  // The page breaks fall inside a shared date. The first page ends with i = 25 and the second
  // begins with i = 24, both dated 1006, so seeking by date alone would repeat or skip sets. The
  // last page holds the remaining 5.
  for (std::int64_t offset = 0; offset < 45; offset += 20) {
    const auto page = ids(shelf(ShelfKind::newest, offset, 20));
    seen.insert(seen.end(), page.begin(), page.end());
  }
  EXPECT_EQ(seen, expected);
  const auto cursor = runTask(context, store.inspect([key = std::to_string(g) + " newest"](ReadStore& s) {
    return s.shelfCursors.at(key);
  }));
  EXPECT_EQ(cursor.first, 45);
  // The cursor keeps the sort values of the last row given out: the lowest date, 1000, and the id
  // of the set made first.
  EXPECT_EQ(cursor.second, (std::vector<SQLValue>{std::int64_t{1000}, made.front()}));
  // An offset out of order falls back to LIMIT/OFFSET and gives the same page.
  EXPECT_EQ(ids(shelf(ShelfKind::newest, 20, 20)), std::vector<std::int64_t>(expected.begin() + 20, expected.begin() + 40));
  // A limit of 0 is raised to one row, and a limit beyond the end gives what there is.
  EXPECT_EQ(shelf(ShelfKind::newest, 0, 0).size(), 1u);
  EXPECT_EQ(shelf(ShelfKind::newest, 0, 1000).size(), 45u);
}

TEST_F(ShelvesTest, EachKindKeepsItsSetsInItsOrder) {
  const auto small = lib.set({.group = g, .kind = 1, .bytes = 10, .dateMin = 0, .dateMax = 50});
  const auto big = lib.set({.group = g, .kind = 0, .bytes = 900, .dateMin = 0, .dateMax = 40});
  const auto repair = lib.set({.group = g, .par2Files = 1, .bytes = 500, .dateMin = 0, .dateMax = 30});
  const auto brokenRepair =
      lib.set({.group = g, .fileTotal = 3, .filesSeen = 2, .par2Files = 1, .dateMin = 0, .dateMax = 60});
  // Newer, larger, a picture and with repair files: this set would lead the shelves below if the
  // group were not checked.
  lib.set({.group = lib.group("alt.other"), .kind = 1, .par2Files = 1, .bytes = 99999, .dateMin = 0, .dateMax = 99});
  EXPECT_EQ(ids(shelf(ShelfKind::newest, 0, 10)), (std::vector<std::int64_t>{brokenRepair, small, big, repair}));
  // brokenRepair has the default 1000 bytes.
  EXPECT_EQ(ids(shelf(ShelfKind::largest, 0, 2)), (std::vector<std::int64_t>{brokenRepair, big}));
  EXPECT_EQ(ids(shelf(ShelfKind::largest, 2, 2)), (std::vector<std::int64_t>{repair, small}));
  EXPECT_EQ(ids(shelf(ShelfKind::pictures, 0, 10)), (std::vector<std::int64_t>{small}));
  EXPECT_EQ(ids(shelf(ShelfKind::completeWithRepair, 0, 10)), (std::vector<std::int64_t>{repair}));
  // brokenRepair is newer, at 60, but has only 2 of its 3 files, so the set dated 50 is the
  // answer.
  EXPECT_EQ(runTask(context, store.newestCompleteSet(g))->id, small);
  EXPECT_FALSE(runTask(context, store.newestCompleteSet(9999)));
}

TEST_F(ShelvesTest, ResultsBuildOnceArePagedAndAreAlwaysInDateOrder) {
  std::vector<std::int64_t> made;
  for (int i = 0; i < 30; ++i) {
    made.push_back(lib.set({.group = g, .name = "set " + std::to_string(29 - i), .bytes = i, .dateMin = 0,
                            .dateMax = 100 + i}));
  }
  const SetQuery byName{.sort = SetSort::name, .ascending = true};
  // The name order and its ascending flag do not reach the shelf, which stays newest first. The
  // next page at offset 10 uses the same table, while offset 0 builds again even for the same
  // query.
  const auto first = ids(results(byName, 0, 10));
  EXPECT_EQ(first, std::vector<std::int64_t>(made.rbegin(), made.rbegin() + 10));  // newest first
  EXPECT_EQ(builds(), 1);
  EXPECT_EQ(ids(results(byName, 10, 10)), std::vector<std::int64_t>(made.rbegin() + 10, made.rbegin() + 20));
  EXPECT_EQ(builds(), 1);
  results(byName, 0, 10);
  EXPECT_EQ(builds(), 2);
  // With the default date order, ascending does count and gives the oldest first. The query
  // differs from the one built last, so a page at offset 20 also needs a new build.
  const auto oldest = ids(results({.ascending = true}, 20, 10));
  EXPECT_EQ(oldest, std::vector<std::int64_t>(made.begin() + 20, made.end()));
  EXPECT_EQ(builds(), 3);
  EXPECT_EQ(runTask(context, store.shelfResultsInfo()), (ShelfResultsInfo{30, false}));
  // Only the current results table is kept.
  EXPECT_EQ(runTask(context, store.inspect([](ReadStore& s) {
              Statement st(s.conn().db(), "SELECT count(*) FROM sqlite_temp_master WHERE type='table'");
              st.step();
              return st.columnInt(0);
            })),
            1);
}

// The Results shelf finds, by either index, the sets the list finds for the same words.
TEST_F(ShelvesTest, ResultsOfASearchHoldTheSetsTheListFinds) {
  for (const bool inWord : {false, true}) {
    SCOPED_TRACE(inWord ? "in-word index" : "word index");
    if (inWord) {
      db.setInWordSearch(true);
      db.execute("DELETE FROM upkeep WHERE task='backfill_search_tri'");
    }
    // Both rounds write to the same database. The suffix gives each round its own words, so
    // "holidayb" finds only the set made in the second round.
    const std::string suffix = inWord ? "b" : "a";
    const auto made = [&](const std::string& name, std::int64_t date) {
      const auto set = lib.set({.group = g, .name = name, .dateMin = date, .dateMax = date});
      lib.indexWords(lib.file({.group = g, .set = set, .name = name + ".bin", .tmpl = name + " (\x01/1)", .date = date}));
      return set;
    };
    const auto holiday = made("holiday" + suffix + " pictures", 1699990000);
    made("beach" + suffix + " pictures", 1699980000);
    const auto listed = [&](const SetQuery& q) {
      const auto h = runTask(context, store.openView(g, q, 1700000000));
      std::vector<std::int64_t> found;
      for (const auto& row : runTask(context, store.windowRows(h, 0, h.count))) found.push_back(row.id);
      runTask(context, store.closeView(h.id));
      return found;
    };
    EXPECT_EQ(ids(results({.text = "holiday" + suffix}, 0, 10)), std::vector<std::int64_t>{holiday});
    // "pictures" is in every set made here and "olida" lies inside a word, where a prefix match
    // cannot reach it. What they find depends on the round, so the list is the measure, not fixed
    // ids.
    for (const std::string& text : {"holiday" + suffix, std::string("pictures"), std::string("olida")}) {
      const SetQuery q{.text = text};
      EXPECT_EQ(ids(results(q, 0, 10)), listed(q)) << text;
    }
  }
}

TEST_F(ShelvesTest, AbandonedResultsBuildLeavesThePreviousResults) {
  for (int i = 0; i < 5; ++i) lib.set({.group = g, .dateMin = 0, .dateMax = 100 + i});
  results({}, 0, 10);
  const auto stale = OpenTicket::current(store.shelfTickets());
  store.shelfTickets()->abandon();
  // completeOnly makes this another query, so it needs a build, and the stale ticket cancels that.
  // The five earlier results must survive, and offset 2 then leaves three of them.
  EXPECT_THROW(results({.completeOnly = true}, 0, 10, stale), Cancelled);
  EXPECT_EQ(runTask(context, store.shelfResultsInfo()), (ShelfResultsInfo{5, false}));
  EXPECT_EQ(results({}, 2, 10).size(), 3u);
}

// The home page's cards and its base: each group's newest sets and the groups' total in one
// read transaction. A group whose sets are read elsewhere gets no rows here but is counted; a
// group without an exact count makes the total unknown, and its cards still come.
TEST_F(ShelvesTest, NewestShelvesOfSeveralGroupsComeWithTheirTotalInOneRead) {
  const auto second = lib.group("alt.binaries.second");
  const auto elsewhere = lib.group("alt.binaries.elsewhere");
  std::vector<std::int64_t> first, next;
  for (int i = 0; i < 5; ++i) first.push_back(lib.set({.group = g, .dateMin = 0, .dateMax = 100 + i}));
  for (int i = 0; i < 2; ++i) next.push_back(lib.set({.group = second, .dateMin = 0, .dateMax = 300 + i}));
  lib.set({.group = elsewhere, .dateMin = 0, .dateMax = 500});
  const std::vector<std::int64_t> newestFirst = {first[4], first[3], first[2]};
  const std::vector<std::int64_t> nextFirst = {next[1], next[0]};
  const auto stats = [](const char* change, std::int64_t group) {
    return std::string(change) + " WHERE group_id = " + std::to_string(group);
  };

  struct Case {
    const char* what;
    std::string change;  // to group_stats, before the read
    std::vector<std::int64_t> groups;
    std::vector<std::vector<std::int64_t>> cards;
    std::optional<std::int64_t> total;
  };
  // The changes are not undone between cases, so their order matters: second stays inexact after
  // the fourth case, and the fifth leaves it out. No groups gives a total of 0, not an unknown
  // one, and a repeated group is counted once.
  const Case cases[] = {
      {"every count exact", "", {g, second, elsewhere}, {newestFirst, nextFirst, {}}, 8},
      {"no groups", "", {}, {}, 0},
      {"a group asked twice", "", {second, second}, {nextFirst, nextFirst}, 2},
      {"one group still being counted", stats("UPDATE group_stats SET exact = 0", second), {g, second},
       {newestFirst, nextFirst}, std::nullopt},
      {"one group without a count", stats("DELETE FROM group_stats", elsewhere), {g, elsewhere}, {newestFirst, {}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.change.empty()) db.execute(c.change);
    // Looking at the counter through inspect does not raise it, so the difference of 1 belongs to
    // newestShelves alone.
    const auto before = runTask(context, store.inspect([](ReadStore& s) { return s.conn().reads(); }));
    const NewestShelves home = runTask(context, store.newestShelves(c.groups, 3, {elsewhere}));
    EXPECT_EQ(runTask(context, store.inspect([](ReadStore& s) { return s.conn().reads(); })), before + 1)
        << "the rows and the total in one read transaction";
    std::vector<std::vector<std::int64_t>> cards;
    for (const auto& rows : home.rows) cards.push_back(ids(rows));
    EXPECT_EQ(cards, c.cards);
    EXPECT_EQ(home.total, c.total);
  }
  const NewestShelves home = runTask(context, store.newestShelves({g}, 3, {}));
  // Whole rows are compared here, not just ids, so the cards must carry the same values as the
  // shelf.
  EXPECT_EQ(home.rows, (std::vector<std::vector<SetRow>>{shelf(ShelfKind::newest, 0, 3)})) << "the shelf's own rows";
}

}  // namespace
}  // namespace plimsa
