// Clearing old headers from an archive, the library side that follows it, the archive's
// totals in the group list, and where an archive lies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "EngineArchiveKit.h"
#include "core/archive/format/ArchiveError.h"
#include "core/archive/store/ArchivePlace.h"
#include "core/base/Error.h"
#include "core/refresh/archive/RunningFolders.h"
#include "support/FileText.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using State = ArchiveCoverage::State;

class EngineArchiveClearTest : public test::EngineArchiveTest {
 protected:
  void SetUp() override {
    EngineArchiveTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startFetched());
  }

  GroupIngestTotals ingest() {
    return library<GroupIngestTotals>([g = group](Database& d) { return d.ingestTotals(g); });
  }
  std::int64_t textPosts() { return libraryInt("SELECT count(*) FROM text_posts WHERE group_id=?", {group}); }
  std::string noted() {
    return library<std::string>([g = group](Database& d) {
      Statement& s = d.prepared("SELECT value FROM meta WHERE key=?");
      s.bindText(1, "archive_cleared." + std::to_string(g));
      return query::firstText(s).value_or("");
    });
  }
};

// The oldest block goes; the library's header counts fall by what it held.
TEST_F(EngineArchiveClearTest, ClearingTheOldestBlockLowersTheLibrarysCounts) {
  const auto before = ingest();
  const std::int64_t textsBefore = textPosts();
  EXPECT_EQ(textsBefore, countIn(1, kCount, talkPost));

  // Block 0 ends before the cut-off; block 1 does not, so it stops the run.
  std::vector<double> shares;
  const auto report = run(engine->clearArchive(group, dateOf(kBlock + 10), {}, [&](double s) { shares.push_back(s); }));
  ASSERT_TRUE(report);
  const std::int64_t rows = storedIn(1, kBlock - 1);
  const std::int64_t texts = countIn(1, kBlock - 1, talkPost);
  EXPECT_EQ(report->cleared.below, kBlock);
  EXPECT_EQ(report->cleared.blocks, 1);
  EXPECT_EQ(report->cleared.rows, rows);
  EXPECT_EQ(report->cleared.texts, texts);
  EXPECT_EQ(report->cleared.parts + report->cleared.files, rows - texts);
  EXPECT_EQ(report->cleared.undated, countIn(1, kBlock - 1, undated));
  EXPECT_EQ(report->freedBytes, 0) << "the last pack is never deleted";
  EXPECT_GE(report->seconds, 0);
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.back(), 1.0);

  const auto after = ingest();
  EXPECT_EQ(after.rows, before.rows - rows);
  EXPECT_EQ(after.stored, before.stored - (rows - texts));
  EXPECT_EQ(after.textPosts, before.textPosts - texts);
  EXPECT_EQ(after.undated, before.undated - report->cleared.undated);
  EXPECT_EQ(after.asked, before.asked - report->cleared.asked);
  EXPECT_EQ(textPosts(), textsBefore - texts);
  EXPECT_EQ(libraryInt("SELECT count(*) FROM text_posts WHERE group_id=? AND artnum < ?", {group, kBlock}), 0);

  const auto coverage = run(engine->archiveCoverage(group));
  EXPECT_EQ(coverage.spans.front(), (ArchiveCoverage::Span{{1, kBlock - 1}, State::cleared}));
  EXPECT_EQ(coverage.numbers(State::sealed), kBlock);
  const auto stats = run(engine->archiveStats(group));
  EXPECT_EQ(stats.blocks, 1);
  EXPECT_EQ(stats.sealedRows, storedIn(kBlock, 2 * kBlock - 1));

  // A second settle takes nothing in twice.
  {
    auto store = run(engine->openArchive(group, true));
    run(engine->settleClearing(group, *store));
  }
  EXPECT_EQ(ingest(), after);

  // A noted value that does not read counts as zeros: the whole totals are taken once more
  // (never below 0) and the value is written anew.
  libraryRun("UPDATE meta SET value='7,8' WHERE key=?", {"archive_cleared." + std::to_string(group)});
  {
    auto store = run(engine->openArchive(group, true));
    run(engine->settleClearing(group, *store));
  }
  EXPECT_EQ(ingest().rows, std::max<std::int64_t>(after.rows - rows, 0));
  const std::string value = noted();
  EXPECT_EQ(std::count(value.begin(), value.end(), ','), 6);
}

TEST_F(EngineArchiveClearTest, NothingOldEnoughClearsNothingButSettlesEarlierClears) {
  // A clear whose library side never ran: the archive knows, the library does not.
  {
    ArchiveStore store(folder(), library<std::string>([](Database& d) { return d.libraryID(); }), group, false);
    ASSERT_TRUE(store.clearOlder(dateOf(kBlock + 10)));
  }
  const auto before = ingest();
  EXPECT_FALSE(run(engine->clearArchive(group, dateOf(1))));
  EXPECT_EQ(ingest().rows, before.rows - storedIn(1, kBlock - 1));
  EXPECT_EQ(libraryInt("SELECT count(*) FROM text_posts WHERE group_id=? AND artnum < ?", {group, kBlock}), 0);
  // The staged top block is never cleared, whatever the date.
  const auto second = run(engine->clearArchive(group, dateOf(kCount) + 1000));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cleared.blocks, 1);
  EXPECT_EQ(second->cleared.below, 2 * kBlock);
  EXPECT_EQ(run(engine->archiveStats(group)).stagedRows, storedIn(2 * kBlock, kCount));
}

TEST_F(EngineArchiveClearTest, AClearWhileAFetchStoresIsTurnedAway) {
  const std::string key = RunningFolders::keyOf(folder());
  ASSERT_TRUE(RunningFolders::shared().claim(key));
  const auto before = run(engine->archiveStats(group));
  try {
    run(engine->clearArchive(group, dateOf(kCount)));
    ADD_FAILURE() << "cleared";
  } catch (const ArchiveError& error) {
    EXPECT_STREQ(error.what(), "in use: a fetch is storing headers into this archive");
  }
  RunningFolders::shared().release(key);
  EXPECT_EQ(run(engine->archiveStats(group)), before);

  // Stopped before it began: nothing is cleared, and the folder is free again.
  CancelSource stop;
  stop.cancel();
  EXPECT_THROW(run(engine->clearArchive(group, dateOf(kCount), stop.token())), Cancelled);
  EXPECT_EQ(run(engine->archiveStats(group)), before);
  EXPECT_FALSE(RunningFolders::shared().holds(key));
}

TEST_F(EngineArchiveClearTest, TotalsReachTheGroupList) {
  libraryRun("DELETE FROM group_stats WHERE group_id=?", {group});
  run(engine->noteArchiveTotals(group));
  // Every listed row is one set, with the dates of the dated ones.
  const auto rows = storedRows();
  std::int64_t sets = 0, complete = 0;
  std::optional<std::int64_t> oldest, newest;
  for (const auto& [n, row] : rows) {
    if (row.setRef != 0 || (row.kind != 1 && row.kind != 2)) continue;
    ++sets;
    // A set is the 120 posts from its lead on; it is complete when none of them is missing.
    if (n + 119 <= kCount && countIn(n, n + 119, missing) == 0) ++complete;
    if (!row.flags.contains(ArchiveFlags::unknownDate)) {
      oldest = std::min(oldest.value_or(row.date), row.date);
      newest = std::max(newest.value_or(row.date), row.date);
    }
  }
  EXPECT_EQ(libraryInt("SELECT sets FROM group_stats WHERE group_id=? AND exact=1", {group}), sets);
  EXPECT_EQ(libraryInt("SELECT files FROM group_stats WHERE group_id=?", {group}), sets);
  EXPECT_EQ(libraryInt("SELECT complete_sets FROM group_stats WHERE group_id=?", {group}), complete);
  EXPECT_EQ(libraryInt("SELECT par2_sets + picture_sets FROM group_stats WHERE group_id=?", {group}), 0);
  EXPECT_EQ(libraryInt("SELECT oldest_date FROM group_stats WHERE group_id=?", {group}), oldest.value_or(0));
  EXPECT_EQ(libraryInt("SELECT newest_date FROM group_stats WHERE group_id=?", {group}), newest.value_or(0));
  EXPECT_EQ(libraryInt("SELECT segments FROM groups WHERE id=?", {group}), storedIn(1, kCount));
  EXPECT_EQ(run(engine->group(group))->setCount, sets);

  // A group whose archive is not ready keeps its figures.
  libraryRun("UPDATE arch_groups SET state='removing' WHERE group_id=?", {group});
  libraryRun("UPDATE groups SET segments=5 WHERE id=?", {group});
  run(engine->noteArchiveTotals(group));
  EXPECT_EQ(libraryInt("SELECT segments FROM groups WHERE id=?", {group}), 5);
}

TEST_F(EngineArchiveClearTest, StoredOnNamesTheDiskAndTheAllocatedBytes) {
  fs::create_directories(folder() / "sub");
  test::putFile((folder() / "sub" / "extra").string(), std::string(10'000, 'x'));
  std::int64_t allocated = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder())) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) allocated += info.st_blocks * 512;
  }
  const auto on = run(engine->storedOn(group));
  ASSERT_TRUE(on);
  EXPECT_EQ(on->volume, ArchivePlace::check(folder()).volumeName);
  EXPECT_EQ(on->bytes, allocated);
  EXPECT_GT(on->bytes, 10'000);
  EXPECT_EQ(Engine::folderAllocatedSize(scratch.file("nowhere")), 0);

  libraryRun("INSERT INTO meta(key, value) VALUES(?, 'copy')", {"headers_move." + std::to_string(group)});
  EXPECT_FALSE(run(engine->storedOn(group)));
  libraryRun("DELETE FROM meta WHERE key=?", {"headers_move." + std::to_string(group)});
  libraryRun("UPDATE arch_groups SET path='/media/plimsa-nobody/Gone/g' WHERE group_id=?", {group});
  EXPECT_FALSE(run(engine->storedOn(group)));
}

}  // namespace
}  // namespace plimsa
