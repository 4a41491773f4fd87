/*
 * Removes one group's headers from a real on-disk library and checks that a second group stays
 * untouched. Most tests start the removal, repeat the file step until it returns 0, then repeat
 * the row step until it returns false, and compare the tables and search indexes with the numbers
 * the fixture wrote. Others break that path on purpose, with a reopened database, a refusing
 * trigger, archived sets or a changed clock. The last tests cover what surrounds a removal: giving
 * freed pages back and waiting while the write-ahead log is too long.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/db/Database.h"
#include "support/BoundedSteps.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "support/SteppingClock.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;
using test::SteppingClock;

// Far more steps than any removal here takes: a step that never ends its work fails the test.
constexpr std::int64_t kStepsAtMost = 10'000;

// Every table that holds rows of one group, with the condition that finds them.
const std::vector<std::pair<std::string, std::string>> kGroupRows = {
    {"files", "group_id=?1"},
    {"sets", "group_id=?1"},
    {"segments", "file_id IN (SELECT id FROM files WHERE group_id=?1) OR file_id NOT IN (SELECT id FROM files)"},
    {"dup_segments", "file_id NOT IN (SELECT id FROM files)"},
    {"gone_parts", "file_id NOT IN (SELECT id FROM files)"},
    {"gone_sets", "set_id NOT IN (SELECT id FROM sets)"},
    {"thumbs", "set_id NOT IN (SELECT id FROM sets)"},
    {"search3_docsize", "id NOT IN (SELECT id FROM files)"},
    {"search_values", "file_id NOT IN (SELECT id FROM files)"},
    {"search2_docsize", "id NOT IN (SELECT id FROM files)"},
    {"search_docsize", "id NOT IN (SELECT id FROM files)"},
    {"search_tri_docsize", "id NOT IN (SELECT id FROM files)"},
    {"set_keys_t", "group_id=?1"},
    {"set_keys", "group_id=?1"},
    {"set_keys_pending", "group_id=?1"},
    {"fetched_ranges", "group_id=?1"},
    {"empty_ranges", "group_id=?1"},
    {"removals", "group_id=?1"},
    {"download_files", "file_id IS NOT NULL AND file_id NOT IN (SELECT id FROM files)"},
    {"downloads", "set_id IS NOT NULL AND set_id NOT IN (SELECT id FROM sets)"},
};

// Holds a library with two filled groups, one to keep and one to remove. The members are
// initialised in the order they are declared, and each needs those before it: the path needs the
// folder, the database the path, the library helper the database, and the group ids the helper.
// Moving a member up would use another before it exists.
class GroupRemovalTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  std::string path = folder.file("plimsa.sqlite");
  std::unique_ptr<Database> db = std::make_unique<Database>(path);
  std::unique_ptr<LibraryFixture> libp = std::make_unique<LibraryFixture>(*db);
  std::int64_t keep = libp->group("alt.keep");
  std::int64_t gone = libp->group("alt.gone");
  std::int64_t archivedSet = 0;

  // Imitates a restart of the program: the old connection is closed before the same file is opened
  // again, so what lived in memory is lost and what was committed stays. The helper is rebuilt
  // because it was made for the old Database object. The group ids remain valid, since they come
  // from rows in the file.
  void reopen() {
    db.reset();
    db = std::make_unique<Database>(path);
    libp = std::make_unique<LibraryFixture>(*db);
  }
  std::int64_t count(const std::string& sql) { return db->intValue(sql); }
  std::string groupWord(std::int64_t group) const { return group == keep ? "keepsake" : "goner"; }
  std::int64_t rowsOf(const std::string& table, const std::string& where, std::int64_t group) {
    const std::string sql = "SELECT count(*) FROM " + table + " WHERE " + where;
    // A condition without ?1 looks for orphans across the whole library, so it has no group to
    // bind. For these tables the group argument makes no difference to the result.
    if (where.find("?1") == std::string::npos) return db->intValue(sql);
    return db->intValue(sql, {group});
  }

  // A group with `sets` sets of `files` files each, every file with two segments, a
  // duplicate, a gone part, word and in-word index rows, a thumbnail, key rows and
  // download references.
  void fill(std::int64_t group, int sets, int files) {
    for (int s = 0; s < sets; ++s) {
      const auto set = libp->set({.group = group, .name = "set " + std::to_string(s)});
      db->execute("INSERT INTO thumbs(set_id, state, tried_at, used_at) VALUES(" + std::to_string(set) + ",1,0,0)");
      db->execute("INSERT INTO gone_sets(set_id, files, parts) VALUES(" + std::to_string(set) + ",1,1)");
      db->execute("INSERT INTO downloads(set_id, title, dest_dir, state, created_at) VALUES(" + std::to_string(set) +
                  ",'t','/d',0,0)");
      for (int f = 0; f < files; ++f) {
        const auto file = libp->file({.group = group, .set = set, .name = "f" + std::to_string(f) + ".rar",
                                    .tmpl = "set [\x01/2] f" + std::to_string(f), .poster = "Ann <a@x>"});
        libp->segments(file, 2);
        const std::string id = std::to_string(file);
        // Each download_files row names download 1, whichever set its file belongs to, so a
        // removal has to find these rows by file_id and not through the download of the set.
        db->execute("INSERT INTO dup_segments(file_id, part_no, artnum, message_id, bytes, date) VALUES(" + id +
                    ",1,9,'<d@x>',1,0);INSERT INTO gone_parts(file_id, part_no, article) VALUES(" + id + ",2,0);"
                    "INSERT INTO download_files(download_id, file_id, group_name, name, folder, total_parts, "
                    "bytes_total, state) VALUES(1," + id + ",'g','n','/d',2,200,0);");
        // Indexed as the ingest does it: the cleaned subject, which differs from the
        // template, with a word that only this group's files carry.
        libp->indexWords(file, "Set " + std::to_string(s) + " holiday " + groupWord(group) + " f" + std::to_string(f));
      }
    }
    const std::string g = std::to_string(group);
    // The thirty keys are spread by i / 7 over tb values 0 to 4, with 1-6 under 0 and 28-30 under
    // 4. Key rows of both groups name set 1, so only group_id tells whose they are. The values
    // 1000 and 50 on the group row are there so that later tests can see whether they were reset.
    db->execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 30) "
                "INSERT INTO set_keys_t(group_id, tb, key_hash, set_id) SELECT " + g + ", i / 7, i, 1 FROM k;"
                "INSERT INTO set_keys(group_id, key_hash, set_id, key_text) VALUES(" + g + ",1,1,'k');"
                "INSERT INTO set_keys_pending(group_id, key_hash, set_id, key_text) VALUES(" + g + ",1,1,'k');"
                "INSERT INTO text_posts(group_id, artnum, date, bytes, message_id, subject, poster) VALUES(" + g +
                ",1,0,0,'m','s','p');"
                "INSERT INTO fetched_ranges(group_id, lo, hi) VALUES(" + g + ",1,100);"
                "INSERT INTO empty_ranges(group_id, lo, hi) VALUES(" + g + ",101,102);"
                "INSERT INTO group_ingest(group_id) VALUES(" + g + ");"
                "INSERT INTO meta(key,value) VALUES('landed." + g + "','1'),('archive_cleared." + g + "','1');"
                "UPDATE groups SET refreshed_at=1000, segments=50 WHERE id=" + g + ";"
                "INSERT INTO fetch_jobs(group_id, mode, spans, total, state, created_at, updated_at) VALUES(" + g +
                ",'update','',1,0,0,0);");
  }

  // Gives the kept group 2 sets, 6 files and 12 segments, and the group to remove 4 sets, 1200
  // files and 2400 segments. The later expectations of 6 and 12 come from here. The in-word index
  // is filled to its end first, because the tests count its rows for the kept group.
  void SetUp() override {
    db->setInWordSearch(true);
    fill(keep, 2, 3);
    fill(gone, 4, 300);
    test::stepWhile([&] { return !db->backfillSearchTriStep(10000); }, kStepsAtMost, "the in-word index to be filled");
  }

  // Runs the removal to its end; returns how many file steps it took.
  int finish(bool keepArchived) {
    int steps = 0;
    // A return of 0 says that the file phase has nothing left, so that last call is not counted as
    // a step.
    test::stepWhile(
        [&] {
          if (db->removeFilesStep(gone, keepArchived) == 0) return false;
          ++steps;
          return true;
        },
        kStepsAtMost, "the removal's last file step");
    // The row phase starts once the file phase has run dry, as in the other tests that run both.
    removeRows(keepArchived);
    return steps;
  }

  void removeFiles() {
    test::stepWhile([&] { return db->removeFilesStep(gone, false) > 0; }, kStepsAtMost, "the removal's last file step");
  }
  // Repeats the row step while it reports more work. The bound turns a step that keeps answering
  // true into a failed test instead of a hang.
  void removeRows(bool keepArchived = false) {
    test::stepWhile([&] { return db->removeRowsStep(gone, keepArchived); }, kStepsAtMost,
                    "the removal's last row step");
  }

  // Checks the state after a full removal, first by looking for rows left in the tables and then
  // inside the search indexes. It expects the kept group to be the only one with indexed files, so
  // it does not suit a removal that spares archived sets.
  void expectNoOrphans() {
    for (const auto& [table, where] : kGroupRows) EXPECT_EQ(rowsOf(table, where, gone), 0) << table;
    // The older word tables are empty since the library keeps its indexed texts.
    for (const std::string fts : {"search", "search2"}) EXPECT_EQ(count("SELECT count(*) FROM " + fts + "_docsize"), 0);
    for (const std::string fts : {"search3", "search_tri"}) {
      // With external content the check also compares the index with the stored texts.
      EXPECT_NO_THROW(db->execute("INSERT INTO " + fts + "(" + fts + ", rank) VALUES('integrity-check', 1)")) << fts;
      // Each file carries these three words, in its name, its indexed subject or its poster. The
      // kept group's 2 x 3 files must therefore be the 6 matches; the removed group would add up
      // to 1200 more.
      for (const std::string word : {"rar", "holiday", "ann"}) {
        const std::string match = "SELECT count(*) FROM " + fts + " WHERE " + fts + " MATCH '" + word + "'";
        EXPECT_EQ(count(match + " AND rowid NOT IN (SELECT id FROM files)"), 0) << fts << " " << word;
        EXPECT_EQ(count(match), 6) << fts << " " << word;
      }
    }
    // No term of the removed rows is left behind in the index itself.
    db->execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.words USING fts5vocab(main, search3, row);"
                "CREATE VIRTUAL TABLE IF NOT EXISTS temp.trigrams USING fts5vocab(main, search_tri, row);");
    // The vocabulary tables list one row per term with the number of documents that hold it. A
    // leftover term would show here even if no query returned a removed file.
    EXPECT_EQ(count("SELECT count(*) FROM temp.words WHERE term IN ('goner', 'g" + std::to_string(gone) + "')"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM temp.words WHERE term='keepsake'"), 1);
    EXPECT_EQ(count("SELECT max(doc) FROM temp.words"), 6);
    // These three are the trigrams that make up goner, and none of them occurs in keepsake or
    // holiday.
    EXPECT_EQ(count("SELECT count(*) FROM temp.trigrams WHERE term IN ('gon', 'one', 'ner')"), 0);
    // With six files left, no term can be in more than six documents. A higher number would mean
    // that entries of removed files are still counted.
    EXPECT_EQ(count("SELECT max(doc) FROM temp.trigrams"), 6);
  }
  // Compares the kept group with what SetUp wrote for it: 2 sets of 3 files with 2 segments each
  // make 12 segments. A delete that reached beyond its group would lower one of these counts.
  void expectKeptGroupWhole() {
    EXPECT_EQ(rowsOf("sets", "group_id=?1", keep), 2);
    EXPECT_EQ(rowsOf("files", "group_id=?1", keep), 6);
    EXPECT_EQ(rowsOf("segments", "file_id IN (SELECT id FROM files WHERE group_id=?1)", keep), 12);
    EXPECT_EQ(rowsOf("search3_docsize", "id IN (SELECT id FROM files WHERE group_id=?1)", keep), 6);
    EXPECT_EQ(rowsOf("search_tri_docsize", "id IN (SELECT id FROM files WHERE group_id=?1)", keep), 6);
    EXPECT_EQ(rowsOf("set_keys_t", "group_id=?1", keep), 30);
    EXPECT_EQ(rowsOf("text_posts", "group_id=?1", keep), 1);
  }
};

TEST_F(GroupRemovalTest, BeginningForgetsTheFetchHistoryOnce) {
  db->beginHeaderRemoval(gone);
  // A repeated start must neither fail nor add a second removals row.
  db->beginHeaderRemoval(gone);
  EXPECT_EQ(count("SELECT count(*) FROM removals"), 1);
  EXPECT_EQ(rowsOf("fetched_ranges", "group_id=?1", gone), 0);
  EXPECT_EQ(rowsOf("empty_ranges", "group_id=?1", gone), 0);
  EXPECT_EQ(rowsOf("group_ingest", "group_id=?1", gone), 0);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key IN ('landed." + std::to_string(gone) + "','archive_cleared." +
                  std::to_string(gone) + "')"),
            0);
  EXPECT_FALSE(db->group(gone)->refreshedAt);
  // The fetch job is not deleted but stopped with a reason. The doubled quote is how SQL writes
  // one apostrophe inside a text.
  EXPECT_EQ(rowsOf("fetch_jobs", "group_id=?1 AND state=5 AND paused_reason='The group''s headers were removed.'", gone),
            1);
  EXPECT_EQ(rowsOf("fetched_ranges", "group_id=?1", keep), 1);
}

TEST_F(GroupRemovalTest, RemovesEveryRowOfTheGroupAndNothingElse) {
  db->beginHeaderRemoval(gone);
  // At least two steps prove that the 1200 files did not go in a single batch, so the code that
  // continues from one batch to the next was used.
  EXPECT_GE(finish(false), 2);
  expectNoOrphans();
  expectKeptGroupWhole();
  EXPECT_EQ(rowsOf("text_posts", "group_id=?1", gone), 0);
  const auto row = db->group(gone);
  EXPECT_EQ(row->segmentCount, 0);
  EXPECT_EQ(row->setCount, 0);
  EXPECT_EQ(count("SELECT count(*) FROM group_stats WHERE group_id=" + std::to_string(gone) + " AND exact=1 AND sets=0"),
            1);
  // Once the removal is finished no plan may remain in memory, or a later removal of the group
  // could start from an old position.
  EXPECT_FALSE(db->removalPlan(gone));
  // Finishing again is harmless.
  EXPECT_EQ(db->removeFilesStep(gone, false), 0);
  EXPECT_FALSE(db->removeRowsStep(gone, false));
}

TEST_F(GroupRemovalTest, ResumesAfterStoppingBetweenSteps) {
  db->beginHeaderRemoval(gone);
  ASSERT_GT(db->removeFilesStep(gone, false), 0);
  reopen();  // the plan is lost with the process; the removals row stays
  EXPECT_EQ(count("SELECT count(*) FROM removals"), 1);
  ASSERT_GT(db->removeFilesStep(gone, false), 0);
  removeFiles();
  // One row step is taken before the second restart, so the removal is cut off in its other phase
  // too. After reopening, the file step has to answer 0 and the row step has to carry on from the
  // tables alone.
  ASSERT_TRUE(db->removeRowsStep(gone, false));
  reopen();
  EXPECT_EQ(db->removeFilesStep(gone, false), 0);
  removeRows();
  expectNoOrphans();
  expectKeptGroupWhole();
}

TEST_F(GroupRemovalTest, AFailingStatementRollsBackItsBatchAndTheRemovalResumes) {
  db->beginHeaderRemoval(gone);
  struct Failure {
    std::string trigger;
    bool inFilePhase;
  };
  // The order matters, because the rounds share one removal. The first three refuse work in the
  // file phase, while there are still files to refuse. From the fourth round on the files are
  // gone, and each refusal sits later in the row phase than the one before, down to the removals
  // row itself.
  const std::vector<Failure> failures = {
      {"BEFORE DELETE ON files WHEN old.id % 97 = 0", true},
      {"BEFORE DELETE ON segments WHEN old.part_no = 2", true},
      {"BEFORE UPDATE ON download_files", true},
      {"BEFORE DELETE ON sets", false},
      {"BEFORE DELETE ON set_keys_t", false},
      {"BEFORE DELETE ON removals", false},
  };
  for (const auto& f : failures) {
    // RAISE(ABORT) makes the refused statement fail, which reaches the test as a DBError. The
    // trigger is temporary, so it belongs to this connection and is not written to the library
    // file.
    db->execute("CREATE TEMP TRIGGER refuse " + f.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto files = count("SELECT count(*) FROM files");
    const auto segments = count("SELECT count(*) FROM segments");
    const auto sets = count("SELECT count(*) FROM sets");
    bool threw = false;
    try {
      removeFiles();
      // A refusal in the row phase can only be met after the file phase has ended, so these rounds
      // run both.
      if (!f.inFilePhase) removeRows();
    } catch (const DBError&) {
      threw = true;
    }
    EXPECT_TRUE(threw) << f.trigger;
    // The failed batch left nothing half-done: per file, all or nothing.
    EXPECT_EQ(count("SELECT count(*) FROM segments WHERE file_id NOT IN (SELECT id FROM files)"), 0) << f.trigger;
    // Files that are still there must have both of their segments. A batch that deleted segments
    // and then failed without a rollback would leave a file with fewer than 2.
    EXPECT_EQ(count("SELECT count(*) FROM files f WHERE group_id=" + std::to_string(gone) +
                    " AND (SELECT count(*) FROM segments s WHERE s.file_id=f.id) <> 2"),
              0)
        << f.trigger;
    EXPECT_LE(count("SELECT count(*) FROM files"), files);
    EXPECT_LE(count("SELECT count(*) FROM segments"), segments);
    EXPECT_LE(count("SELECT count(*) FROM sets"), sets);
    // The removals row is what lets the work resume, so it has to outlive each failure, even the
    // one raised by its own delete.
    EXPECT_EQ(count("SELECT count(*) FROM removals"), 1) << f.trigger;
    // The next round creates a trigger of the same name, and the row-phase rounds keep their
    // connection, so it has to be dropped by hand.
    db->execute("DROP TRIGGER temp.refuse");
    if (f.inFilePhase) reopen();  // also lose the plan
  }
  finish(false);
  expectNoOrphans();
  expectKeptGroupWhole();
}

TEST_F(GroupRemovalTest, KeepArchivedKeepsTheArchivedSetsAndTheHistory) {
  const auto kept = count("SELECT min(id) FROM sets WHERE group_id=" + std::to_string(gone));
  const std::string g = std::to_string(gone);
  // The removals row is written directly because beginHeaderRemoval would clear the fetch history
  // that this test expects to find afterwards. The arch_items row marks the group's first set as
  // archived.
  db->execute("INSERT INTO arch_items(group_id, set_ref, set_id) VALUES(" + g + ", 1, " + std::to_string(kept) + ");"
              "INSERT INTO removals(group_id, phase, cursor) VALUES(" + g + ", 'moved', 0)");
  finish(true);
  EXPECT_EQ(count("SELECT count(*) FROM sets WHERE group_id=" + g), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sets WHERE id=" + std::to_string(kept)), 1);
  // The archived set keeps its 300 files, and with two segments each that makes the 600 checked
  // below. The other three sets lose their 900 files.
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE set_id=" + std::to_string(kept)), 300);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE group_id=" + g), 300);
  EXPECT_EQ(count("SELECT count(*) FROM segments WHERE file_id IN (SELECT id FROM files WHERE set_id=" +
                  std::to_string(kept) + ")"),
            600);
  EXPECT_EQ(rowsOf("text_posts", "group_id=?1", gone), 1);
  EXPECT_EQ(rowsOf("group_ingest", "group_id=?1", gone), 1);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key='landed." + g + "'"), 1);
  EXPECT_EQ(db->group(gone)->refreshedAt, 1000);
  EXPECT_EQ(db->group(gone)->segmentCount, 0);
  EXPECT_EQ(rowsOf("removals", "group_id=?1", gone), 0);
  EXPECT_EQ(rowsOf("fetched_ranges", "group_id=?1", gone), 0);
  EXPECT_EQ(rowsOf("set_keys_t", "group_id=?1", gone), 0);
  // Nothing points at the removed rows.
  for (const auto& [table, where] : kGroupRows) {
    // These three tables rightly still hold rows of the archived set: 300 files, 1 set and 600
    // segments.
    if (table == "files" || table == "sets" || table == "segments") continue;
    EXPECT_EQ(rowsOf(table, where, gone), 0) << table;
  }
  expectKeptGroupWhole();
}

TEST_F(GroupRemovalTest, GroupWithoutRowsFinishesAtOnce) {
  const auto empty = libp->group("alt.empty");
  db->beginHeaderRemoval(empty);
  // With no files and no rows, the first call of each phase already reports the end, and the
  // removals row is gone after it.
  EXPECT_EQ(db->removeFilesStep(empty, false), 0);
  EXPECT_FALSE(db->removeRowsStep(empty, false));
  EXPECT_EQ(count("SELECT count(*) FROM removals"), 0);
}

TEST_F(GroupRemovalTest, KeyTablesGoInChunks) {
  const std::string g = std::to_string(gone);
  // Both key tables get more rows than one chunk takes. Of the 25000 in set_keys the first delete
  // removes 20000, which leaves the 5000 expected below, and the next one takes the rest. Emptying
  // text_posts keeps its rows from affecting the count of steps.
  db->execute("DELETE FROM set_keys_t; DELETE FROM set_keys; DELETE FROM text_posts;"
              "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 20005) "
              "INSERT INTO set_keys_t(group_id, tb, key_hash, set_id) SELECT " + g + ", 7, i, 1 FROM k;"
              "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 25000) "
              "INSERT INTO set_keys(group_id, key_hash, set_id, key_text) SELECT " + g + ", i, 1, 'k' FROM k;");
  removeFiles();
  bool more = true;
  // Steps until the sets are gone or the removal says it is done. The check after it tells the two
  // apart, since the exact steps that follow make sense only if work is left.
  ASSERT_TRUE(test::stepUntil([&] { return !more || rowsOf("sets", "group_id=?1", gone) == 0; },
                              [&] { more = db->removeRowsStep(gone, false); }, kStepsAtMost, "the sets to go"));
  ASSERT_TRUE(more) << "the removal ended with sets left";
  ASSERT_TRUE(db->removeRowsStep(gone, false));
  EXPECT_EQ(rowsOf("set_keys_t", "group_id=?1", gone), 0) << "all share one value: the second delete takes them";
  ASSERT_TRUE(db->removeRowsStep(gone, false));
  EXPECT_EQ(rowsOf("set_keys", "group_id=?1", gone), 5000);
  ASSERT_TRUE(db->removeRowsStep(gone, false));
  EXPECT_EQ(rowsOf("set_keys", "group_id=?1", gone), 0);
  EXPECT_FALSE(db->removeRowsStep(gone, false));
}

TEST_F(GroupRemovalTest, BatchSizeFollowsStepTime) {
  // The removed group is small against the whole id range, so it is asked through its index.
  const auto set = libp->set({.group = keep});
  // The added files take ids 100001 to 120000, so the 1200 files of the removed group are a small
  // part of the id range.
  db->execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < 20000) "
              "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts, "
              "date_min, date_max, first_artnum, last_artnum) SELECT 100000 + i, " + std::to_string(keep) + ", " +
              std::to_string(set) + ", i, 's', 'n', 0, 1, 1, 0, 0, i, i FROM k");
  db->beginHeaderRemoval(gone);
  struct Case {
    std::chrono::milliseconds step;
    std::int64_t piece;
  };
  // Each case starts from the piece the one before left. Steps of 600 ms halve it, from 250 to
  // 125, and then to the floor of 100 because half would be 62. At 300 ms it stays, and at 100 ms
  // it doubles to 200 and 400.
  const std::vector<Case> cases = {{std::chrono::milliseconds(600), 250}, {std::chrono::milliseconds(600), 125},
                                   {std::chrono::milliseconds(600), 100}, {std::chrono::milliseconds(300), 100},
                                   {std::chrono::milliseconds(100), 200}, {std::chrono::milliseconds(100), 400}};
  for (const auto& c : cases) {
    db->useClock(std::make_shared<SteppingClock>(c.step));
    ASSERT_GT(db->removeFilesStep(gone, false), 0);
    ASSERT_TRUE(db->removalPlan(gone));
    EXPECT_FALSE(db->removalPlan(gone)->byNumber);
    EXPECT_EQ(db->removalPlan(gone)->piece, c.piece) << c.step.count();
  }
}

TEST_F(GroupRemovalTest, WalksByIdWindowsWhenTheGroupOwnsMuchOfTheRange) {
  db->beginHeaderRemoval(gone);
  ASSERT_GT(db->removeFilesStep(gone, false), 0);
  ASSERT_TRUE(db->removalPlan(gone));
  // Here the group owns 1200 of the 1206 files, so walking the ids in windows meets few files of
  // others.
  EXPECT_TRUE(db->removalPlan(gone)->byNumber);
  EXPECT_GT(db->removalPlan(gone)->after, 0);
  finish(false);
  expectNoOrphans();
}

TEST_F(GroupRemovalTest, VacuumStepsReturnFreedPagesThenAskForAFold) {
  db->beginHeaderRemoval(gone);
  finish(false);
  int steps = 0;
  // The body is empty because the step does its work in the condition. The limit of 1000 ends the
  // loop if the step never reports that it is done, and the check below then fails.
  while (db->vacuumStep() && ++steps < 1000) {
  }
  EXPECT_LT(steps, 1000);
  EXPECT_EQ(count("PRAGMA freelist_count"), 0);
  EXPECT_FALSE(db->vacuumStep());
}

TEST_F(GroupRemovalTest, WaitForLibraryReturnsAtOnceWhenNothingIsHeld) {
  asio::io_context context;
  std::vector<std::string> posted;
  Database::WaitNotice notice{[&](const std::string& s) { posted.push_back(s); }, nullptr};
  test::runTask(context, db->waitForLibrary(notice));
  EXPECT_TRUE(posted.empty());
}

}  // namespace
}  // namespace plimsa

namespace plimsa {
namespace {

TEST(WaitForLibraryTest, WaitsWhileTheLogIsTooLongAndSaysSo) {
  ScratchFolder folder;
  DatabaseOptions options;
  // The two other limits lie far above the hard limit of 40, so the hard one is reached first as
  // the log grows.
  options.checkpoint.soft = 1000;
  options.checkpoint.reset = 1000;
  options.checkpoint.hard = 40;
  options.checkpoint.quiet = 3600;
  Database db(folder.file("plimsa.sqlite"), options);
  db.execute("CREATE TABLE t(x); INSERT INTO t VALUES(0);");
  // Each commit adds a frame to the log; the writer is held once it holds the hard limit.
  ASSERT_TRUE(test::stepUntil([&] { return db.checkpointer().snapshot().held; },
                              [&] { db.prepared("UPDATE t SET x = x + 1").run(); }, 10 * options.checkpoint.hard,
                              "the writer to be held"));
  std::vector<std::string> posted, cleared;
  Database::WaitNotice notice{[&](const std::string& s) { posted.push_back(s); },
                              [&](const std::string& s) { cleared.push_back(s); }};
  asio::io_context context;
  test::runTask(context, db.waitForLibrary(notice), std::chrono::seconds(20));
  EXPECT_FALSE(db.checkpointer().snapshot().held);
  ASSERT_FALSE(posted.empty());
  // The three escaped bytes are the UTF-8 form of the ellipsis character. The notice may be posted
  // more than once, so only the first is compared, while it must be cleared exactly once.
  EXPECT_EQ(posted.front(), "Waiting for the library to catch up\xE2\x80\xA6");
  EXPECT_EQ(cleared, (std::vector<std::string>{"Waiting for the library to catch up\xE2\x80\xA6"}));
}

}  // namespace
}  // namespace plimsa
