/*
 * Checks how a group remembers which article numbers were fetched and which the server reported as
 * empty, together with the counters, marks and text posts kept beside them. Fetched ranges and
 * empty ranges affect each other: a fetch drops the empty ranges it meets, and a span found empty
 * twice moves over to the fetched side. The last test fills the caches of the ingest by hand to
 * find the sizes at which they are emptied.
 */
#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "core/ingest/LibraryIngest.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::ScratchFolder;
using RangeList = std::vector<std::pair<std::int64_t, std::int64_t>>;

class HeaderRangesTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  std::int64_t group = db.addGroup("alt.test").id;
};

TEST_F(HeaderRangesTest, FetchedRangesMergeWhenTheyOverlapOrTouch) {
  db.addFetchedRange(group, 1, 100, 10, 20, 5);
  db.addFetchedRange(group, 201, 300, 30, 40, std::nullopt);
  // A range whose low end is above its high end is ignored without an error.
  db.addFetchedRange(group, 10, 5, 1, 1, 1);  // nothing
  EXPECT_EQ(db.fetchedRanges(group), (RangeList{{1, 100}, {201, 300}}));
  // The span lies inside 1-100, so nothing grows and the row counts add up: 5 + 2 = 7.
  db.addFetchedRange(group, 50, 60, 15, 16, 2);
  EXPECT_EQ(db.intValue("SELECT rows FROM fetched_ranges WHERE lo=1"), 7);
  // This span touches both neighbours, so three ranges become 1-300 with dates from 10 to 40. One
  // part had an unknown row count, which makes the count of the whole unknown too.
  db.addFetchedRange(group, 101, 200, 25, 26, 1);
  EXPECT_EQ(db.storedRanges(group), (std::vector<StoredRange>{StoredRange(1, 300, 10, 40)}));
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetched_ranges WHERE rows IS NULL"), 1);
}

TEST_F(HeaderRangesTest, AFetchedRangeRemovesTheEmptyRangesItOverlaps) {
  EXPECT_FALSE(db.noteEmptyRange(group, 150, 170, 423, 1000));
  // The fetch covers only 160-170 of the empty range, yet the whole range goes.
  db.addFetchedRange(group, 160, 400, std::nullopt, std::nullopt, 0);
  EXPECT_TRUE(db.emptyRanges(group).empty());
}

TEST_F(HeaderRangesTest, ASpanEmptyTwiceCountsAsFetched) {
  EXPECT_FALSE(db.noteEmptyRange(group, 500, 400, 423, 1));
  EXPECT_FALSE(db.hasEmptyRanges(group));
  EXPECT_FALSE(db.noteEmptyRange(group, 100, 199, 423, 1000));
  EXPECT_EQ(db.intValue("SELECT count(*) FROM empty_ranges WHERE tries=1 AND code=423 AND at=1000"), 1);
  EXPECT_EQ(db.emptyRanges(group), (RangeList{{100, 199}}));
  EXPECT_EQ(db.ingestTotals(group).emptyReplies, 1);
  EXPECT_TRUE(db.isKnownEmpty(group, 150, 160));
  // The second empty reply overlaps the first at 150-199, which is enough to settle it. The new
  // span 150-250 is stored as fetched with 0 rows, and 100-149 is then in neither list.
  EXPECT_TRUE(db.noteEmptyRange(group, 150, 250, 423, 2000));
  EXPECT_TRUE(db.emptyRanges(group).empty());
  EXPECT_EQ(db.storedRanges(group), (std::vector<StoredRange>{StoredRange(150, 250)}));
  EXPECT_EQ(db.intValue("SELECT rows FROM fetched_ranges"), 0);
  EXPECT_FALSE(db.noteEmptyRange(group, 150, 250, 423, 3000));
  EXPECT_EQ(db.emptyRanges(group), (RangeList{{150, 250}}));
}

TEST_F(HeaderRangesTest, KnownEmptyAndFetchedRowsAreProbesAtTheEdges) {
  db.noteEmptyRange(group, 55, 70, 0, 0);
  // An overlap is enough: the range starts at 55, inside the span asked for.
  EXPECT_TRUE(db.isKnownEmpty(group, 50, 60));
  EXPECT_FALSE(db.isKnownEmpty(group, 71, 80));
  EXPECT_FALSE(db.isKnownEmpty(db.addGroup("alt.none").id, 1, 100));

  db.addFetchedRange(group, 150, 199, std::nullopt, std::nullopt, 10);
  EXPECT_TRUE(db.hasFetchedRows(group, 200, 300));
  db.execute("UPDATE fetched_ranges SET rows=0");
  EXPECT_FALSE(db.hasFetchedRows(group, 200, 300));
  // An unknown row count is taken as having rows; only a known 0 says there are none.
  db.execute("UPDATE fetched_ranges SET rows=NULL");
  EXPECT_TRUE(db.hasFetchedRows(group, 200, 300));
  db.execute("DELETE FROM fetched_ranges");
  // What counts is a range ending just below the span: 250-260 answers for 261-300 but not for
  // 200-300.
  db.addFetchedRange(group, 250, 260, std::nullopt, std::nullopt, 5);
  EXPECT_FALSE(db.hasFetchedRows(group, 200, 300));
  EXPECT_TRUE(db.hasFetchedRows(group, 261, 300));
  EXPECT_FALSE(db.hasFetchedRows(group, 0, std::numeric_limits<std::int64_t>::max()));
}

TEST_F(HeaderRangesTest, TotalsAddUpAndEmptyBatchesAddNothing) {
  IngestCounts none;
  db.addIngestTotals(group, none, std::nullopt);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM group_ingest"), 0);
  WindowTally tally;
  tally.asked = 100;
  db.addIngestTotals(group, none, tally);
  IngestCounts some;
  some.lines = 3;
  some.stored = 2;
  some.duplicates = -1;
  db.addIngestTotals(group, some, std::nullopt);
  const auto totals = db.ingestTotals(group);
  EXPECT_EQ(totals.asked, 100);
  EXPECT_EQ(totals.stored, 2);
  EXPECT_EQ(totals.duplicates, -1);
  EXPECT_EQ(db.ingestTotals(999), GroupIngestTotals{});
}

TEST_F(HeaderRangesTest, LandedMarkAndSearchMark) {
  EXPECT_FALSE(db.landed(group));
  db.setLanded(group, 4711);
  EXPECT_EQ(db.landed(group), 4711);
  // A mark that is not a number reads as no mark at all.
  db.execute("UPDATE meta SET value='soon' WHERE key LIKE 'landed.%'");
  EXPECT_FALSE(db.landed(group));
  db.execute("DELETE FROM meta WHERE key='search3_mark'");
  Database fresh(folder.file("plimsa.sqlite"));
  EXPECT_EQ(fresh.searchMark(), 0);
}

TEST_F(HeaderRangesTest, TextPostsArePagedNewestFirstByKey) {
  db.execute("INSERT INTO text_posts(group_id, artnum, date, bytes, message_id, subject, poster) VALUES"
             "(" + std::to_string(group) + ", 5, 1000, 1, '<a>', 'a', 'p'),(" + std::to_string(group) +
             ", 7, 1000, 1, '<b>', 'b', 'p'),(" + std::to_string(group) + ", 9, 1000, 1, '<c>', 'c', 'p'),(" +
             std::to_string(group) + ", 3, 900, 1, '<d>', 'd', 'p'),(" + std::to_string(group) +
             ", 4, 1100, 1, '<e>', 'e', 'p')");
  auto numbers = [](const std::vector<TextPost>& posts) {
    std::vector<std::int64_t> out;
    for (const auto& p : posts) out.push_back(p.artnum);
    return out;
  };
  // A limit of 0 still returns one post, the newest.
  EXPECT_EQ(numbers(db.textPosts(group, std::nullopt, std::nullopt, 0)), (std::vector<std::int64_t>{4}));
  TextPost after;
  // The page continues after the pair of date and number. At date 1000 only number 5 is below 7,
  // and the older number 3 follows.
  after.date = 1000;
  after.artnum = 7;
  EXPECT_EQ(numbers(db.textPosts(group, std::nullopt, after, 10)), (std::vector<std::int64_t>{5, 3}));
  EXPECT_EQ(numbers(db.textPosts(group, std::pair<std::int64_t, std::int64_t>{950, 1050}, std::nullopt, 10)),
            (std::vector<std::int64_t>{9, 7, 5}));
}

TEST_F(HeaderRangesTest, TrimmingEmptiesOnlyCachesPastTheirBounds) {
  struct Case {
    std::size_t files, keys;
    bool emptied;
  };
  // The bounds are 20000 files and 40000 keys, and passing either one empties both maps. Sizes
  // equal to the bounds are kept.
  for (const Case c : {Case{20001, 10, true}, Case{20000, 40000, false}, Case{10, 40001, true}}) {
    IngestState& st = LibraryIngest::of(db).state();
    st.forget();
    for (std::size_t i = 0; i < c.files; ++i) st.fileStates[static_cast<std::int64_t>(i)];
    for (std::size_t i = 0; i < c.keys; ++i) st.keyIndex[i];
    for (std::int64_t i = 0; i < 20001; ++i) st.posterCache[std::to_string(i)] = i;
    for (std::int64_t i = 0; i < 20000; ++i) st.setStates[i];
    LibraryIngest::of(db).trimCaches();
    EXPECT_EQ(st.fileStates.empty(), c.emptied) << c.files << " " << c.keys;
    EXPECT_EQ(st.keyIndex.empty(), c.emptied) << c.files << " " << c.keys;
    EXPECT_TRUE(st.posterCache.empty());
    EXPECT_EQ(st.setStates.size(), 20000u);
  }
}

}  // namespace
}  // namespace plimsa
