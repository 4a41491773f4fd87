/*
 * Drives the database's queued upkeep tasks one step at a time against an SQLite file and checks
 * both the reported progress and the rows left behind. Tests put a task in the upkeep table and
 * call upkeepStep, whose argument decides whether index tasks may run; it returns nothing once the
 * queue is empty. The group recount can also be driven directly through startGroupCount and
 * groupCountStep, so that rows can be written between its steps. Queue, counters and recount all
 * belong to the fixture's one database, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/Database.h"
#include "core/db/SQLiteHandle.h"
#include "support/BoundedSteps.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"
#include "support/SteppingClock.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;
using test::SteppingClock;

class LibraryUpkeepTest : public ::testing::Test {
 protected:
  // The members are built from top to bottom, later ones using earlier ones, and destroyed in
  // reverse, so the database goes before the folder that holds its file.
  ScratchFolder folder;
  std::string path = folder.file("plimsa.sqlite");
  Database db{path};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.test");

  void queue(const std::string& task, const std::string& cursor = "0", std::int64_t total = 0) {
    Statement& s = db.prepared("INSERT INTO upkeep(task, cursor, total) VALUES(?,?,?)");
    s.bind({task, cursor, total});
    s.run();
    s.reset();
  }
  // Files 1..n in group g, written in one statement.
  void manyFiles(std::int64_t n) {
    const auto set = lib.set({.group = g});
    const auto poster = lib.poster("p");
    // The first row is produced before the limit is tested, so n must be at least 1: n = 0 would
    // still write file 1. Id, key hash and article numbers all equal i, which lets a test find a
    // file by its number.
    db.execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < " + std::to_string(n) +
               ") INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts, "
               "date_min, date_max, first_artnum, last_artnum) SELECT i, " + std::to_string(g) + ", " +
               std::to_string(set) + ", i, 'file ' || i, 'file' || i || '.bin', 0, " + std::to_string(poster) +
               ", 1, 0, 0, i, i FROM k");
  }
  std::string meta(const std::string& key) {
    Statement& s = db.prepared("SELECT value FROM meta WHERE key=?");
    s.bind({key});
    // The text is copied into v before the reset, because SQLite's column data does not outlive
    // the current row. The placeholder tells a missing key from an empty value.
    const std::string v = s.step() ? s.columnText(0) : "<none>";
    s.reset();
    return v;
  }
  std::array<std::int64_t, 3> stats() {
    Statement& s = db.prepared("SELECT sets, files, exact FROM group_stats WHERE group_id=?");
    s.bind({g});
    // A group without a stats row gives -1 three times, which cannot be confused with a count of
    // zero.
    std::array<std::int64_t, 3> out{-1, -1, -1};
    if (s.step()) out = {s.columnInt(0), s.columnInt(1), s.columnInt(2)};
    s.reset();
    return out;
  }
};

TEST_F(LibraryUpkeepTest, NothingQueuedGivesNothing) { EXPECT_EQ(db.upkeepStep(true), std::nullopt); }

TEST_F(LibraryUpkeepTest, IndexTasksWaitUntilAllowed) {
  db.execute("DROP INDEX sets_name");
  queue("index_sets_name");
  queue("index_sets_par2_date");
  const auto waiting = db.upkeepStep(false);
  // The fourth value is the number of tasks still queued, and the last one says that the step was
  // held back. Nothing was built, so both tasks remain.
  EXPECT_EQ(waiting, (UpkeepProgress{"index_sets_name", 0, 0, 2, true}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM sqlite_master WHERE name='sets_name'"), 0);

  // A step that finishes a task with another behind it reports the next one: sets_name is built
  // here, yet the progress names index_sets_par2_date with one task left.
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"index_sets_par2_date", 0, 0, 1, false}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM sqlite_master WHERE name='sets_name'"), 1);
  // The index exists already: the task only removes itself, and the last step says so.
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"index_sets_par2_date", 1, 1, 0, false}));
  EXPECT_EQ(db.upkeepStep(true), std::nullopt);
}

TEST_F(LibraryUpkeepTest, UnknownTasksAreDropped) {
  queue("no_such_task");
  queue("index_nothing");
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"index_nothing", 0, 0, 1, false}));
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"index_nothing", 1, 1, 0, false}));
}

TEST_F(LibraryUpkeepTest, WordIndexBackfillOf25000FilesTakesThreeSteps) {
  manyFiles(25000);
  // Files 5 and 20001 get their words beforehand, one in the first 10000 ids and one in the last
  // 5000, so the backfill meets rows that are already indexed. The count below must still be
  // 25000.
  lib.indexWords(5);
  lib.indexWords(20001);
  db.execute("DELETE FROM upkeep");
  queue("backfill_search3", "0", 25000);
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"backfill_search3", 10000, 25000, 1, false}));
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"backfill_search3", 20000, 25000, 1, false}));
  // The remaining 5000 files finish the task. With nothing queued behind it, the step reports 1 of
  // 1 and no tasks left instead of 25000 of 25000.
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"backfill_search3", 1, 1, 0, false}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM search3_docsize"), 25000);
  EXPECT_EQ(meta("search_legacy"), "0");
  EXPECT_EQ(meta("search3_mark"), "25000");
  EXPECT_EQ(db.searchMark(), 25000);
  EXPECT_EQ(lib.count("SELECT count(*) FROM upkeep"), 0);
  Statement& s = db.prepared("SELECT rowid FROM search3 WHERE search3 MATCH ?");
  // This is a quoted prefix query. Ids have at most five digits here, so no other file name starts
  // with file12345.
  s.bind({"\"file12345\"*"});
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.columnInt(0), 12345);
  s.reset();
}

TEST_F(LibraryUpkeepTest, InWordBackfillRunsAsATask) {
  manyFiles(12000);
  // The queue is cleared before the switch is turned on, because setInWordSearch queues the
  // backfill itself and a later delete would remove it.
  db.execute("DELETE FROM upkeep");
  db.setInWordSearch(true);
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"backfill_search_tri", 10000, 12000, 1, false}));
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"backfill_search_tri", 1, 1, 0, false}));
  EXPECT_EQ(meta("search_tri_done"), "1");
}

TEST_F(LibraryUpkeepTest, AFailedStepLeavesTheTaskQueued) {
  manyFiles(10);
  db.execute("DELETE FROM upkeep");
  queue("backfill_search3", "0", 10);
  // The trigger makes the step fail when it updates its queue row. The zero count afterwards shows
  // that no words from the failed step stay behind, so the retry can cover the same ten files from
  // the start.
  db.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON upkeep BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_THROW(db.upkeepStep(true), DBError);
  EXPECT_EQ(lib.count("SELECT count(*) FROM search3_docsize"), 0);
  db.execute("DROP TRIGGER temp.refuse");
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"backfill_search3", 1, 1, 0, false}));
}

TEST_F(LibraryUpkeepTest, GroupRecountCountsRowsChangedDuringTheCountOnce) {
  for (int i = 0; i < 5; ++i) lib.set({.group = g, .dateMin = 100 + i, .dateMax = 200 + i});
  for (int i = 0; i < 4; ++i) lib.file({.group = g, .set = 1});
  // The wrong totals of 999 show that a recount starts from zero and does not adjust what is
  // stored. With exact at 0 the group is due for a count.
  db.execute("UPDATE group_stats SET exact=0, sets=999, files=999");
  queue("count_group_stats");
  ASSERT_TRUE(db.startGroupCount());
  EXPECT_EQ(stats(), (std::array<std::int64_t, 3>{0, 0, 0}));
  // Beyond both cursors: the recount will count these.
  lib.set({.group = g, .dateMin = 50, .dateMax = 60});
  lib.file({.group = g, .set = 1});
  EXPECT_EQ(stats(), (std::array<std::int64_t, 3>{0, 0, 0}));
  // This step counts the sets, five from the start plus the one added since, and leaves the files
  // to the next step.
  ASSERT_TRUE(db.groupCountStep());
  ASSERT_TRUE(db.counting());
  EXPECT_TRUE(db.counting()->setsDone);
  EXPECT_EQ(stats(), (std::array<std::int64_t, 3>{6, 0, 0}));
  // Below the sets cursor now: the permanent trigger counts it.
  lib.set({.group = g});
  EXPECT_EQ(stats(), (std::array<std::int64_t, 3>{7, 0, 0}));
  ASSERT_TRUE(db.groupCountStep());
  EXPECT_FALSE(db.counting());
  // Seven sets are the six counted plus the one the trigger added; five files are the first four
  // plus the one written during the recount. The group becomes exact once both counts are done.
  EXPECT_EQ(stats(), (std::array<std::int64_t, 3>{7, 5, 1}));
  EXPECT_EQ(lib.count("SELECT oldest_date FROM group_stats"), 50);
  EXPECT_EQ(lib.count("SELECT count(*) FROM sqlite_temp_master WHERE type='trigger'"), 0);
  EXPECT_EQ(lib.count("SELECT done FROM upkeep WHERE task='count_group_stats'"), 1);
  // No group left: the task goes.
  EXPECT_EQ(db.upkeepStep(true), (UpkeepProgress{"count_group_stats", 1, 1, 0, false}));
}

TEST_F(LibraryUpkeepTest, GroupRecountStepsThroughTheUpkeep) {
  for (int i = 0; i < 3; ++i) lib.set({.group = g});
  lib.file({.group = g, .set = 1});
  db.execute("UPDATE group_stats SET exact=0, sets=0, files=0");
  queue("count_group_stats");
  int steps = 0;
  // The bound turns a task that never leaves the queue into a failed check instead of an endless
  // loop.
  while (db.upkeepStep(true) && ++steps < 10) {
  }
  EXPECT_LT(steps, 10);
  EXPECT_EQ(stats(), (std::array<std::int64_t, 3>{3, 1, 1}));
}

TEST_F(LibraryUpkeepTest, AnotherWriterAbandonsTheRecount) {
  lib.set({.group = g});
  db.execute("UPDATE group_stats SET exact=0");
  queue("count_group_stats");
  ASSERT_TRUE(db.startGroupCount());
  {
    SQLiteHandle other = openConnection(path, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(other.get(), 5000);
    // Temporary triggers fire only on the connection that created them, so rows written elsewhere
    // would escape the recount. Even this row in meta, which touches no set or file, makes the
    // next step abandon it.
    execute(other.get(), "INSERT INTO meta(key,value) VALUES('elsewhere','1')");
  }
  const auto progress = db.upkeepStep(true);
  EXPECT_EQ(progress, (UpkeepProgress{"count_group_stats", 0, 0, 1, true}));
  EXPECT_FALSE(db.counting());
  EXPECT_EQ(lib.count("SELECT count(*) FROM sqlite_temp_master WHERE type='trigger'"), 0);
  // The next step starts the group anew and finishes it.
  ASSERT_TRUE(test::stepWhile([&] { return db.upkeepStep(true).has_value(); }, 100, "the upkeep's last step"));
  EXPECT_EQ(stats(), (std::array<std::int64_t, 3>{1, 0, 1}));
}

// The results fit a span that begins at 50000 in each recount: a step of 300 ms halves it, one of
// 10 ms doubles it and one of 100 ms leaves it alone.
TEST_F(LibraryUpkeepTest, RecountSpanFollowsStepTime) {
  struct Case {
    std::chrono::milliseconds step;
    std::int64_t span;
  };
  for (const auto& c : {Case{std::chrono::milliseconds(300), 25000}, Case{std::chrono::milliseconds(10), 100000},
                        Case{std::chrono::milliseconds(100), 50000}}) {
    db.execute("DELETE FROM sets; DELETE FROM files; UPDATE group_stats SET exact=0");
    lib.set({.group = g});
    lib.file({.group = g, .set = 1});
    db.execute("UPDATE group_stats SET exact=0");
    db.useClock(std::make_shared<SteppingClock>(c.step));
    ASSERT_TRUE(db.startGroupCount());
    ASSERT_TRUE(db.groupCountStep());
    // One step has covered the sets but not the files, so the recount is still open and its span
    // can be read.
    ASSERT_TRUE(db.counting());
    EXPECT_EQ(db.counting()->span, c.span) << c.step.count();
    ASSERT_TRUE(
        test::stepUntil([&] { return !db.counting(); }, [&] { db.groupCountStep(); }, 100, "the recount's end"));
  }
  // The value is in seconds and keeps the maximum: the 300 ms of the first case outlasts the two
  // faster recounts after it.
  EXPECT_GE(db.longestCountStep(), 0.3);
}

}  // namespace
}  // namespace plimsa
