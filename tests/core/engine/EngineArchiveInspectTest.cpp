// Statistics, date pages, sort orders and their check, the search count and the text
// backfill of an archive filled from the built-in server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <sqlite3.h>

#include "EngineArchiveKit.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/base/Error.h"
#include "core/engine/EngineArchiveWords.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

class EngineArchiveInspectTest : public test::EngineArchiveTest {
 protected:
  void SetUp() override {
    EngineArchiveTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startFetched());
  }

  // Changes the archive's index behind the engine's back.
  void changeIndex(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder() / ArchiveStore::indexFileName).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  // The set leads of the archive whose subject holds every word (and whose poster holds
  // `poster`), newest first. The archive's rows are read once per case (no case changes
  // them between two calls): reading them is as slow as the search being checked.
  std::vector<std::int64_t> leadsWith(const std::vector<std::string>& words, const std::string& poster = "") {
    std::vector<std::int64_t> numbers;
    if (!rowsRead) rowsRead = storedRows();
    const auto& rows = *rowsRead;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      const ArchiveRow& row = it->second;
      if (row.setRef != 0 || (row.kind != 1 && row.kind != 2)) continue;
      std::string subject = row.subject;
      std::transform(subject.begin(), subject.end(), subject.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string from = row.from;
      std::transform(from.begin(), from.end(), from.begin(), [](unsigned char c) { return std::tolower(c); });
      if (from.find(poster) == std::string::npos) continue;
      if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return subject.find(w) != std::string::npos; }))
        numbers.push_back(row.number);
    }
    return numbers;
  }
  std::optional<std::map<std::int64_t, ArchiveRow>> rowsRead;
};

TEST_F(EngineArchiveInspectTest, StatisticsMatchTheServedGroup) {
  std::vector<double> shares;
  const auto stats = run(engine->archiveStats(group, {}, [&](double s) { shares.push_back(s); }));
  EXPECT_EQ(stats.low, 1);
  EXPECT_EQ(stats.high, kCount);
  EXPECT_EQ(stats.blocks, 2);
  EXPECT_EQ(stats.expiredBlocks, 0);
  EXPECT_EQ(stats.sealedRows, storedIn(1, 2 * kBlock - 1));
  EXPECT_EQ(stats.stagedRows, storedIn(2 * kBlock, kCount));
  EXPECT_GE(stats.stagedWindows, 1);
  EXPECT_EQ(stats.covered, kCount);
  EXPECT_EQ(stats.holes, countIn(1, kCount, missing));
  EXPECT_EQ(stats.dateMin, dateOf(1));
  EXPECT_EQ(stats.dateMax, dateOf(2 * kBlock - 1));
  EXPECT_EQ(stats.textPosts, countIn(1, kCount, talkPost));
  EXPECT_EQ(stats.crosspostGroups, 0);
  EXPECT_EQ(stats.ingest.rows, storedIn(1, kCount));
  EXPECT_EQ(stats.ingest.textPosts, countIn(1, kCount, talkPost));
  EXPECT_EQ(stats.ingest.undated, countIn(1, kCount, undated));
  // Measured as the engine did: with the archive open for reading, its index's shared
  // memory file beside it.
  ArchiveStore open(folder(), library<std::string>([](Database& d) { return d.libraryID(); }), group, true);
  std::int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder())) {
    if (entry.is_regular_file()) bytes += static_cast<std::int64_t>(entry.file_size());
  }
  EXPECT_EQ(stats.diskBytes, bytes);
  EXPECT_GT(stats.bytesPerRow(), 0);
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
}

TEST_F(EngineArchiveInspectTest, DatePagesCountTheDatedRowsBeforeTheDate) {
  const std::int64_t sealed = storedIn(1, 2 * kBlock - 1);
  // Before every post: the first block, nothing before, its first number found.
  const auto first = run(engine->archivePage(group, dateOf(1) - 100));
  EXPECT_EQ(first, (ArchivePage{0, sealed, 0, ClosedRange{0, kBlock - 1}, storedIn(1, kBlock - 1), 1,
                                ClosedRange{dateOf(1), dateOf(kBlock - 1)}}));

  // Inside the second block: every dated row before the date counts.
  const std::int64_t at = dateOf(100'000);
  const auto middle = run(engine->archivePage(group, at));
  // Every row of the first block, and the dated ones of the second before the date.
  std::int64_t before = storedIn(1, kBlock - 1);
  for (std::int64_t n = kBlock; n < 100'000; ++n) before += (present(n) && !undated(n)) ? 1 : 0;
  EXPECT_EQ(middle.position, before);
  EXPECT_EQ(middle.block, 1);
  EXPECT_EQ(middle.found, 100'000);
  EXPECT_EQ(middle.rowsInBlock, storedIn(kBlock, 2 * kBlock - 1));

  // After every sealed post: the end, no block.
  const auto late = run(engine->archivePage(group, dateOf(kCount)));
  EXPECT_EQ(late, (ArchivePage{sealed, sealed, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}));
}

TEST_F(EngineArchiveInspectTest, SortOrdersAreBuiltAndCheckedAgainstAPlainSort) {
  try {
    run(engine->archiveSortCheck(group, ArchiveSortOrder::size));
    ADD_FAILURE() << "checked an order never made";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), "The size order is not made yet.");
  }
  for (const auto order : {ArchiveSortOrder::date, ArchiveSortOrder::size, ArchiveSortOrder::name}) {
    const auto build = run(engine->buildArchiveOrder(group, order, 4096));
    EXPECT_FALSE(build.paused);
    EXPECT_GT(build.entries, 0);
    std::vector<double> shares;
    const auto check = run(engine->archiveSortCheck(group, order, {}, [&](double s) { shares.push_back(s); }));
    EXPECT_TRUE(check.attached) << ArchiveSortOrders::word(order);
    EXPECT_TRUE(check.equal) << ArchiveSortOrders::word(order);
    EXPECT_EQ(check.rows, static_cast<std::int64_t>(leadsWith({}).size()));
    EXPECT_EQ(check.fileRows, build.entries);
    EXPECT_EQ(check.fileRows + check.deltaRows, check.rows);
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.back(), 1.0);
  }
  EXPECT_FALSE(run(engine->archiveOrderPreparing(group, SetSort::posterName)));

  // A build stopped by its caller pauses and says so.
  CancelSource stop;
  stop.cancel();
  EXPECT_THROW(run(engine->buildArchiveOrder(group, ArchiveSortOrder::posterName, std::nullopt, stop.token())), Cancelled);
}

TEST_F(EngineArchiveInspectTest, OrderPreparationIsAskedOnlyOfUsableArchives) {
  const std::int64_t other = run(engine->addGroup("alt.binaries.elsewhere", false)).id;
  EXPECT_FALSE(run(engine->archiveOrderPreparing(other, SetSort::date)));
  libraryRun(
      "INSERT INTO arch_groups(group_id, path, volume_name, format, library_id, state, created_at) "
      "VALUES(?, '/media/plimsa-nobody/Gone/group', 'Gone', 1, ?, 'ready', 0)",
      {other, library<std::string>([](Database& d) { return d.libraryID(); })});
  try {
    run(engine->archiveOrderPreparing(other, SetSort::size));
    ADD_FAILURE() << "answered";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), "Its headers are on Gone, which is not connected.");
  }
  libraryRun("UPDATE arch_groups SET state='removing' WHERE group_id=?", {other});
  EXPECT_FALSE(run(engine->archiveOrderPreparing(other, SetSort::size)));
}

TEST_F(EngineArchiveInspectTest, ARunSizeBelowOneBuildsRunsOfOneRow) {
  // A run never splits a block: with the smallest run size every sealed block is a run.
  const auto build = run(engine->buildArchiveOrder(group, ArchiveSortOrder::date, 0));
  EXPECT_GT(build.entries, 0);
  EXPECT_EQ(build.blocks, 2);
  EXPECT_EQ(build.runs, 2);
  const auto large = run(engine->buildArchiveOrder(group, ArchiveSortOrder::size, std::nullopt));
  EXPECT_EQ(large.runs, 1);
}

// An expired block stays out of pages but is still listed and scanned.
TEST_F(EngineArchiveInspectTest, ExpiredBlocksAreLeftOutOfPagesOnly) {
  ASSERT_NO_FATAL_FAILURE(changeIndex("UPDATE blocks SET expired=1 WHERE block_id=0"));
  const std::int64_t second = storedIn(kBlock, 2 * kBlock - 1);
  const auto page = run(engine->archivePage(group, dateOf(1)));
  EXPECT_EQ(page.total, second);
  EXPECT_EQ(page.position, 0);
  EXPECT_EQ(page.block, 1);
  EXPECT_EQ(page.found, kBlock);
  EXPECT_EQ(run(engine->archiveStats(group)).expiredBlocks, 1);
  const auto count = run(engine->archiveSearch(group, "big post", std::nullopt, true));
  EXPECT_EQ(count.matches, static_cast<std::int64_t>(leadsWith({"big", "post"}).size()));
  EXPECT_EQ(count.referenceEqual, true);
}

struct DamageCase {
  const char* name;
  const char* change;
  const char* sentence;
};

class EngineArchiveDamageTest : public EngineArchiveInspectTest, public testing::WithParamInterface<DamageCase> {};

// The check reads every block itself and refuses to count over one it cannot trust.
TEST_P(EngineArchiveDamageTest, TheCheckFailsRatherThanCount) {
  ASSERT_NO_FATAL_FAILURE(changeIndex(GetParam().change));
  try {
    run(engine->archiveSearch(group, "big", std::nullopt, true));
    ADD_FAILURE() << "counted";
  } catch (const ArchiveError& error) {
    EXPECT_STREQ(error.what(), GetParam().sentence);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineArchiveDamageTest,
    testing::Values(DamageCase{"WrongChecksum", "UPDATE blocks SET crc = (crc | 1) - (crc & 1) WHERE block_id=1",
                               "archive damaged: block 1: checksum"},
                    DamageCase{"NewerFormat", "UPDATE blocks SET format = 2 WHERE block_id=1",
                               "made by a newer Plimsa (format 2)"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

struct SearchCase {
  const char* name;
  std::string text;
  std::vector<std::string> words;  // what a subject must hold, lower case
  std::optional<std::string> poster;
  std::string posterHolds;  // what the poster must hold, lower case
};

class EngineArchiveSearchTest : public EngineArchiveInspectTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(EngineArchiveSearchTest, TheCountAgreesWithTheSubjectsAndThePlainScan) {
  const auto expected = leadsWith(GetParam().words, GetParam().posterHolds);
  const auto count = run(engine->archiveSearch(group, GetParam().text, GetParam().poster, true));
  EXPECT_EQ(count.matches, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(count.listRows, static_cast<std::int64_t>(leadsWith({}).size()));
  EXPECT_EQ(count.referenceEqual, true);
  EXPECT_EQ(count.firstPage.has_value(), expected.size() >= 200);
  EXPECT_GT(count.work.read + count.work.skipped, 0);

  const auto unchecked = run(engine->archiveSearch(group, GetParam().text, GetParam().poster, false));
  EXPECT_EQ(unchecked.matches, count.matches);
  EXPECT_FALSE(unchecked.referenceEqual);
  EXPECT_EQ(unchecked.referenceSeconds, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineArchiveSearchTest,
                         testing::Values(SearchCase{"AllSets", "big post", {"big", "post"}, std::nullopt, ""},
                                         SearchCase{"SomeSets", "post 12", {"post", "12"}, std::nullopt, ""},
                                         SearchCase{"NoSetForTalk", "talk", {"talk"}, std::nullopt, ""},
                                         SearchCase{"NothingAtAll", "nowhere", {"nowhere"}, std::nullopt, ""},
                                         SearchCase{"ByPoster", "big", {"big"}, "Poster 3", "poster 3"}),
                         [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST_F(EngineArchiveInspectTest, ACancelledSearchEndsWithoutACount) {
  CancelSource stop;
  stop.cancel();
  EXPECT_THROW(run(engine->archiveSearch(group, "big", std::nullopt, true, stop.token())), Cancelled);
}

// The library lost the group's text posts; the backfill takes them back from the archive,
// undated ones with the date of the post before them.
TEST_F(EngineArchiveInspectTest, TheBackfillTakesTheTextPostsBackFromTheArchive) {
  const std::int64_t talks = countIn(1, kCount, talkPost);
  libraryRun("DELETE FROM text_posts WHERE group_id=?", {group});

  // Stopped before its first sealed block: the staged block's posts are in.
  CancelSource stop;
  stop.cancel();
  EXPECT_THROW(run(engine->backfillArchiveText(group, stop.token())), Cancelled);
  EXPECT_EQ(libraryInt("SELECT count(*) FROM text_posts WHERE group_id=?", {group}), countIn(2 * kBlock, kCount, talkPost));

  std::vector<double> shares;
  EXPECT_EQ(run(engine->backfillArchiveText(group, {}, [&](double s) { shares.push_back(s); })), talks);
  EXPECT_EQ(libraryInt("SELECT count(*) FROM text_posts WHERE group_id=?", {group}), talks);
  const auto dates = library<std::map<std::int64_t, std::int64_t>>([g = group](Database& d) {
    std::map<std::int64_t, std::int64_t> out;
    Statement& s = d.prepared("SELECT artnum, date FROM text_posts WHERE group_id=?");
    s.bindInt(1, g);
    while (s.step()) out[s.columnInt(0)] = s.columnInt(1);
    s.reset();
    return out;
  });
  std::map<std::int64_t, std::int64_t> want;
  for (std::int64_t n = 1; n <= kCount; ++n) {
    if (talkPost(n)) want[n] = undated(n) ? dateOf(n - 1) : dateOf(n);
  }
  EXPECT_EQ(dates, want);
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.back(), 1.0);
  // Running it again adds nothing.
  EXPECT_EQ(run(engine->backfillArchiveText(group)), talks);
}

}  // namespace
}  // namespace plimsa
