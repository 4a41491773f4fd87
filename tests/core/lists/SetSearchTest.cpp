/*
 * Checks which sets a search text finds through the word index and the in-word index, and how the
 * matches are gathered in batches. The fixture writes sets with indexed files into a scratch
 * database; listed() then goes through a whole view, while search() runs the batch search alone
 * and keeps its progress reports. Batch size, match cap and hooks are set inside the store and
 * last until changed, so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/base/Clock.h"
#include "core/base/PlimsaError.h"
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

// A clock that moves one second on every reading: every batch seems slow.
class SlowClock final : public Clock {
 public:
  // Reading the time is what moves it: the first call gives one hour and one second, the next a
  // second more. The method is const, hence the mutable members.
  TimePoint now() const override {
    std::lock_guard guard(mutex_);
    at_ += std::chrono::seconds(1);
    return at_;
  }
  Task<void> sleepUntil(TimePoint, CancelToken) override { co_return; }

 private:
  mutable std::mutex mutex_;
  mutable TimePoint at_{std::chrono::hours(1)};
};

// Lists with a search text, through the word index and the in-word index.
class SetSearchTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the database needs the folder's
  // path, the fixture needs the database, and the database goes before the folder that holds its
  // file.
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.search");
  std::int64_t other = lib.group("alt.binaries.elsewhere");
  asio::io_context context;
  ReadStore& store = db.reader();

  // The search matches files and returns their sets, so each set gets one file that carries its
  // name. Without indexWords the set would exist, but the current indexes would not find it.
  std::int64_t setWithFile(std::int64_t group, const std::string& name, std::int64_t date,
                           const std::string& poster = "poster <p@example.com>") {
    const auto set = lib.set({.group = group, .name = name, .poster = poster, .dateMin = date, .dateMax = date});
    const auto file = lib.file({.group = group, .set = set, .name = name + ".bin", .tmpl = name + " (\x01/1)",
                                .poster = poster, .date = date});
    lib.indexWords(file);
    return set;
  }
  // The setting alone is not enough: while this task's upkeep row exists, searches stay with the
  // word index. The in-word test puts the row back to show it.
  void inWordOn() {
    db.setInWordSearch(true);
    db.execute("DELETE FROM upkeep WHERE task='backfill_search_tri'");
  }
  std::vector<std::int64_t> listed(const SetQuery& q) {
    const auto h = runTask(context, store.openView(g, q, 1700000000));
    std::vector<std::int64_t> ids;
    for (const auto& row : runTask(context, store.windowRows(h, 0, h.count))) ids.push_back(row.id);
    runTask(context, store.closeView(h.id));
    return ids;
  }
  // Tells of the latest search only, so ask right after it; a call of searchSources changes the
  // flag too.
  bool inWord() { return runTask(context, store.inspect([](ReadStore& s) { return s.lastSearchInWord; })); }

  struct Searched {
    std::vector<std::int64_t> ids;  // newest first
    bool capped = false;
    std::vector<ListBuild> reports;
  };
  // Runs one search of `text` into a fresh id table of `reader` and reads the table back.
  Searched search(ReadStore& reader, const std::string& text, bool keepOldest = false,
                  std::optional<std::string> poster = std::nullopt, std::optional<OpenTicket> ticket = std::nullopt,
                  std::int64_t dateLow = std::numeric_limits<std::int64_t>::min()) {
    // The temp table is visible only to the connection that made it, so creating, filling, reading
    // and dropping it all happen inside one run on this reader.
    return runTask(context, reader.run([&]() -> Task<Searched> {
      const std::int64_t n = ++reader.next;
      const std::string table = "temp.ids_" + std::to_string(n);
      reader.conn().execute("CREATE TEMP TABLE ids_" + std::to_string(n) + "(id INTEGER PRIMARY KEY, k)");
      Searched out;
      try {
        out.capped = co_await reader.searchIDs(n, g, text, poster, dateLow, std::numeric_limits<std::int64_t>::max(),
                                               keepOldest, ticket, [&](const ListBuild& b) { out.reports.push_back(b); });
      } catch (...) {
        reader.dropBuildTables(n);
        throw;
      }
      // k holds the date, so the result is newest first even when the oldest matches were kept.
      // The loop reads to the last row because SQLite refuses to drop a table that a statement is
      // still reading.
      Statement s(reader.conn().db(), "SELECT id FROM " + table + " ORDER BY k DESC, id DESC");
      while (s.step()) out.ids.push_back(s.columnInt(0));
      reader.dropBuildTables(n);
      co_return out;
    }));
  }
  // `count` sets named "batch <i>" with dates shuffled against their ids; ids newest first.
  std::vector<std::int64_t> manySets(int count) {
    // Each date from 1000 to 1000 + count - 1 is used once, so the expected order has no ties.
    // Batches go by file id; shuffled dates keep that order from being the date order as well.
    std::vector<std::int64_t> dates(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) dates[static_cast<std::size_t>(i)] = 1000 + i;
    std::shuffle(dates.begin(), dates.end(), std::mt19937(11));
    std::vector<std::pair<std::int64_t, std::int64_t>> made;
    for (int i = 0; i < count; ++i) {
      const auto date = dates[static_cast<std::size_t>(i)];
      made.emplace_back(date, setWithFile(g, "batch " + std::to_string(i), date));
    }
    std::sort(made.rbegin(), made.rend());
    std::vector<std::int64_t> ids;
    for (const auto& [date, id] : made) ids.push_back(id);
    return ids;
  }
};

TEST_F(SetSearchTest, WholeWordsMatchAsPrefixesOnlyInTheirGroup) {
  // "ware" begins warehouse but only ends software, so the word index finds one set. The other
  // group's warehouse is kept out by its group alone.
  const auto soft = setWithFile(g, "software collection", 10);
  const auto ware = setWithFile(g, "warehouse photos", 20);
  setWithFile(other, "warehouse elsewhere", 30);
  EXPECT_EQ(listed({.text = "ware"}), std::vector<std::int64_t>{ware});
  EXPECT_FALSE(inWord());
  EXPECT_EQ(listed({.text = "SOFT coll"}), std::vector<std::int64_t>{soft});
  EXPECT_TRUE(listed({.text = "nothing"}).empty());
}

TEST_F(SetSearchTest, InWordSearchFindsTextInsideWords) {
  inWordOn();
  const auto soft = setWithFile(g, "software collection", 10);
  const auto ware = setWithFile(g, "warehouse photos", 20);
  setWithFile(other, "hardware elsewhere", 30);
  EXPECT_EQ(listed({.text = "ware"}), (std::vector<std::int64_t>{ware, soft}));
  EXPECT_TRUE(inWord());
  EXPECT_EQ(listed({.text = "ware", .ascending = true}), (std::vector<std::int64_t>{soft, ware}));
  // A short word goes to the word index beside the in-word match.
  const auto short1 = setWithFile(g, "ab software", 40);
  EXPECT_EQ(listed({.text = "ab ware"}), std::vector<std::int64_t>{short1});
  // Only short words: the word index alone.
  EXPECT_EQ(listed({.text = "ab"}), std::vector<std::int64_t>{short1});
  EXPECT_FALSE(inWord());
  // Still filling: the word index is used.
  db.execute("INSERT INTO upkeep(task, cursor, total) VALUES('backfill_search_tri', '0', 1)");
  // Matching is by prefix again, so both sets with software drop out although the setting is still
  // on.
  EXPECT_EQ(listed({.text = "ware"}), std::vector<std::int64_t>{ware});
}

TEST_F(SetSearchTest, SearchCombinesWithFiltersAndTheMatchCapKeepsTheNewest) {
  std::vector<std::int64_t> made;
  for (int i = 0; i < 6; ++i) made.push_back(setWithFile(g, "holiday pictures " + std::to_string(i), 100 + i));
  EXPECT_EQ(listed({.text = "holiday", .dateFrom = 103}), (std::vector<std::int64_t>{made[5], made[4], made[3]}));
  runTask(context, store.inspect([](ReadStore& s) { s.maxMatches = 2; }));
  const auto h = runTask(context, store.openView(g, {.text = "holiday", .sort = SetSort::name}, 1700000000));
  EXPECT_TRUE(h.matchesCapped);
  EXPECT_EQ(h.count, 2);
  // Ascending date order turns the cap around: the sets dated 100 and 101 stay, not the newest two
  // shown backwards.
  const auto oldest =
      runTask(context, store.openView(g, {.text = "holiday", .ascending = true}, 1700000000));
  const auto rows = runTask(context, store.windowRows(oldest, 0, 2));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, made[0]);
  EXPECT_EQ(rows[1].id, made[1]);
}

TEST_F(SetSearchTest, PosterGoesThroughTheWordIndexInLargeGroups) {
  const auto ann = setWithFile(g, "first", 10, "Ann Example <ann@example.com>");
  setWithFile(g, "second", 20, "Bob <bob@example.com>");
  runTask(context, store.setListThresholds(std::nullopt, 1));
  EXPECT_EQ(listed({.poster = "ann"}), std::vector<std::int64_t>{ann});
  EXPECT_FALSE(inWord());
  // Hostile poster text stays a value: no word, nothing matched, nothing broken.
  EXPECT_TRUE(listed({.poster = "\" OR 1=1 --"}).empty());
  EXPECT_GE(db.intValue("SELECT count(*) FROM sets"), 2);
  // The star outside the quotes makes a word a prefix in FTS5. The group token has no star, so g7
  // does not also match g70. Words of the text may stand in three columns, those of the poster
  // only in one.
  EXPECT_EQ(ReadStore::wordMatch(7, "Big Buck", std::string("ann")),
            "g : \"g7\" AND {name subject poster} : (\"Big\"* \"Buck\"*) AND {poster} : (\"ann\"*)");
  EXPECT_FALSE(ReadStore::wordMatch(7, "!!", std::nullopt));
}

TEST_F(SetSearchTest, BatchesGrowWhenQuickAndShrinkWhenSlow) {
  const auto newest = manySets(20);
  // Quick batches (a clock that stands still) double: 1, 2, 4, 8 full, then 16 with 5 left.
  auto still = std::make_shared<ManualClock>();
  ReadStore quick(db.path(), db.merges(), still);
  runTask(context, quick.inspect([](ReadStore& s) { s.sliceRows = 1; }));
  const auto fast = search(quick, "batch");
  EXPECT_EQ(fast.ids, newest);
  // A report follows each full batch. Four of them read 1 + 2 + 4 + 8 = 15 of the 20 files; the
  // fifth comes back short and ends the search without one.
  ASSERT_EQ(fast.reports.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fast.reports[i], (ListBuild{(std::int64_t{2} << i) - 1, 0, false, std::nullopt}));
  }
  EXPECT_GT(runTask(context, quick.inspect([](ReadStore& s) { return s.lastMatchRowsRead; })), 0);
  // Slow batches shrink to the smallest size, 1000: everything left comes in the second.
  ReadStore slow(db.path(), db.merges(), std::make_shared<SlowClock>());
  runTask(context, slow.inspect([](ReadStore& s) { s.sliceRows = 1; }));
  // The smallest size lies above the starting size of 1, so here the slow batch makes the next one
  // larger: one file, one report, then the other 19 in a short batch.
  const auto slowly = search(slow, "batch");
  EXPECT_EQ(slowly.ids, newest);
  EXPECT_EQ(slowly.reports.size(), 1u);
  // A batch that comes back exactly full is followed by another, even an empty one.
  runTask(context, quick.inspect([](ReadStore& s) { s.sliceRows = 20; }));
  EXPECT_EQ(search(quick, "batch").reports.size(), 1u);
  runTask(context, quick.inspect([](ReadStore& s) { s.sliceRows = 21; }));
  EXPECT_EQ(search(quick, "batch").reports.size(), 0u);
}

TEST_F(SetSearchTest, MatchCapTrimsWithSlackDuringTheSearchAndExactlyAtItsEnd) {
  const auto newest = manySets(115);
  runTask(context, store.inspect([](ReadStore& s) {
    s.maxMatches = 100;
    s.sliceRows = 1000;
  }));
  // One batch of 115 passes the slack of 10: trimmed to the newest 100 at once.
  const auto all = search(store, "batch");
  EXPECT_TRUE(all.capped);
  EXPECT_EQ(all.ids, std::vector<std::int64_t>(newest.begin(), newest.begin() + 100));
  // 108 matches stay during the batch and are trimmed at the end.
  const auto someDates = search(store, "batch", false, std::nullopt, std::nullopt, 1007);
  // Dates run from 1000 to 1114, and the lower bound of 1007 leaves 108. That is above the cap of
  // 100 but within the slack, so the final trim must cut it to 1015 to 1114.
  EXPECT_TRUE(someDates.capped);
  EXPECT_EQ(someDates.ids, std::vector<std::int64_t>(newest.begin(), newest.begin() + 100));
  // Oldest-first date lists keep the oldest.
  const auto oldest = search(store, "batch", true);
  EXPECT_TRUE(oldest.capped);
  EXPECT_EQ(oldest.ids, std::vector<std::int64_t>(newest.end() - 100, newest.end()));
  // Small batches: trims in between narrow the dates of later batches; the result holds.
  for (const bool keepOldest : {false, true}) {
    // Once ten sets are kept, a date beyond the last of them cannot enter the result, so later
    // batches may pass over it. Both directions are run to cover either date bound.
    runTask(context, store.inspect([](ReadStore& s) {
      s.maxMatches = 10;
      s.sliceRows = 7;
    }));
    const auto cut = search(store, "batch", keepOldest);
    EXPECT_TRUE(cut.capped);
    EXPECT_EQ(cut.ids, keepOldest ? std::vector<std::int64_t>(newest.end() - 10, newest.end())
                                  : std::vector<std::int64_t>(newest.begin(), newest.begin() + 10));
  }
  runTask(context, store.inspect([](ReadStore& s) { s.maxMatches = 200; }));
  EXPECT_FALSE(search(store, "batch").capped);
}

TEST_F(SetSearchTest, SourcesFollowTheIndexesAndTheOlderTablesAreReadAboveTheCursor) {
  const auto sources = [&](const std::string& text, std::optional<std::string> poster = std::nullopt) {
    return runTask(context, store.inspect([&](ReadStore& s) { return s.searchSources(g, text, poster); }));
  };
  EXPECT_TRUE(sources("!! ..").empty());
  EXPECT_TRUE(search(store, "!! ..").ids.empty());
  inWordOn();
  const auto words = ReadStore::wordMatch(g, "ab", std::nullopt);
  const auto both = sources("ab video");
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].table, "search_tri");
  EXPECT_EQ(both[0].extra, words);
  EXPECT_TRUE(inWord());
  // A poster always takes the word index.
  const auto byPoster = sources("video", std::string("ann"));
  ASSERT_EQ(byPoster.size(), 1u);
  EXPECT_EQ(byPoster[0].table, "search3");
  EXPECT_FALSE(inWord());
  // The inner query cuts the batch by rowid before the join, and the LEFT JOIN keeps a match
  // without a file in this group as a row with a null set_id. The batch thus has as many rows as
  // the index gave.
  EXPECT_EQ(ReadStore::matchBatchSQL("search_tri", true),
            "SELECT m.id, f.set_id FROM (SELECT rowid AS id FROM search_tri WHERE search_tri MATCH ?1 AND rowid > ?2 AND "
            "EXISTS (SELECT 1 FROM search3 WHERE search3 MATCH ?5 AND search3.rowid = search_tri.rowid) ORDER BY rowid "
            "LIMIT ?3) m\nLEFT JOIN files f ON f.id = m.id AND f.group_id = ?4");

  // Files only in the older table: found above the cursor, never below it.
  const auto indexed = setWithFile(g, "legacy news", 10);
  // The files of below and above skip indexWords, so only the rows written to the older table by
  // hand can lead a search to them.
  const auto below = lib.set({.group = g, .name = "legacy old", .dateMin = 20, .dateMax = 20});
  const auto belowFile = lib.file({.group = g, .set = below, .name = "old.bin", .tmpl = "legacy old", .date = 20});
  const auto above = lib.set({.group = g, .name = "legacy new", .dateMin = 30, .dateMax = 30});
  const auto aboveFile = lib.file({.group = g, .set = above, .name = "new.bin", .tmpl = "legacy new", .date = 30});
  db.execute("INSERT INTO search(rowid, name, subject, poster) VALUES(" + std::to_string(belowFile) +
             ", 'legacy old', '', ''), (" + std::to_string(aboveFile) + ", 'legacy new', '', '')");
  db.execute("INSERT INTO meta(key, value) VALUES('search_legacy', '1') ON CONFLICT(key) DO UPDATE SET value='1'");
  db.execute("INSERT OR REPLACE INTO upkeep(task, cursor, total) VALUES('backfill_search3', '+" +
             std::to_string(belowFile) + "', 1)");
  EXPECT_EQ(runTask(context, store.inspect([](ReadStore& s) { return s.legacySearchCursor(); })), belowFile);
  const auto legacy = sources("legacy");
  ASSERT_EQ(legacy.size(), 3u);
  EXPECT_EQ(legacy[1].table, "search");
  EXPECT_EQ(legacy[2].table, "search2");
  EXPECT_EQ(legacy[2].start, belowFile);
  EXPECT_FALSE(inWord());
  // The file of below has exactly the cursor's id and is left out: reading starts after the
  // cursor, not at it. The other two are dated 30 and 10.
  EXPECT_EQ(search(store, "legacy").ids, (std::vector<std::int64_t>{above, indexed}));
  // A cursor that is not a number counts as 0: the older tables are read whole.
  for (const char* bad : {"12x", "", "-", "+-3", "99999999999999999999"}) {
    db.execute(std::string("UPDATE upkeep SET cursor='") + bad + "' WHERE task='backfill_search3'");
    EXPECT_EQ(runTask(context, store.inspect([](ReadStore& s) { return s.legacySearchCursor(); })), 0) << bad;
  }
  EXPECT_EQ(search(store, "legacy").ids, (std::vector<std::int64_t>{above, below, indexed}));
  db.execute("UPDATE meta SET value='0' WHERE key='search_legacy'");
  // With the meta flag off there is no cursor at all, which is not the same as a cursor of 0; the
  // upkeep row is still there.
  EXPECT_FALSE(runTask(context, store.inspect([](ReadStore& s) { return s.legacySearchCursor(); })));
}

TEST_F(SetSearchTest, AbandonedSearchStopsBeforeItsFirstBatchOrBetweenBatches) {
  manySets(30);
  const auto ticket = OpenTicket::current(store.tickets());
  store.tickets()->abandon();
  EXPECT_THROW(search(store, "batch", false, std::nullopt, ticket), Cancelled);
  // Batches of 4 split the 30 files, which leaves gaps where the hook can abandon the lane. The
  // hook stays in the store after this call, so it holds its own copy of lane.
  runTask(context, store.inspect([lane = store.tickets()](ReadStore& s) {
    s.sliceRows = 4;
    s.sliceHook = [lane]() -> Task<void> {
      lane->abandon();
      co_return;
    };
  }));
  EXPECT_THROW(search(store, "batch", false, std::nullopt, OpenTicket::current(store.tickets())), Cancelled);
  // An opening abandoned between batches leaves no table and no registration behind.
  const auto views = db.merges()->views();
  EXPECT_THROW(runTask(context, store.openView(g, {.text = "batch"}, 1700000000, OpenTicket::current(store.tickets()))),
               Cancelled);
  EXPECT_EQ(db.merges()->views(), views);
  // Temp tables are listed only on the connection that made them, so the count has to run inside
  // the store.
  EXPECT_EQ(runTask(context, store.inspect([](ReadStore& s) {
              Statement st(s.conn().db(), "SELECT count(*) FROM sqlite_temp_master WHERE type='table'");
              return st.step() ? st.columnInt(0) : -1;
            })),
            0);
  runTask(context, store.inspect([](ReadStore& s) { s.sliceHook.reset(); }));
  EXPECT_EQ(listed({.text = "batch"}).size(), 30u);
}

}  // namespace
}  // namespace plimsa
