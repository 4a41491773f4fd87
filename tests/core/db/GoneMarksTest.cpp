/*
 * Records which articles servers no longer have and checks the counts built from that. A missing
 * outcome marks the article for each server that lacked it; once all servers in the list lack it,
 * the part is marked too, and gone_sets sums files, parts and dead files per set. A delivery takes
 * marks back along the same path. goneCount reads the sums per set, while goneCountOfDownload
 * judges a download against the server list it is given. Matching to servers, tidying and
 * recounting bring the marks back in line after something else has changed.
 */
#include "core/db/GoneMarks.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/db/Database.h"
#include "core/headers/FileKey.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

TEST(GoneMarkKeysTest, ArticleKeyIgnoresOneBracketPair) {
  EXPECT_EQ(GoneMarks::articleKey("<abc@x>"), GoneMarks::articleKey("abc@x"));
  EXPECT_EQ(GoneMarks::articleKey("<abc@x"), GoneMarks::articleKey("abc@x"));
  EXPECT_EQ(GoneMarks::articleKey("abc@x>"), GoneMarks::articleKey("abc@x"));
  // Only one bracket goes from each end, so the inner pair is still part of the hashed text.
  EXPECT_EQ(GoneMarks::articleKey("<<abc@x>>"), FileKey::asStored(FileKey::fnv1a({"<abc@x>"})));
  // With no bytes to mix in, FNV-1a stays at its starting value.
  EXPECT_EQ(GoneMarks::articleKey(""), FileKey::asStored(0xcbf29ce484222325ULL));
}

TEST(GoneMarkKeysTest, ServerKeyHashesThePrefixAndTheId) {
  EXPECT_NE(GoneMarks::serverKey("abc"), GoneMarks::articleKey("abc"));
  // The prefix and the id are hashed as two pieces, which gives a different key from the joined
  // text "serverabc". A server therefore cannot share a key with an article whose id merely spells
  // the same letters.
  EXPECT_NE(GoneMarks::serverKey("abc"), GoneMarks::articleKey("serverabc"));
  EXPECT_EQ(GoneMarks::serverKey("abc"), FileKey::asStored(FileKey::fnv1a({"server", "abc"})));
}

TEST(GoneMarkKeysTest, SetRowAndGoneCountPredicates) {
  SetRow row;
  // Three files, one of them PAR2, leave two data files; the dead file count is compared with that
  // two.
  row.filesSeen = 3;
  row.par2Files = 1;
  row.partsSeen = 10;
  EXPECT_FALSE(isGone(row));
  EXPECT_FALSE(isPartlyGone(row));
  row.goneParts = 3;
  EXPECT_TRUE(isPartlyGone(row));
  row.deadFiles = 2;  // both data files dead
  EXPECT_TRUE(isGone(row));
  EXPECT_FALSE(isPartlyGone(row));
  row.deadFiles = 0;
  // The other way to be gone: all 10 parts seen are marked, even with no file counted as dead.
  row.goneParts = 10;
  EXPECT_TRUE(isGone(row));

  GoneCount count;
  EXPECT_TRUE(count.isEmpty());
  EXPECT_FALSE(count.all());
  // In order: files and parts with marks, total files, total parts, data files, dead files. One
  // dead file of two and 2 parts of 10 is not everything.
  count = {1, 2, 3, 10, 2, 1};
  EXPECT_FALSE(count.all());
  count.deadFiles = 2;
  EXPECT_TRUE(count.all());
  // Here 10 of 10 parts are gone, which is enough without a dead file.
  count = {1, 10, 3, 10, 2, 0};
  EXPECT_TRUE(count.all());
}

// One set with a data file and a PAR2 file of three parts each, copied into a download, and two
// servers. Members are built in the order they are declared, and each needs those before it: the
// folder before the database, the database before the library rows.
class GoneMarksTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.test");
  std::int64_t set = lib.set({.group = g, .filesSeen = 2, .partsSeen = 6});
  std::int64_t file = lib.file({.group = g, .set = set, .totalParts = 3, .partsSeen = 3});
  std::int64_t par2 = lib.file({.group = g, .set = set, .name = "x.par2", .kind = 3, .totalParts = 3, .partsSeen = 3});
  // The lanes in an outcome are indexes into this list, so lane 1 is the server "two".
  std::vector<std::int64_t> servers = {GoneMarks::serverKey("one"), GoneMarks::serverKey("two")};
  std::int64_t download = 0;
  std::map<std::int64_t, std::int64_t> downloadFileOf;

  void SetUp() override {
    lib.segments(file, 3);
    lib.segments(par2, 3);
    db.execute("INSERT INTO downloads(id, set_id, title, dest_dir, state, created_at) VALUES(1, NULL, 't', '/d', 0, 0)");
    download = 1;
    // Role 0 is the data file and role 1 the PAR2 file. The segments are copied from the library,
    // so the download carries the same message ids that the marks are keyed by.
    for (auto [f, role] : {std::pair{file, 0}, std::pair{par2, 1}}) {
      db.execute("INSERT INTO download_files(download_id, file_id, group_name, name, folder, total_parts, bytes_total, "
                 "state, role) VALUES(1, " + std::to_string(f) + ", 'g', 'n', '/d', 3, 300, 0, " +
                 std::to_string(role) + ")");
      // Has to be read straight after the INSERT, because any later insert on this connection
      // would replace it.
      const auto df = db.intValue("SELECT last_insert_rowid()");
      downloadFileOf[f] = df;
      db.execute("INSERT INTO download_segments(download_file_id, part_no, message_id, bytes) SELECT " +
                 std::to_string(df) + ", part_no, message_id, bytes FROM segments WHERE file_id=" + std::to_string(f));
    }
  }

  // An outcome in which the listed lanes lacked the part and none delivered it. The file has to be
  // in downloadFileOf: operator[] would quietly add an unknown one with id 0.
  SegmentOutcome missing(std::int64_t f, std::int64_t part, std::vector<int> lanes) {
    return {downloadFileOf[f], part, 0, 0, GoneMarks::articleKey(LibraryFixture::messageID(f, part)), std::move(lanes),
            std::nullopt};
  }
  SegmentOutcome arrived(std::int64_t f, std::int64_t part, int lane) {
    return {downloadFileOf[f], part, 1, 100, GoneMarks::articleKey(LibraryFixture::messageID(f, part)), {}, lane};
  }
  // One batch is one transaction, so a failure in the middle undoes all of its outcomes.
  void record(std::vector<SegmentOutcome> outcomes) {
    db.transaction([&] { db.recordGoneMarks(outcomes, servers); });
  }
  std::array<std::int64_t, 3> goneSet() {
    Statement& s = db.prepared("SELECT files, parts, dead_files FROM gone_sets WHERE set_id=?");
    s.bind({set});
    // Three times -1 means that the set has no row, which is different from a row of zeros.
    std::array<std::int64_t, 3> out{-1, -1, -1};
    if (s.step()) out = {s.columnInt(0), s.columnInt(1), s.columnInt(2)};
    s.reset();
    return out;
  }
};

TEST_F(GoneMarksTest, NothingRecordedMeansEmptyAnswers) {
  EXPECT_FALSE(db.goneRecorded());
  const std::vector<std::int64_t> sets = {set};
  // While nothing is recorded even the totals stay 0, although the set has two files.
  EXPECT_EQ(db.goneCount(sets), GoneCount{});
  EXPECT_EQ(db.goneCountOfDownload(download, servers), GoneCount{});
  EXPECT_EQ(db.tidyGoneMarksStep(std::nullopt, 10), std::nullopt);
  // A delivery with no mark to clear leaves the library without any record.
  record({arrived(file, 1, 0)});
  EXPECT_FALSE(db.goneRecorded());
}

TEST_F(GoneMarksTest, OneLaneMarksTheArticleOnlyBothLanesMarkThePart) {
  record({missing(file, 1, {0})});
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_articles"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 0);
  EXPECT_TRUE(db.goneRecorded());

  const auto before = db.goneChanges();
  // The list comes down to lanes 0 and 1. Lane 0 was marked before, so one article row is added,
  // and with both servers lacking it the part is marked.
  record({missing(file, 1, {0, 1, 1, 7})});  // repeats and unknown lanes count once / not at all
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_articles"), 2);
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 1);
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 1, 0}));
  EXPECT_EQ(db.goneChanges(), before + 1);

  record({missing(file, 2, {1, 0})});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 2, 0}));
  record({missing(file, 3, {0, 1})});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 3, 1})) << "the third gone part makes the file dead";
  record({missing(file, 3, {0, 1})});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 3, 1})) << "marking again changes nothing";
  EXPECT_EQ(db.setRow(set)->goneParts, 3);
}

TEST_F(GoneMarksTest, ALaterDeliveryClearsTheMarks) {
  record({missing(file, 1, {0, 1}), missing(file, 2, {0, 1})});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 2, 0}));
  record({arrived(file, 1, 1)});
  // Server "two" lacked parts 1 and 2; its delivery of part 1 clears that mark, and part 2 stays.
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_articles WHERE server=" + std::to_string(servers[1])), 1);
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 1, 0}));
  record({arrived(file, 2, 0)});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{-1, -1, -1})) << "the last unmarked part drops the set's row";
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 0);
}

TEST_F(GoneMarksTest, DeadThresholdAndRepairFiles) {
  const auto empty = lib.file({.group = g, .set = set, .name = "e", .totalParts = 2, .partsSeen = 0});
  // Points the existing download file at the empty library file. The map gets the same row id
  // below, so that missing() and arrived() can be called with the new file.
  db.execute("UPDATE download_files SET file_id=" + std::to_string(empty) + " WHERE id=" +
             std::to_string(downloadFileOf[file]));
  downloadFileOf[empty] = downloadFileOf[file];
  record({missing(empty, 1, {0, 1})});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 1, 1})) << "parts_seen 0 dies at its first gone part";
  // All three PAR2 parts go: files rise from 1 to 2 and parts from 1 to 4, while the dead count
  // stays at 1.
  record({missing(par2, 1, {0, 1}), missing(par2, 2, {0, 1}), missing(par2, 3, {0, 1})});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{2, 4, 1})) << "a PAR2 file never counts as dead";
  // One server having the part is enough to unmark it, which takes the file, its part and its dead
  // count out again.
  record({arrived(empty, 1, 0)});
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 3, 0}));
}

TEST_F(GoneMarksTest, GoneCountOfSetsFollowsMerges) {
  record({missing(file, 1, {0, 1})});
  const std::vector<std::int64_t> sets = {set};
  EXPECT_EQ(db.goneCount(sets), (GoneCount{1, 1, 2, 6, 2, 0}));
  const auto other = lib.set({.group = g});
  db.merges()->openView();
  // After this note, asking for the set other gives the counts of set.
  db.merges()->note(other, set);
  const std::vector<std::int64_t> merged = {other};
  EXPECT_EQ(db.goneCount(merged), (GoneCount{1, 1, 2, 6, 2, 0}));
  const std::vector<std::int64_t> missingSet = {9999};
  EXPECT_EQ(db.goneCount(missingSet), GoneCount{});
}

// Sums stop at the ends of the 64-bit range instead of overflowing, which would be undefined for
// signed numbers in C++.
TEST_F(GoneMarksTest, GoneCountSumsStayInRangeWhateverTheStoredCounts) {
  record({missing(file, 1, {0, 1})});
  const auto big = lib.set({.group = g});
  const std::string max = "9223372036854775807";
  db.execute("INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(" + std::to_string(big) + ", " + max +
             ", " + max + ", " + max + ");UPDATE sets SET file_total=" + max + ", parts_seen=" + max +
             ", files_seen=" + max + " WHERE id=" + std::to_string(big));
  const std::vector<std::int64_t> sets = {set, big, big};
  const GoneCount count = db.goneCount(sets);
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(count, (GoneCount{top, top, top, top, top, top}));
  EXPECT_TRUE(count.all());
  db.execute("UPDATE gone_sets SET files=-" + max + ", parts=-" + max + " WHERE set_id=" + std::to_string(big));
  // An id that is listed again is added again: -max alone is one above the minimum, so only
  // repeated adding can reach the minimum.
  const GoneCount low = db.goneCount(std::vector<std::int64_t>{big, big, big});
  EXPECT_EQ(low.files, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(low.parts, std::numeric_limits<std::int64_t>::min());
}

TEST_F(GoneMarksTest, GoneCountOfADownload) {
  record({missing(file, 1, {0, 1}), missing(file, 2, {0}), missing(par2, 1, {0, 1}), missing(par2, 2, {0, 1}),
          missing(par2, 3, {0, 1})});
  const auto both = db.goneCountOfDownload(download, servers);
  // Lacking on both servers are part 1 of the data file and all three PAR2 parts: 4 of 6 parts in
  // 2 files. The PAR2 file is complete in marks but not counted as dead.
  EXPECT_EQ(both, (GoneCount{2, 4, 2, 6, 1, 0}));
  // A repeated server counts once. Judged by the first server alone, part 2 is gone as well, which
  // makes 5.
  const std::vector<std::int64_t> first = {servers[0], servers[0]};
  EXPECT_EQ(db.goneCountOfDownload(download, first), (GoneCount{2, 5, 2, 6, 1, 0}));
  // Now the first server lacks all three data parts, so the file is dead for this list, though the
  // second server lacks only part 1.
  record({missing(file, 3, {0})});
  EXPECT_EQ(db.goneCountOfDownload(download, first), (GoneCount{2, 6, 2, 6, 1, 1}));
  EXPECT_EQ(db.goneCountOfDownload(download, {}), GoneCount{});
}

TEST_F(GoneMarksTest, MatchingToANewServerListKeepsOnlyConfirmedParts) {
  record({missing(file, 1, {0, 1})});
  const std::vector<std::int64_t> reversed = {servers[1], servers[0]};
  EXPECT_TRUE(db.matchGoneMarksToServers(servers)) << "first match recounts";
  // The same servers in another order are no change, so nothing is recounted.
  EXPECT_FALSE(db.matchGoneMarksToServers(reversed));
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 1);

  // Nothing is known yet of the third server, so a part can no longer count as lacking on all of
  // them and its mark goes.
  const std::vector<std::int64_t> three = {servers[0], servers[1], GoneMarks::serverKey("three")};
  EXPECT_TRUE(db.matchGoneMarksToServers(three));
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 0);
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{-1, -1, -1}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM meta WHERE key='gone_servers'"), 1);
  EXPECT_FALSE(db.matchGoneMarksToServers({}));
}

TEST_F(GoneMarksTest, TidyDropsMarksOfMissingOrReplacedParts) {
  record({missing(file, 1, {0, 1}), missing(file, 2, {0, 1}), missing(file, 3, {0, 1})});
  db.execute("DELETE FROM segments WHERE file_id=" + std::to_string(file) + " AND part_no=1");
  db.execute("UPDATE segments SET message_id='<new@x>' WHERE file_id=" + std::to_string(file) + " AND part_no=2");
  // A batch of 2 looks at parts 1 and 2 and returns the last one as the place to go on from; part
  // 3 is left for the next step.
  auto cursor = db.tidyGoneMarksStep(std::nullopt, 2);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, (GonePartCursor{file, 2}));
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 3, 1})) << "recounted only at the end";
  cursor = db.tidyGoneMarksStep(cursor, 2);
  EXPECT_FALSE(cursor);
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 1);
  // Part 1 has no segment any more and part 2 has a different article, so only the mark of part 3
  // still fits.
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 1, 0}));
}

TEST_F(GoneMarksTest, TidyWithABigBatchFinishesInOneStep) {
  record({missing(file, 1, {0, 1})});
  // The sums can be rebuilt from the part marks, so the closing recount brings the lost row back.
  db.execute("DELETE FROM gone_sets");
  EXPECT_FALSE(db.tidyGoneMarksStep(std::nullopt, 2000));
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 1, 0}));
}

TEST_F(GoneMarksTest, RecountOfOneSet) {
  record({missing(file, 1, {0, 1}), missing(file, 2, {0, 1})});
  db.execute("UPDATE gone_sets SET parts=99");
  db.recountGoneSet(set);
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{1, 2, 0}));
  db.execute("DELETE FROM gone_parts");
  db.recountGoneSet(set);
  EXPECT_EQ(goneSet(), (std::array<std::int64_t, 3>{-1, -1, -1}));
}

TEST_F(GoneMarksTest, AFailingStatementRollsBackTheWholeBatch) {
  // ABORT undoes only the failing statement, so article and part rows written earlier in the batch
  // can vanish only through the transaction.
  db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON gone_sets BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_THROW(record({missing(file, 1, {0, 1})}), DBError);
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_articles"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 0);
}

}  // namespace
}  // namespace plimsa

namespace plimsa {
namespace {

TEST_F(GoneMarksTest, ADownloadFileWithoutLibraryFileMarksOnlyArticles) {
  // Article marks need just the message key and the server. Part and set marks hang on a library
  // file, so without one they are not written.
  db.execute("UPDATE download_files SET file_id=NULL");
  record({missing(file, 1, {0, 1})});
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_articles"), 2);
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_parts"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM gone_sets"), 0);
}

TEST_F(GoneMarksTest, MarksAreFoundAgainAfterReopening) {
  record({missing(file, 1, {0})});
  // A second connection, opened while the fixture's is still open, so it has to find the marks in
  // the file. With one lane there is no part mark, yet the set's totals are given because
  // something is recorded.
  Database again(folder.file("plimsa.sqlite"));
  EXPECT_TRUE(again.goneRecorded());
  const std::vector<std::int64_t> sets = {set};
  EXPECT_EQ(again.goneCount(sets).totalFiles, 2);
}

}  // namespace
}  // namespace plimsa
