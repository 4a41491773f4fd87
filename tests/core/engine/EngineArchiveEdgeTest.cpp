// The archive operations at their edges: an empty group, message-ids kept for a number of
// days, orders prepared after a fetch, and an archive that has only staged windows.
#include <gtest/gtest.h>

#include "EngineArchiveKit.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "support/Eventually.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

using EngineArchiveEdgeTest = test::EngineArchiveTest;

TEST_F(EngineArchiveEdgeTest, AnEmptyGroupLeavesTheLibrarysNumbersAsTheyWere) {
  startArchived(0);
  libraryRun("UPDATE groups SET low=5, high=9, count_est=5 WHERE id=?", {group});
  const auto report = fetch();
  EXPECT_EQ(report.high, 0);
  const auto row = run(engine->group(group));
  EXPECT_EQ(row->low, 5);
  EXPECT_EQ(row->high, 9);
  EXPECT_EQ(row->countEstimate, 5);
}

TEST_F(EngineArchiveEdgeTest, MessageIDsAreKeptOnlyForTheDaysTheArchiveSays) {
  startArchived(70'000);
  libraryRun("UPDATE arch_groups SET keep_mids_days=30 WHERE group_id=?", {group});
  ASSERT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
  // Every post is years old: the dated ones of the sealed block lost their message-ids; the
  // undated ones, and the staged ones still to be sealed, kept theirs.
  const auto rows = storedRows();
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), storedIn(1, 70'000));
  for (const auto& [n, row] : rows) EXPECT_EQ(row.messageID.empty(), n < kBlock && !undated(n)) << n;
}

TEST_F(EngineArchiveEdgeTest, AFinishedFetchQueuesTheDefaultOrders) {
  auto c = config({test::newsServer("main", news.port())});
  c.prepareArchiveOrders = true;
  startArchived(70'000, std::move(c));
  ASSERT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
  for (const auto order : ArchiveSortOrders::byDefault) {
    const fs::path file = folder() / ArchiveSortOrders::fileName(order);
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); })) << file;
  }
}

TEST_F(EngineArchiveEdgeTest, AnArchiveOfStagedWindowsOnly) {
  startArchived(3'000);
  ASSERT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
  const auto stats = run(engine->archiveStats(group));
  EXPECT_EQ(stats.blocks, 0);
  EXPECT_EQ(stats.sealedRows, 0);
  EXPECT_FALSE(stats.dateMin);
  EXPECT_FALSE(stats.dateMax);
  EXPECT_EQ(stats.stagedRows, storedIn(1, 3'000));
  EXPECT_EQ(run(engine->archivePage(group, dateOf(10))), ArchivePage{});

  run(engine->noteArchiveTotals(group));
  EXPECT_EQ(libraryInt("SELECT segments FROM groups WHERE id=?", {group}), storedIn(1, 3'000));

  // The check's plain scan reads the staged rows too.
  const auto count = run(engine->archiveSearch(group, "big", std::nullopt, true));
  EXPECT_GT(count.matches, 0);
  EXPECT_EQ(count.referenceEqual, true);
}

// A group whose every post is undated: the list's totals carry no dates.
TEST_F(EngineArchiveEdgeTest, AnArchiveWithoutDatesWritesNoDates) {
  news.addGroup({kGroup, 1, 500, [](std::int64_t n) -> std::optional<testsupport::Bytes> {
                   const std::string text = std::to_string(n) + "\tpost " + std::to_string(n) +
                                            " - \"file" + std::to_string(n) + ".jpg\" yEnc (1/1)\tme@here.invalid\tnever\t<u" +
                                            std::to_string(n) + "@x.invalid>\t\t150000\t1000";
                   return testsupport::Bytes(text.begin(), text.end());
                 }});
  start();
  group = run(engine->addGroup(kGroup, true)).id;
  run(engine->useArchive(group));
  ASSERT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
  run(engine->noteArchiveTotals(group));
  EXPECT_EQ(libraryInt("SELECT count(*) FROM group_stats WHERE group_id=? AND oldest_date IS NULL AND newest_date IS NULL",
                       {group}),
            1);
  EXPECT_EQ(libraryInt("SELECT sets FROM group_stats WHERE group_id=?", {group}), 500);
  EXPECT_EQ(libraryInt("SELECT picture_sets FROM group_stats WHERE group_id=?", {group}), 500);
}

}  // namespace
}  // namespace plimsa
