/*
 * Checks how the marks left on old sets and files (gone counts, gone parts, pictures, downloads
 * and download files) are found and then handed to the new sets and files that replace them.
 * `goneMarkHolders` lists the marked rows of one group with their lowest article number, and
 * `carryMarksInTransaction` takes old-to-new set ids plus, for files, the new set and the article
 * number to look for there. The tests write rows straight into a scratch library, run one of these
 * calls and read the tables back with plain SQL. Expectations compare ids and counts, so the
 * helpers return the ids they create.
 */
#include "core/engine/MoveMarks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/DBError.h"
#include "core/db/Database.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using MoveMarks::FileTarget;
using MoveMarks::Holder;
using test::FileToMake;
using test::LibraryFixture;
using test::ScratchFolder;
using test::SetToMake;
using ::testing::UnorderedElementsAreArray;

using SetMap = std::map<std::int64_t, std::int64_t>;
using FileMap = std::map<std::int64_t, FileTarget>;

class MoveMarksTest : public ::testing::Test {
 protected:
  // Group 0 stands for the fixture's own `group_`; pass `other_` to build rows that belong to a
  // different group.
  std::int64_t set(std::int64_t group = 0) { return rows_.set(SetToMake{.group = group == 0 ? group_ : group}); }
  std::int64_t file(std::int64_t set, std::int64_t group = 0) {
    return rows_.file(FileToMake{.group = group == 0 ? group_ : group, .set = set});
  }
  void segment(std::int64_t file, std::int64_t part, std::int64_t artnum) {
    exec("INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) VALUES(?,?,?,100,?)",
         {file, part, LibraryFixture::messageID(file, part), artnum});
  }
  // A file of `set` with one segment per article number, parts counted from 1.
  std::int64_t fileAt(std::int64_t set, std::initializer_list<std::int64_t> artnums) {
    const auto id = file(set);
    std::int64_t part = 0;
    // Parts follow the order of the list, not the size of the numbers: {300, 120} puts 300 on part
    // 1 and 120 on part 2. Tests use this to place the lowest number away from the first part.
    for (const auto n : artnums) segment(id, ++part, n);
    return id;
  }
  void goneSet(std::int64_t set, std::int64_t files, std::int64_t parts, std::int64_t dead) {
    exec("INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(?,?,?,?)", {set, files, parts, dead});
  }
  void gonePart(std::int64_t file, std::int64_t part, std::int64_t article) {
    exec("INSERT INTO gone_parts(file_id, part_no, article) VALUES(?,?,?)", {file, part, article});
  }
  // A missing `file` is stored as NULL, which is a picture tied to its set alone. `key` is what
  // later tells which of several pictures survived.
  void picture(std::int64_t set, std::optional<std::int64_t> file, const std::string& key) {
    exec("INSERT INTO thumbs(set_id, state, file_id, key, tried_at, used_at) VALUES(?,1,?,?,1,1)",
         {set, file ? SQLValue(*file) : SQLValue(SQLNull{}), key});
  }
  std::int64_t download(std::optional<std::int64_t> set) {
    exec("INSERT INTO downloads(set_id, title, dest_dir, state, created_at) VALUES(?,'t','/d',0,1)",
         {set ? SQLValue(*set) : SQLValue(SQLNull{})});
    // Read straight after the insert, since another insert on this connection would replace the
    // value.
    return db_.intValue("SELECT last_insert_rowid()");
  }
  // The parent download is created without a set, so the row marks only its file and never adds a
  // set to the holders.
  std::int64_t downloadFile(std::optional<std::int64_t> file) {
    const auto dl = download(std::nullopt);
    exec(
        "INSERT INTO download_files(download_id, file_id, group_name, name, folder, total_parts, bytes_total, state) "
        "VALUES(?,?,'a.b','f','/d',1,100,0)",
        {dl, file ? SQLValue(*file) : SQLValue(SQLNull{})});
    return db_.intValue("SELECT last_insert_rowid()");
  }
  // The argument order differs from the column order: `lead` goes into set_ref and `set` into
  // set_id.
  void archived(std::int64_t set, std::int64_t lead) {
    exec("INSERT INTO arch_items(group_id, set_ref, set_id) VALUES(?,?,?)", {group_, lead, set});
  }
  void exec(const std::string& sql, std::initializer_list<SQLValue> values) {
    Statement& s = db_.prepared(sql);
    s.bind(values);
    s.run();
    // Resets the statement so that the same SQL can be bound and run again by the next helper
    // call.
    s.reset();
  }

  // Every row of the tables the marks live in, as text, to see that nothing else changed.
  std::string marks() {
    std::string out;
    // Each query returns exactly five columns, padded with 0 where a table has fewer to show,
    // because the loop below reads a fixed five. The ORDER BY makes two snapshots comparable as
    // text. Columns left out, such as used_at, are not compared.
    for (const char* sql : {"SELECT 'gs', set_id, files, parts, dead_files FROM gone_sets ORDER BY 2",
                            "SELECT 'gp', file_id, part_no, article, 0 FROM gone_parts ORDER BY 2, 3",
                            "SELECT 'th', set_id, file_id, key, state FROM thumbs ORDER BY 2",
                            "SELECT 'dl', id, set_id, 0, 0 FROM downloads ORDER BY 2",
                            "SELECT 'df', id, file_id, 0, 0 FROM download_files ORDER BY 2"}) {
      Statement s(db_.connection(), sql);
      while (s.step()) {
        // NULL is spelled out so that a lost reference reads differently from an empty string.
        for (int c = 0; c < 5; ++c) out += (s.isNull(c) ? std::string("NULL") : s.columnText(c)) + " ";
        out += "\n";
      }
    }
    return out;
  }
  // Gives nullopt both when the set has no picture and when its picture has no file, so a caller
  // that must tell these apart has to count the rows as well.
  std::optional<std::int64_t> pictureFile(std::int64_t set) {
    Statement s(db_.connection(), "SELECT file_id FROM thumbs WHERE set_id=?");
    s.bind({set});
    if (!s.step()) return std::nullopt;
    return s.columnOptionalInt(0);
  }

  // Members are built in this order and each needs the one before it: the database opens inside
  // the folder, the fixture writes to the database, and the groups are rows made by the fixture.
  // Reordering them would use an object before it exists.
  ScratchFolder folder_;
  Database db_{folder_.file("plimsa.sqlite")};
  LibraryFixture rows_{db_};
  std::int64_t group_ = rows_.group("alt.binaries.test");
  std::int64_t other_ = rows_.group("alt.binaries.other");
};

// An expected holder pairs an id with the lowest article number among its segments, or nullopt if
// it has none. The set `gone` has 300, 120 and 150 over two files, so its number is 120.
TEST_F(MoveMarksTest, HoldersAreTheMarkedSetsAndFilesNotYetMaterialised) {
  // Sets: each kind of mark, one without segments, one unmarked, one materialised, one of
  // another group.
  const auto gone = set();
  // The set's lowest number sits on the second part of its first file, so neither the first part
  // nor the last file alone would give the right answer.
  fileAt(gone, {300, 120});
  fileAt(gone, {150});
  goneSet(gone, 1, 2, 0);
  const auto pictured = set();
  fileAt(pictured, {400});
  picture(pictured, std::nullopt, "k1");
  const auto downloaded = set();
  fileAt(downloaded, {500});
  download(downloaded);
  const auto bare = set();  // files without segments: no lowest number
  file(bare);
  goneSet(bare, 1, 1, 1);
  const auto unmarked = set();
  fileAt(unmarked, {600});
  const auto materialised = set();
  const auto materialisedFile = fileAt(materialised, {700});
  goneSet(materialised, 1, 1, 0);
  gonePart(materialisedFile, 1, 700);
  // This row is what sets the case apart: the set has gone counts and its file a gone part, yet
  // both must stay out of the result once the archive refers to the set.
  archived(materialised, 700);
  const auto foreign = set(other_);
  goneSet(foreign, 1, 1, 0);
  download(std::nullopt);  // a download that lost its set marks nothing

  // Files: gone parts, a download file, one without segments, one unmarked, one of another group.
  const auto host = set();
  // The lowest number, 800, is again on part 2.
  const auto gonePartFile = fileAt(host, {900, 800});
  gonePart(gonePartFile, 2, 800);
  const auto downloadedFile = fileAt(host, {1000});
  downloadFile(downloadedFile);
  const auto emptyFile = file(host);
  // The gone part names article 1100, yet the file is expected without a number: the lowest number
  // comes from segments, not from the marks.
  gonePart(emptyFile, 1, 1100);
  fileAt(host, {1200});
  // Like the download without a set above, a download file that lost its file marks nothing.
  downloadFile(std::nullopt);
  const auto foreignFile = file(foreign, other_);
  gonePart(foreignFile, 1, 1);

  const auto found = MoveMarks::goneMarkHolders(db_, group_);
  // `host` is absent although several of its files are marked, because a file's mark does not make
  // its set a holder.
  EXPECT_THAT(found.sets, UnorderedElementsAreArray(std::vector<Holder>{
                              {gone, 120}, {pictured, 400}, {downloaded, 500}, {bare, std::nullopt}}));
  EXPECT_THAT(found.files, UnorderedElementsAreArray(std::vector<Holder>{
                               {gonePartFile, 800}, {downloadedFile, 1000}, {emptyFile, std::nullopt}}));
  EXPECT_FALSE(found.empty());

  // The same library asked for the other group returns only that group's rows. Its file has a gone
  // part for article 1 but no segments, so the number is still missing.
  const auto others = MoveMarks::goneMarkHolders(db_, other_);
  EXPECT_THAT(others.sets, UnorderedElementsAreArray(std::vector<Holder>{{foreign, std::nullopt}}));
  EXPECT_THAT(others.files, UnorderedElementsAreArray(std::vector<Holder>{{foreignFile, std::nullopt}}));
}

// Neither half is enough alone: this group has segments but no mark, and the one mark in the
// library belongs to another group.
TEST_F(MoveMarksTest, AGroupWithoutMarksHasNoHolders) {
  fileAt(set(), {1, 2});
  picture(set(other_), std::nullopt, "k");
  EXPECT_TRUE(MoveMarks::goneMarkHolders(db_, group_).empty());
}

// The number must match a segment exactly and may be on any part: 30 is the second part of its
// file, while 25 lies between two stored numbers and finds nothing. An unknown set id gives
// nullopt rather than an error.
TEST_F(MoveMarksTest, FileIDFindsTheSetsFileWithASegmentAtTheNumber) {
  const auto a = set();
  const auto b = set();
  fileAt(a, {10});
  const auto second = fileAt(a, {20, 30});
  fileAt(b, {40});
  EXPECT_EQ(MoveMarks::fileID(db_, a, 30), second);
  EXPECT_EQ(MoveMarks::fileID(db_, a, 40), std::nullopt);  // another set's number
  EXPECT_EQ(MoveMarks::fileID(db_, a, 25), std::nullopt);
  EXPECT_EQ(MoveMarks::fileID(db_, 999, 10), std::nullopt);
}

// Counts merge column by column to the larger value: files max(2, 1) = 2, parts max(5, 7) = 7,
// dead files max(0, 3) = 3. Adding them would give 3, 12 and 3.
TEST_F(MoveMarksTest, TwoOldSetsOfOnePostMergeIntoTheNewSet) {
  const auto first = set();
  const auto second = set();
  const auto untouched = set();
  const auto now = set();
  goneSet(first, 2, 5, 0);
  goneSet(second, 1, 7, 3);
  goneSet(untouched, 9, 9, 9);
  picture(first, std::nullopt, "first");
  picture(second, std::nullopt, "second");
  const auto dlFirst = download(first);
  const auto dlSecond = download(second);
  const auto dlOther = download(untouched);

  // The pairs are written with the second set first, yet the picture kept below follows the order
  // of the old ids.
  MoveMarks::carryMarksInTransaction(db_, {{second, now}, {first, now}}, {});

  // Packs the three counts into one number so that a single query checks them all: 2, 7 and 3 read
  // as 20703. This stays unambiguous while parts and dead files are below 100.
  EXPECT_EQ(db_.intValue("SELECT files * 10000 + parts * 100 + dead_files FROM gone_sets WHERE set_id=?", {now}),
            2 * 10000 + 7 * 100 + 3);
  // The old sets keep their counts until their rows are removed.
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM gone_sets WHERE set_id IN (?,?,?)", {first, second, untouched}), 3);
  // The higher old id is carried last, so its picture is the one the new set keeps.
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM thumbs"), 1);
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM thumbs WHERE set_id=? AND key='second'", {now}), 1);
  EXPECT_EQ(db_.intValue("SELECT set_id FROM downloads WHERE id=?", {dlFirst}), now);
  EXPECT_EQ(db_.intValue("SELECT set_id FROM downloads WHERE id=?", {dlSecond}), now);
  EXPECT_EQ(db_.intValue("SELECT set_id FROM downloads WHERE id=?", {dlOther}), untouched);
}

// The maxima come from different rows: files 4 and dead files 1 from the new set, parts 9 from the
// old one. Neither row may win as a whole, and the result reads 40901.
TEST_F(MoveMarksTest, GoneCountsAlreadyOnTheNewSetMergeByMaximum) {
  const auto old = set();
  const auto now = set();
  goneSet(old, 1, 9, 0);
  goneSet(now, 4, 2, 1);
  MoveMarks::carryMarksInTransaction(db_, {{old, now}}, {});
  EXPECT_EQ(db_.intValue("SELECT files * 10000 + parts * 100 + dead_files FROM gone_sets WHERE set_id=?", {now}),
            4 * 10000 + 9 * 100 + 1);
}

// The picture's file is matched through its lowest article number. The old file holds 5000 and
// 4000, so the new set must have a segment at 4000; otherwise the picture still moves, but without
// a file.
TEST_F(MoveMarksTest, APictureMovesWithTheNewSetsMatchingFile) {
  enum class Pictured { noFile, matchedFile, unmatchedFile, fileWithoutSegments };
  struct Case {
    const char* name;
    Pictured file;
    bool newSetHasPicture;
    bool expectFile;
  };
  const std::vector<Case> cases = {
      {"no file", Pictured::noFile, false, false},
      {"file found again", Pictured::matchedFile, false, true},
      {"no file at the number", Pictured::unmatchedFile, false, false},
      {"file without segments", Pictured::fileWithoutSegments, false, false},
      {"replaces the new set's own", Pictured::matchedFile, true, true},
      {"replaces, without a file", Pictured::noFile, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, and the counts below expect a single picture in the whole
    // table. Old sets and files may stay, although their article numbers repeat, because the
    // lookup is confined to the new set.
    db_.execute("DELETE FROM thumbs");
    const auto old = set();
    const auto now = set();
    std::optional<std::int64_t> oldFile;
    switch (c.file) {
      case Pictured::noFile: break;
      case Pictured::matchedFile:
      // Both cases build the same old file; only the number given to the new file further down
      // tells them apart.
      case Pictured::unmatchedFile: oldFile = fileAt(old, {5000, 4000}); break;
      case Pictured::fileWithoutSegments: oldFile = file(old); break;
    }
    // A file that must not be chosen, made first and at a lower number, so that taking the new
    // set's first or lowest file would show up as a wrong id.
    fileAt(now, {3000});
    const auto newFile = fileAt(now, {c.file == Pictured::matchedFile ? 4000 : 4001});
    picture(old, oldFile, "moved");
    // The new set's own picture points at `newFile`. In the last case the moved picture has no
    // file, so the expected NULL also shows that the reference of the replaced picture is not
    // inherited.
    if (c.newSetHasPicture) picture(now, newFile, "own");

    MoveMarks::carryMarksInTransaction(db_, {{old, now}}, {});

    EXPECT_EQ(db_.intValue("SELECT count(*) FROM thumbs"), 1);
    EXPECT_EQ(db_.intValue("SELECT count(*) FROM thumbs WHERE set_id=? AND key='moved'", {now}), 1);
    // A missing row would give nullopt too, but the two counts before this have already
    // established that the moved picture is there.
    EXPECT_EQ(pictureFile(now), c.expectFile ? std::optional(newFile) : std::nullopt);
  }
}

// Each file is looked up by the number in its target, within the new set. 100 finds `target`; 200
// finds nothing, since the nearest segment is at 201, and that file's marks must stay where they
// are.
TEST_F(MoveMarksTest, FileMarksGoToTheNewFileAtTheOldLowestNumber) {
  const auto old = set();
  const auto now = set();
  const auto carried = fileAt(old, {100, 101});
  const auto lost = fileAt(old, {200});
  gonePart(carried, 1, 100);
  gonePart(carried, 2, 101);
  gonePart(lost, 1, 200);
  const auto target = fileAt(now, {100, 101});
  fileAt(now, {201});  // near, but not at the lost file's lowest number
  gonePart(target, 2, 7777);  // already marked: kept as it is
  const auto dfCarried = downloadFile(carried);
  const auto dfLost = downloadFile(lost);

  // The empty set map shows that file marks are carried without their sets being listed.
  MoveMarks::carryMarksInTransaction(db_, {}, {{carried, {now, 100}}, {lost, {now, 200}}});

  // One part was there already and one is added: part 1 comes from the old file, while the old
  // file's mark for part 2 gives way to the 7777 already stored.
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM gone_parts WHERE file_id=?", {target}), 2);
  EXPECT_EQ(db_.intValue("SELECT article FROM gone_parts WHERE file_id=? AND part_no=1", {target}), 100);
  EXPECT_EQ(db_.intValue("SELECT article FROM gone_parts WHERE file_id=? AND part_no=2", {target}), 7777);
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM gone_parts WHERE file_id=?", {carried}), 2);
  EXPECT_EQ(db_.intValue("SELECT file_id FROM download_files WHERE id=?", {dfCarried}), target);
  // Not carried: the lost file keeps its marks and no other file gains any.
  EXPECT_EQ(db_.intValue("SELECT file_id FROM download_files WHERE id=?", {dfLost}), lost);
  // Two rows of the carried file, one of the lost file and two of the target make five.
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM gone_parts"), 5);
}

// Puts every kind of mark on the old rows at once, so that a second run has a chance to double any
// of them. Merging by maximum is what keeps the gone counts steady: 1 and 2 stay 1 and 2, where a
// sum would grow with each run.
TEST_F(MoveMarksTest, ARepeatedRunChangesNothing) {
  const auto old = set();
  const auto now = set();
  const auto oldFile = fileAt(old, {10, 11});
  const auto newFile = fileAt(now, {10, 11});
  goneSet(old, 1, 2, 0);
  gonePart(oldFile, 1, 10);
  gonePart(oldFile, 2, 11);
  picture(old, oldFile, "k");
  download(old);
  downloadFile(oldFile);
  const SetMap sets{{old, now}};
  const FileMap files{{oldFile, {now, 10}}};

  MoveMarks::carryMarksInTransaction(db_, sets, files);
  // The snapshot is taken after the first run, since that run is meant to change rows; only the
  // second must leave the text identical.
  const auto once = marks();
  EXPECT_EQ(pictureFile(now), newFile);
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM gone_parts WHERE file_id=?", {newFile}), 2);

  MoveMarks::carryMarksInTransaction(db_, sets, files);
  EXPECT_EQ(marks(), once);
}

TEST_F(MoveMarksTest, AFailingStatementRollsBackEveryMark) {
  // Each entry is a name and the SQL that makes a later statement fail: a refused update, a
  // refused insert and a missing table, so that the carry breaks off at different kinds of
  // statement.
  const std::vector<std::pair<const char*, std::string>> failures = {
      {"update refused", "CREATE TRIGGER refuse BEFORE UPDATE ON download_files BEGIN SELECT RAISE(ABORT, 'no'); END"},
      {"insert refused", "CREATE TRIGGER refuse BEFORE INSERT ON gone_parts BEGIN SELECT RAISE(ABORT, 'no'); END"},
      {"table gone", "DROP TABLE download_files"},
  };
  for (const auto& [name, provoke] : failures) {
    SCOPED_TRACE(name);
    // Each case changes the schema, so it gets a library of its own instead of the fixture's. The
    // folder is declared before the database and therefore outlives it.
    ScratchFolder folder;
    Database db(folder.file("plimsa.sqlite"));
    LibraryFixture rows(db);
    const auto group = rows.group("a.b");
    const auto old = rows.set(SetToMake{.group = group});
    const auto now = rows.set(SetToMake{.group = group});
    const auto oldFile = rows.file(FileToMake{.group = group, .set = old});
    const auto newFile = rows.file(FileToMake{.group = group, .set = now});
    // Both files have a segment at number 50, so the target {now, 50} resolves to the new file.
    // The carry then has a download file to update and a gone part to insert, which the row
    // triggers need in order to fire. The inserts without a column list depend on the column order
    // of their tables.
    db.execute("INSERT INTO segments VALUES(" + std::to_string(oldFile) + ", 1, '<a@b>', 1, 50), (" +
               std::to_string(newFile) + ", 1, '<c@d>', 1, 50);"
               "INSERT INTO gone_sets VALUES(" + std::to_string(old) + ", 1, 1, 0);"
               "INSERT INTO gone_parts VALUES(" + std::to_string(oldFile) + ", 1, 50);"
               "INSERT INTO thumbs(set_id, state, file_id, key, tried_at, used_at) VALUES(" + std::to_string(old) +
               ", 1, NULL, 'k', 1, 1);"
               "INSERT INTO downloads(id, set_id, title, dest_dir, state, created_at) VALUES(1, " +
               std::to_string(old) + ", 't', '/d', 0, 1);"
               "INSERT INTO download_files(download_id, file_id, group_name, name, folder, total_parts, bytes_total, "
               "state) VALUES(1, " + std::to_string(oldFile) + ", 'a.b', 'f', '/d', 1, 1, 0);");
    // Runs only after the rows are in place, since the insert trigger or the dropped table would
    // otherwise stop the setup itself.
    db.execute(provoke);
    const auto count = [&](const std::string& sql) { return db.intValue(sql); };
    const std::string o = std::to_string(old);

    EXPECT_THROW(MoveMarks::carryMarksInTransaction(db, {{old, now}}, {{oldFile, {now, 50}}}), DBError);

    // A count of 1 means that only the old row is left; a half-finished carry would show a second
    // row for the new set or file. No check reads download_files, which the last case has dropped.
    EXPECT_EQ(count("SELECT count(*) FROM gone_sets"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM gone_parts"), 1);
    EXPECT_EQ(count("SELECT set_id FROM thumbs"), old);
    EXPECT_EQ(count("SELECT set_id FROM downloads"), old);
    EXPECT_NE(sqlite3_get_autocommit(db.connection()), 0);  // no transaction left open
    // The library still takes writes.
    db.transaction([&] { db.execute("UPDATE thumbs SET key='after' WHERE set_id=" + o); });
    EXPECT_EQ(count("SELECT count(*) FROM thumbs WHERE key='after'"), 1);
  }
}

}  // namespace
}  // namespace plimsa
