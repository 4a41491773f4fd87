/*
 * Checks how stored sets that belong together are merged, by repeated regroup steps and while new
 * lines are ingested. Progress lives in two meta rows: series_regroup holds the set id reached so
 * far, and series_regroup_skip lists id ranges to jump. The tests write sets and marks straight
 * into the database, run a step or a call that adjusts the marks, then read meta and the tables
 * back. A step answers whether nothing was left, how many sets it merged and how many it passed
 * over.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "core/db/DBError.h"
#include "core/db/Database.h"
#include "core/ingest/LibraryIngest.h"
#include "core/net/nntp/LineBuffer.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

class SeriesRegroupTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t group = lib.group("alt.test");

  std::string meta(const std::string& key) {
    Statement& s = db.prepared("SELECT value FROM meta WHERE key=?");
    s.bind({key});
    const std::string value = s.step() ? s.columnText(0) : "<none>";
    s.reset();
    return value;
  }
  void setMeta(const std::string& key, const std::string& value) {
    Statement& s = db.prepared("INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    s.bind({key, value});
    s.run();
    s.reset();
  }
  // Sets with ids 1..n and no files.
  void emptySets(std::int64_t n) {
    // Counts up in SQL: n = 3 gives the ids 1, 2 and 3. The first row does not depend on n, so n
    // must be at least 1.
    db.execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i < " + std::to_string(n) +
               ") INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, date_min, date_max) "
               "SELECT i, " + std::to_string(group) + ", 0, 'k', 's', 1, 0, 0, 0 FROM k");
  }
  // A set of `files` files, each with the same template, at `date`.
  std::int64_t setWithFiles(std::int64_t id, std::int64_t files, std::int64_t date, const std::string& tmpl) {
    db.execute("INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, files_seen, date_min, "
               "date_max) VALUES(" + std::to_string(id) + ", " + std::to_string(group) + ", 0, 'k', 'set " +
               std::to_string(id) + "', 1, 2, " + std::to_string(files) + ", " + std::to_string(date) + ", " +
               std::to_string(date) + ")");
    for (std::int64_t f = 0; f < files; ++f) {
      lib.file({.group = group, .set = id, .name = "f.rar", .tmpl = tmpl, .poster = "Ann <a@x>", .kind = 2,
                .date = date});
    }
    return id;
  }
};

TEST_F(SeriesRegroupTest, EmptyLibraryIsDoneAtOnce) {
  EXPECT_EQ(LibraryIngest::of(db).regroupSeriesStep(300, false), (RegroupStep{true, 0, 0}));
  EXPECT_EQ(meta("series_regroup"), "<none>");
}

TEST_F(SeriesRegroupTest, SkipRangesAreJumpedAndTheBoundStopsABatch) {
  emptySets(200);
  setMeta("series_regroup", "100");
  setMeta("series_regroup_skip", "101-150,160-170");
  // From mark 100 the step jumps 101-150, reads 151 to 159 and ends in front of the next range,
  // although its limit of 300 is not used up.
  EXPECT_EQ(LibraryIngest::of(db).regroupSeriesStep(300, false), (RegroupStep{false, 0, 0}));
  EXPECT_EQ(meta("series_regroup"), "159");
  EXPECT_EQ(meta("series_regroup_skip"), "160-170");
  // Jumps 160-170 and reads 171 to 200. Reaching the last set still answers false; the next step,
  // which finds nothing, reports the end.
  EXPECT_EQ(LibraryIngest::of(db).regroupSeriesStep(300, false), (RegroupStep{false, 0, 0}));
  EXPECT_EQ(meta("series_regroup"), "200");
  EXPECT_EQ(meta("series_regroup_skip"), "<none>");
  EXPECT_EQ(LibraryIngest::of(db).regroupSeriesStep(300, false), (RegroupStep{true, 0, 0}));
}

TEST_F(SeriesRegroupTest, UnreadableSkipPiecesAreIgnored) {
  emptySets(10);
  // Dropped are the reversed 5-3, the non-numeric x-9 and the empty piece. The good ranges need
  // not be in order.
  setMeta("series_regroup_skip", "5-3,x-9,7-8,,2-4");
  LibraryIngest::of(db).regroupSeriesStep(300, false);  // reads set 1, up to the first range
  EXPECT_EQ(meta("series_regroup"), "1");
  LibraryIngest::of(db).regroupSeriesStep(300, false);  // jumps 2-4, reads 5 and 6
  EXPECT_EQ(meta("series_regroup"), "6");
  EXPECT_EQ(meta("series_regroup_skip"), "7-8");
}

TEST_F(SeriesRegroupTest, NewSetsMoveTheMarkOrJoinTheSkipList) {
  db.execute("INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, date_min, date_max) "
             "VALUES(520, 1, 0, 'k', 's', 1, 0, 0, 0)");
  setMeta("series_regroup", "500");
  // 500 is the largest id from before the new set. The mark stands there too, so nothing older is
  // waiting and it can move on to 520.
  db.noteNewSets(500);
  EXPECT_EQ(meta("series_regroup"), "520");
  setMeta("series_regroup", "300");
  setMeta("series_regroup_skip", "1-3,4-6");
  // With the mark at 300, the ids up to 500 are still to be read, and moving it would lose them.
  // The new ids become a skip range instead, and the touching ranges 1-3 and 4-6 are joined.
  db.noteNewSets(500);
  EXPECT_EQ(meta("series_regroup"), "300");
  EXPECT_EQ(meta("series_regroup_skip"), "1-6,501-520");
}

TEST_F(SeriesRegroupTest, ClampingFollowsTheLargestSet) {
  emptySets(80);
  setMeta("series_regroup", "100");
  setMeta("series_regroup_skip", "60-90,95-99");
  // The largest set is 80: the mark comes down to it, 60-90 is cut to 60-80, and 95-99 lies wholly
  // above and goes.
  db.clampRegroupMarks();
  EXPECT_EQ(meta("series_regroup"), "80");
  EXPECT_EQ(meta("series_regroup_skip"), "60-80");
}

TEST_F(SeriesRegroupTest, SetsOfOnePrimaryKeyAreMergedIntoTheLargerSet) {
  const std::string tmpl = "Holiday [1/5] - \"Holiday.part1.rar\" yEnc (\x01/10)";
  setWithFiles(10, 5, 1700000000, tmpl);
  setWithFiles(20, 3, 1700000000 + 100000, tmpl);
  // Set 30 holds the largest id, so neither set of the pair does and their sizes decide which
  // stays. The thumb and the download belong to set 20, which will go.
  db.execute("INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, date_min, date_max) "
             "VALUES(30, " + std::to_string(group) + ", 0, 'k', 'other', 1, 0, 0, 0);"
             "INSERT INTO thumbs(set_id, state, key, tried_at, used_at) VALUES(20, 1, 'picture-20', 0, 0);"
             "INSERT INTO downloads(set_id, title, dest_dir, state, created_at) VALUES(20, 't', '/d', 0, 0);");
  const auto step = LibraryIngest::of(db).regroupSeriesStep(300, false);
  EXPECT_EQ(step.merged, 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM sets WHERE id IN (10, 20)"), 1);
  EXPECT_EQ(db.intValue("SELECT files_seen FROM sets WHERE id=10"), 8);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM files WHERE set_id=10"), 8);
  EXPECT_EQ(db.intValue("SELECT set_id FROM downloads"), 10);
  // The picture of the set that went is handed out once; the second call finds none.
  EXPECT_EQ(LibraryIngest::of(db).takeOrphanPictures(), std::vector<std::string>{"picture-20"});
  EXPECT_TRUE(LibraryIngest::of(db).takeOrphanPictures().empty());
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_t WHERE set_id=20"), 0);
}

TEST_F(SeriesRegroupTest, TheLargestIdSurvivesAMerge) {
  const std::string tmpl = "Holiday [1/5] - \"Holiday.part1.rar\" yEnc (\x01/10)";
  setWithFiles(10, 5, 1700000000, tmpl);
  setWithFiles(20, 3, 1700000000 + 100000, tmpl);
  LibraryIngest::of(db).regroupSeriesStep(300, false);
  // Here 20 is the largest id of the table, and it stays although it has 3 files against 5.
  EXPECT_EQ(db.intValue("SELECT id FROM sets"), 20);
  EXPECT_EQ(db.intValue("SELECT files_seen FROM sets"), 8);
}

TEST_F(SeriesRegroupTest, ASetThatFailsIsSkippedOnlyForItsOwnData) {
  emptySets(41);
  setWithFiles(42, 1, 1700000000, "Solo [1/1] - \"solo.rar\" yEnc (\x01/2)");
  setMeta("series_regroup", "41");
  db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON set_keys_t WHEN new.set_id = 42 BEGIN "
             "SELECT RAISE(ABORT, 'refused'); END;");
  // Without the second argument the error comes out and the mark stays before the set. With it, a
  // step of one set counts the failure and moves past.
  EXPECT_THROW(LibraryIngest::of(db).regroupSeriesStep(300, false), DBError);
  EXPECT_EQ(meta("series_regroup"), "41");
  EXPECT_EQ(LibraryIngest::of(db).regroupSeriesStep(1, true), (RegroupStep{false, 0, 1}));
  EXPECT_EQ(meta("series_regroup"), "42");
  db.execute("DROP TRIGGER temp.refuse");

  // A full disk is no fault of a set: thrown, and nothing passed over.
  setWithFiles(43, 1, 1700000000, "Other [1/1] - \"other.rar\" yEnc (\x01/2)");
  // Read after set 43 is stored, so its own rows fit. With the limit at this size the trigger's
  // blob of 100000 bytes cannot be stored.
  const std::int64_t pages = db.intValue("PRAGMA page_count");
  db.execute("PRAGMA max_page_count=" + std::to_string(pages));
  db.execute("CREATE TEMP TRIGGER grow AFTER INSERT ON set_keys_t BEGIN "
             "INSERT INTO meta(key, value) VALUES('filler' || new.tb, zeroblob(100000)); END;");
  try {
    LibraryIngest::of(db).regroupSeriesStep(1, true);
    ADD_FAILURE() << "no error";
  } catch (const DBError& e) {
    // 13 is SQLITE_FULL. The refused write above raises a DBError too, so the type alone would
    // prove little.
    EXPECT_EQ(e.code(), 13);
  }
  EXPECT_EQ(meta("series_regroup"), "42");
}

TEST_F(SeriesRegroupTest, IngestMergesSetsItsSeriesLookupsJoinAndLowersNewSets) {
  // A multiple of six hours. The second picture is dated 7 hours after the first and the third 3.5
  // hours from both, so the third, ingested last, ties the first two together.
  const std::int64_t t0 = 1700006400 - 1700006400 % 21600;
  auto line = [&](std::int64_t n, const std::string& name, std::int64_t date) {
    const std::time_t t = date;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%d %b %Y %H:%M:%S +0000", &tm);
    return std::to_string(n) + "\t\"" + name + "\" yEnc (1/1)\tAnn <a@x>\t" + when + "\t<" + std::to_string(n) +
           "@x>\t\t300000\t2000";
  };
  LineBatch batch;
  for (const auto& l : {line(1, "IMG_0001.jpg", t0), line(2, "IMG_0002.jpg", t0 + 7 * 3600),
                        line(3, "IMG_0003.jpg", t0 + 7 * 1800)}) {
    batch.appendLine(asBytes(l));
  }
  db.merges()->openView();
  const std::int64_t generation = db.merges()->generation();
  const auto counts = LibraryIngest::of(db).ingestBatch(group, std::span(&batch, 1), 1, 3, false, std::nullopt, true);
  EXPECT_EQ(counts.newFiles, 3);
  EXPECT_EQ(counts.newSets, 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM sets"), 1);
  EXPECT_EQ(db.intValue("SELECT files_seen FROM sets"), 3);
  EXPECT_TRUE(LibraryIngest::of(db).state().setStates.empty());
  EXPECT_GT(db.merges()->generation(), generation);
  // An id from before the merge still leads to the set that stayed.
  EXPECT_EQ(db.merges()->resolve(1), db.intValue("SELECT id FROM sets"));
  // The new files of the batch are in the word index all the same.
  EXPECT_EQ(db.intValue("SELECT count(*) FROM search3 WHERE search3 MATCH 'img'"), 3);
}

}  // namespace
}  // namespace plimsa
