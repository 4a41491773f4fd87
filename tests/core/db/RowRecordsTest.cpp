/*
 * Checks the plain records that carry rows, counts and states between the database and its users:
 * derived values, defaults, equality, hashing and the reading of stored numbers. Most tests build
 * a record by hand and compare it; the ingest totals go through a real table, because there the
 * column list and the reader must agree on an order. Distinct values per field are used where a
 * swapped or forgotten field would otherwise go unnoticed.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/db/Database.h"
#include "core/db/DownloadRecords.h"
#include "core/db/HeaderProgress.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"
#include "core/base/PlimsaError.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

SetRow setRow(std::int64_t fileTotal, std::int64_t filesSeen, std::int64_t filesComplete, std::int64_t partsSeen,
              std::int64_t partsTotal) {
  SetRow r;
  r.fileTotal = fileTotal;
  r.filesSeen = filesSeen;
  r.filesComplete = filesComplete;
  r.partsSeen = partsSeen;
  r.partsTotal = partsTotal;
  return r;
}

// Completeness is the share of parts seen times the share of files seen, each at most 1: 30/40
// times 3/4 gives 0.5625. The isComplete check ignores parts and needs at least one file seen and
// as many complete files as expected, so a set can be complete at 0.0 and incomplete at 1.0.
TEST(SetRowTest, CompletenessAndCompleteSets) {
  struct Case {
    SetRow row;
    double completeness;
    bool complete;
  };
  const Case cases[] = {
      {setRow(4, 3, 3, 30, 40), 0.5625, false},
      {setRow(2, 2, 2, 50, 40), 1.0, true},   // more parts than announced: never above 1
      {setRow(2, 2, 2, 10, 0), 0.0, true},    // no announced parts
      {setRow(0, 0, 0, 10, 10), 0.0, false},  // nothing seen is never complete
      {setRow(1, 2, 2, 10, 10), 1.0, true},
      {setRow(3, 3, 2, 10, 10), 1.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.row.completeness(), c.completeness);
    EXPECT_EQ(c.row.isComplete(), c.complete);
  }
  // The expected number is the larger of the announced and the seen files, so an announcement that
  // is too low cannot push the share above 1.
  EXPECT_EQ(setRow(4, 3, 3, 0, 0).expectedFiles(), 4);
  EXPECT_EQ(setRow(2, 3, 3, 0, 0).expectedFiles(), 3);
}

// The size is 97 percent of the bytes, cut toward zero: 101 gives 97.97 and so 97, and -101 gives
// -97. For INT64_MAX, multiplying by 97 first would overflow, and a double could not hold all the
// digits of the result.
TEST(SetRowTest, ApproximateSizeRoundsTowardZeroWithoutOverflow) {
  struct Case {
    std::int64_t bytes;
    std::int64_t size;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {100, 97}, {101, 97}, {-101, -97}, {INT64_MAX, 8946670875749132532}};
  for (const auto& c : cases) {
    SetRow s;
    s.bytes = c.bytes;
    FileRow f;
    f.bytes = c.bytes;
    EXPECT_EQ(s.approximateSize(), c.size) << c.bytes;
    EXPECT_EQ(f.approximateSize(), c.size) << c.bytes;
  }
}

TEST(SetQueryTest, DefaultsAndDateRange) {
  SetQuery q;
  EXPECT_EQ(q.text, "");
  EXPECT_EQ(q.sort, SetSort::date);
  EXPECT_FALSE(q.ascending);
  EXPECT_FALSE(q.hasDateRange());
  EXPECT_TRUE(q.kinds.empty());
  q.maxAgeDays = 0;
  // An age of 0 days means no limit, not an empty result.
  EXPECT_FALSE(q.hasAgeLimit());
  q.dateTo = 5;
  // One end is enough to make a date range.
  EXPECT_TRUE(q.hasDateRange());
  EXPECT_TRUE(isPosterSort(SetSort::posterEmail));
  EXPECT_FALSE(isPosterSort(SetSort::name));
}

TEST(IngestCountsTest, AddsEveryField) {
  IngestCounts a;
  // Twelve different values make a field that is skipped or added to the wrong neighbour show up
  // in the comparison.
  IngestCounts b{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  a += b;
  EXPECT_EQ(a, b);
  a += IngestCounts{};
  EXPECT_EQ(a, b);
  a += b;
  EXPECT_EQ(a, (IngestCounts{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}));
  IngestCounts full;
  full.undated = INT64_MAX;
  IngestCounts one;
  one.undated = 1;
  one.lines = 5;
  // The sums must be checked before a field is written. Otherwise lines would already be 5 when
  // undated fails to fit.
  EXPECT_THROW(full += one, PlimsaError);
  EXPECT_EQ(full.lines, 0);  // unchanged when the sum does not fit
}

TEST(HeaderProgressTest, DefaultsAndPhases) {
  const HeaderProgress p;
  EXPECT_EQ(p, HeaderProgress{});
  EXPECT_EQ(p.phase, HeaderProgress::Phase::running());
  EXPECT_TRUE(p.leftReachable);
  EXPECT_EQ(p.limitedBy, std::nullopt);
  EXPECT_EQ(p.timeLeft, std::nullopt);
  EXPECT_EQ(p.jobID, std::nullopt);
  using Phase = HeaderProgress::Phase;
  EXPECT_NE(Phase::failed("a"), Phase::failed("b"));
  EXPECT_NE(Phase::diskLow(1), Phase::diskLow(2));
  EXPECT_EQ(Phase::waitingForNetwork(9), Phase::waitingForNetwork(9));
  // The payload is 9 on both sides, so the kind of phase has to be compared as well as its number.
  EXPECT_NE(Phase::waitingForNetwork(9), Phase::diskLow(9));
  EXPECT_NE(Phase::finished(), Phase::cancelled());
}

TEST(GroupIngestTotalsTest, ColumnsReadBackIntoTheirFields) {
  test::ScratchFolder folder;
  Database db(folder.file("plimsa.sqlite"));
  db.execute(
      "INSERT INTO group_ingest(group_id, asked, rows, stored, duplicates, known, text_posts, descriptions, malformed,"
      " long_lines, bad_parts, undated, empty_replies, bad_ids) VALUES(1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13)");
  Statement& s =
      db.prepared(std::string("SELECT ") + GroupIngestTotals::kColumns + " FROM group_ingest WHERE group_id=1");
  ASSERT_TRUE(s.step());
  std::int64_t values[13];
  for (int i = 0; i < 13; ++i) values[i] = s.columnInt(i);
  const auto t = GroupIngestTotals::fromColumns(values);
  EXPECT_EQ(t.asked, 1);
  EXPECT_EQ(t.rows, 2);
  EXPECT_EQ(t.stored, 3);
  EXPECT_EQ(t.duplicates, 4);
  EXPECT_EQ(t.known, 5);
  EXPECT_EQ(t.textPosts, 6);
  EXPECT_EQ(t.descriptions, 7);
  EXPECT_EQ(t.malformed, 8);
  EXPECT_EQ(t.longLines, 9);
  EXPECT_EQ(t.badParts, 10);
  EXPECT_EQ(t.undated, 11);
  EXPECT_EQ(t.emptyReplies, 12);
  EXPECT_EQ(t.badIDs, 13);
}

TEST(ListWindowRecordsTest, HandlesCompareAndHashWithTheirBand) {
  RowWindowHandle plain{1, 10, false, std::nullopt};
  ListBand band;
  band.size = 131072;
  band.titleLine = "Grouping by title is being prepared. Until then, posts are listed one by one.";
  RowWindowHandle a{1, 10, false, band};
  band.titleLine = "Grouping by title could not be prepared. Posts are listed one by one.";
  RowWindowHandle b{1, 10, false, band};
  EXPECT_NE(plain, a);
  EXPECT_NE(a, b);
  // Hash containers do not require different hashes for different handles; these checks show that
  // the band, title line included, takes part in the hash.
  EXPECT_NE(std::hash<RowWindowHandle>{}(a), std::hash<RowWindowHandle>{}(b));
  EXPECT_NE(std::hash<RowWindowHandle>{}(plain), std::hash<RowWindowHandle>{}(a));
  EXPECT_EQ(std::hash<RowWindowHandle>{}(a), std::hash<RowWindowHandle>{}(RowWindowHandle{1, 10, false, a.band}));
  std::unordered_set<RowWindowHandle> handles{plain, a, b, a};
  EXPECT_EQ(handles.size(), 3u);

  ListBand zero;
  zero.preparing = 0.0;
  ListBand negativeZero;
  negativeZero.preparing = -0.0;
  EXPECT_EQ(zero, negativeZero);
  // The two zeros compare equal but differ in their bits. Equal bands must have equal hashes, so
  // hashing the raw bits would break lookups.
  EXPECT_EQ(std::hash<ListBand>{}(zero), std::hash<ListBand>{}(negativeZero));
}

TEST(ListWindowRecordsTest, GrowthAndNews) {
  EXPECT_EQ(WindowNews{}, (WindowNews{0, false, false, false, false, false}));
  EXPECT_NE(WindowNews{}, (WindowNews{0, false, false, false, false, true}));
  const auto grown = WindowGrowth::grown({4, 1, false, std::nullopt});
  EXPECT_NE(grown, WindowGrowth::notNow());
  EXPECT_NE(grown, WindowGrowth::notKeyed());
  // Even an empty handle inside a grown result must not make it equal to notNow, so the outcome
  // itself is compared too.
  EXPECT_NE(WindowGrowth::grown({}), WindowGrowth::notNow());
  EXPECT_EQ(grown, WindowGrowth::grown({4, 1, false, std::nullopt}));
  EXPECT_NE(grown, WindowGrowth::grown({4, 2, false, std::nullopt}));
  EXPECT_EQ(WindowGrowth::notKeyed(), WindowGrowth::notKeyed());
  EXPECT_EQ((ShelfResultsInfo{3, true}), (ShelfResultsInfo{3, true}));
}

// Two ways of reading a stored number: fromRaw returns nothing for an unknown one, while
// fromStored falls back to a fixed value, failed for states and data for file roles.
TEST(DownloadRecordsTest, StatesFromStoredNumbers) {
  EXPECT_EQ(DownloadStates::fromRaw(6), DownloadState::waitingForDoor);
  EXPECT_EQ(DownloadStates::fromRaw(8), std::nullopt);
  EXPECT_EQ(DownloadStates::fromRaw(-1), std::nullopt);
  EXPECT_EQ(DownloadStates::fromStored(9), DownloadState::failed);
  EXPECT_EQ(DownloadFileStates::fromRaw(3), DownloadFileState::damaged);
  EXPECT_EQ(DownloadFileStates::fromRaw(5), std::nullopt);
  EXPECT_EQ(DownloadFileStates::fromStored(5), DownloadFileState::failed);
  for (std::int64_t raw = 0; raw <= 7; ++raw) EXPECT_EQ(DownloadStates::rawValue(*DownloadStates::fromRaw(raw)), raw);
  for (std::int64_t raw = 0; raw <= 4; ++raw) {
    EXPECT_EQ(DownloadFileStates::rawValue(*DownloadFileStates::fromRaw(raw)), raw);
  }
  EXPECT_EQ(DownloadFileRoles::fromStored(7), DownloadFileRole::data);
  EXPECT_EQ(DownloadFileRoles::fromStored(2), DownloadFileRole::par2Volume);
  EXPECT_EQ(PostStages::fromRaw(10), std::nullopt);
  EXPECT_EQ(PostStages::fromRaw(3), PostStage::fetchingRepairFiles);
}

TEST(DownloadRecordsTest, RowsCompareEveryFieldOptionalsIncluded) {
  DownloadRow a;
  DownloadRow b;
  EXPECT_EQ(a, b);
  // A message that is present but empty differs from no message at all.
  b.message = "";
  EXPECT_NE(a, b);
  SavedRow s;
  EXPECT_EQ(s.destination, "");
  EXPECT_EQ(s.stage, PostStage::none);
  DownloadFileRow f;
  EXPECT_EQ(f.role, DownloadFileRole::data);
  EXPECT_FALSE(f.held);
}

}  // namespace
}  // namespace plimsa

#include "core/db/KeySlot.h"

namespace plimsa {
namespace {

TEST(KeySlotTest, EqualAndHashedOverBothFields) {
  EXPECT_EQ((KeySlot{1, 2}), (KeySlot{1, 2}));
  EXPECT_NE((KeySlot{1, 2}), (KeySlot{2, 1}));
  // Swapped fields must hash differently here, which a symmetric mix such as a plain sum or XOR
  // would not manage.
  EXPECT_NE(std::hash<KeySlot>{}(KeySlot{1, 2}), std::hash<KeySlot>{}(KeySlot{2, 1}));
}

}  // namespace
}  // namespace plimsa
