/*
 * Turns made-up posts into tab-separated overview lines, feeds them in batches to the library's
 * ingest, and compares the returned counts with the rows, fetched ranges and search indexes that
 * result. Most tests go through a fixture that owns a fresh database in a scratch folder; some
 * open further databases to compare two runs or to repeat a case from nothing. The ingest keeps
 * caches from one batch to the next within a group, so the order of ingest calls in a test is part
 * of what it checks. Several tests therefore look into that state directly, or drop it and expect
 * the same verdicts from the stored rows.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "core/db/DBError.h"
#include "core/db/Database.h"
#include "core/db/SearchRows.h"
#include "core/headers/IngestLine.h"
#include "core/ingest/LibraryIngest.h"
#include "core/net/nntp/LineBuffer.h"
#include "support/BoundedSteps.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"

namespace plimsa {
namespace {

using test::ScratchFolder;

// A fixed base, so expected dates can be written as exact offsets in seconds.
constexpr std::int64_t kStart = 1700000000;

using testsupport::Synthetic::rfcDate;

// The fields of one overview line. A test sets only what matters to it and leaves the rest at
// these defaults.
struct Post {
  std::int64_t number = 1;
  std::string subject;
  std::string from = "Ann <ann@example.com>";
  // Without a value the line carries the word "someday", which does not parse as a date and makes
  // the line undated.
  std::optional<std::int64_t> date = kStart;
  std::string messageID;  // "<n@test>" when empty
  std::int64_t bytes = 400000;
  std::int64_t lines = 3000;
  std::string references;
};

// Joins the fields in overview order: number, subject, from, date, id, references, bytes, lines.
// Post 7 with no id gets "<7@test>", so a line whose id is really empty cannot be made here and
// has to be written by hand.
std::string overview(const Post& p) {
  const std::string mid = p.messageID.empty() ? "<" + std::to_string(p.number) + "@test>" : p.messageID;
  return std::to_string(p.number) + "\t" + p.subject + "\t" + p.from + "\t" + (p.date ? rfcDate(*p.date) : "someday") +
         "\t" + mid + "\t" + p.references + "\t" + std::to_string(p.bytes) + "\t" + std::to_string(p.lines);
}

// Takes raw text, so a test can also pass lines that are not valid overview lines.
LineBatch batchOf(const std::vector<std::string>& lines) {
  LineBatch batch;
  for (const auto& line : lines) batch.appendLine(asBytes(line));
  return batch;
}

LineBatch batchOf(const std::vector<Post>& posts) {
  std::vector<std::string> lines;
  for (const auto& p : posts) lines.push_back(overview(p));
  return batchOf(lines);
}

// Parts 1..n of one file posted in a row from article `first` on, a minute apart.
std::vector<Post> parts(const std::string& name, std::int64_t n, std::int64_t first, std::int64_t date = kStart,
                        const std::string& prefix = "") {
  std::vector<Post> posts;
  for (std::int64_t i = 1; i <= n; ++i) {
    Post p;
    // parts("w.rar", 4, 101) gives articles 101 to 104 dated kStart to kStart + 180, with subjects
    // ending in (1/4) to (4/4).
    p.number = first + i - 1;
    p.subject = prefix + "\"" + name + "\" yEnc (" + std::to_string(i) + "/" + std::to_string(n) + ")";
    p.date = date + 60 * (i - 1);
    posts.push_back(p);
  }
  return posts;
}

// The members depend on their order: the database needs the folder's path and the group needs the
// database. Destruction runs the other way, so the database closes before its folder goes.
class HeaderIngestTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  std::int64_t group = db.addGroup("alt.binaries.test").id;

  // Ingests the posts as a single batch. Unless told otherwise it answers the whole window 1 to
  // 1000, so posts numbered above that need their own lo and hi or they are dropped as outside.
  IngestCounts ingest(const std::vector<Post>& posts, std::int64_t lo = 1, std::int64_t hi = 1000,
                      bool partial = false, std::optional<WindowTally> tally = std::nullopt, bool totals = true,
                      std::optional<std::int64_t> into = std::nullopt) {
    const std::vector<LineBatch> batches = {batchOf(posts)};
    return LibraryIngest::of(db).ingestBatch(into.value_or(group), batches, lo, hi, partial, tally, totals);
  }
  std::int64_t count(const std::string& sql) { return db.intValue(sql); }
  // Covers both the lookup caches and the rows still waiting to be written. The group the state
  // belongs to is left out, since it may stay set while everything else is empty.
  void expectCachesEmpty() {
    const IngestState& st = LibraryIngest::of(db).state();
    EXPECT_TRUE(st.fileStates.empty());
    EXPECT_TRUE(st.keyIndex.empty());
    EXPECT_TRUE(st.setStates.empty());
    EXPECT_TRUE(st.setKeyCache.empty());
    EXPECT_TRUE(st.posterCache.empty());
    EXPECT_TRUE(st.dirtyFiles.empty());
    EXPECT_TRUE(st.dirtySets.empty());
    EXPECT_TRUE(st.pendingMerges.empty());
    EXPECT_TRUE(st.pendingSegments.empty());
    EXPECT_TRUE(st.pendingIDs.empty());
  }
};

// The counters not named here keep their defaults, so comparing with this also demands that
// nothing was counted as a duplicate, malformed or already known.
IngestCounts counts(std::int64_t lines, std::int64_t stored, std::int64_t newFiles, std::int64_t newSets) {
  IngestCounts c;
  c.lines = lines;
  c.stored = stored;
  c.newFiles = newFiles;
  c.newSets = newSets;
  return c;
}

TEST_F(HeaderIngestTest, ThreePartsOfOneFileMakeOneFileInOneSetAndAgainNothingNew) {
  const auto posts = parts("x.rar", 3, 1);
  EXPECT_EQ(ingest(posts), counts(3, 3, 1, 1));
  // The second time each line is recognised: three known, none stored, and no new file or set.
  IngestCounts again;
  again.lines = 3;
  again.alreadyKnown = 3;
  EXPECT_EQ(ingest(posts), again);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sets"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 3);
  Statement& s = db.prepared("SELECT f.parts_seen, f.total_parts, f.name, f.kind, st.files_seen, st.files_complete, "
                             "st.parts_seen, g.segments FROM files f JOIN sets st ON st.id = f.set_id JOIN groups g ON "
                             "g.id = f.group_id");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.columnInt(0), 3);
  EXPECT_EQ(s.columnInt(1), 3);
  EXPECT_EQ(s.columnText(2), "x.rar");
  EXPECT_EQ(s.columnInt(3), 2);
  EXPECT_EQ(s.columnInt(4), 1);
  EXPECT_EQ(s.columnInt(5), 1);
  EXPECT_EQ(s.columnInt(6), 3);
  // The group's segment count stays at 3 although six lines have been read by now.
  EXPECT_EQ(s.columnInt(7), 3);
  s.reset();
  EXPECT_EQ(count("SELECT count(*) FROM search3 WHERE search3 MATCH 'rar'"), 1);
  // The search mark has reached the newest file, so no file is left waiting to be indexed.
  EXPECT_EQ(db.searchMark(), count("SELECT max(id) FROM files"));
  // Totals add up over both batches: the 3 stored come from the first, the 3 known from the
  // second.
  const GroupIngestTotals totals = db.ingestTotals(group);
  EXPECT_EQ(totals.stored, 3);
  EXPECT_EQ(totals.known, 3);
}

TEST_F(HeaderIngestTest, FetchedRangesFoldIntoOneWithTheDatesOfAll) {
  // Ingests one text post, number n, as the whole answer to the window lo to hi, with a tally of
  // 100 articles asked for and 1 row received.
  auto one = [&](std::int64_t n, std::int64_t lo, std::int64_t hi, std::int64_t date) {
    Post p;
    p.number = n;
    p.subject = "Talk " + std::to_string(n);
    p.bytes = 900;
    p.lines = 10;
    p.date = date;
    WindowTally tally;
    tally.asked = 100;
    tally.rows = 1;
    ingest({p}, lo, hi, false, tally);
  };
  one(50, 1, 100, kStart + 100);
  one(250, 201, 300, kStart + 300);
  // 1-100 and 201-300 do not touch, so they stay two ranges until 101-200 arrives.
  EXPECT_EQ(db.storedRanges(group).size(), 2u);
  one(150, 101, 200, kStart + 200);
  // The range that fills the gap joins both neighbours. The dates become the earliest and latest
  // of the three, and the row counts add up to 1 + 1 + 1 = 3.
  EXPECT_EQ(db.storedRanges(group), (std::vector<StoredRange>{StoredRange(1, 300, kStart + 100, kStart + 300)}));
  EXPECT_EQ(count("SELECT rows FROM fetched_ranges"), 3);
  EXPECT_EQ(db.ingestTotals(group).asked, 300);
  EXPECT_EQ(db.ingestTotals(group).textPosts, 3);
}

TEST_F(HeaderIngestTest, AFailingStatementLeavesNothingOfTheBatchAndTheBatchCanBeRepeated) {
  const auto earlier = parts("first.rar", 2, 1);
  ingest(earlier);
  const auto filesBefore = count("SELECT count(*) FROM files");
  std::vector<Post> posts;
  Post talk;
  talk.number = 10;
  talk.subject = "A question";
  talk.bytes = 800;
  talk.lines = 12;
  // The text post comes first in the batch, ahead of the file whose search row cannot be written,
  // so the check on text_posts shows whether it was undone too.
  posts.push_back(talk);
  for (const auto& p : parts("second.rar", 3, 11)) posts.push_back(p);
  std::string create;
  {
    // The table's own CREATE statement is kept, so that the same table can be made again after the
    // drop.
    Statement& s = db.prepared("SELECT sql FROM sqlite_master WHERE name='search3'");
    ASSERT_TRUE(s.step());
    create = s.columnText(0);
    // SQLite does not drop a table while a statement on the connection is still reading, so the
    // read has to end first.
    s.reset();
  }
  // Without the search table the ingest runs into a failing SQL statement partway through its
  // work.
  db.execute("DROP TABLE search3");
  EXPECT_THROW(ingest(posts, 10, 20), DBError);
  EXPECT_EQ(count("SELECT count(*) FROM files"), filesBefore);
  EXPECT_EQ(count("SELECT count(*) FROM text_posts"), 0);
  // Only the two parts of first.rar remain.
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM fetched_ranges WHERE lo=10"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM posters"), 1);
  EXPECT_EQ(db.ingestTotals(group).stored, 2);
  // Cached ids could point to rows that were rolled back, so the caches have to go along with the
  // rows.
  expectCachesEmpty();
  // Made again and filled from the stored texts, which the earlier files still have.
  db.execute(create);
  db.execute("INSERT INTO search3(search3) VALUES('rebuild')");
  const auto ok = ingest(posts, 10, 20);
  // All three parts count as stored and not as known, so the failed attempt left no trace in the
  // rows or in memory.
  EXPECT_EQ(ok.stored, 3);
  EXPECT_EQ(ok.textPosts, 1);
  EXPECT_EQ(ok.newFiles, 1);
  EXPECT_EQ(count("SELECT count(*) FROM files"), filesBefore + 1);
  // Also proves that the rebuilt index and the rows added after it agree with the stored texts.
  db.execute("INSERT INTO search3(search3, rank) VALUES('integrity-check', 1)");
}

TEST_F(HeaderIngestTest, UndatedLinesTakeTheDatesOfTheirNeighbours) {
  std::vector<Post> posts;
  for (std::int64_t n = 1; n <= 6; ++n) {
    Post p;
    p.number = n;
    p.subject = "Note " + std::to_string(n);
    p.bytes = 500;
    p.lines = 5;
    p.date = std::nullopt;
    posts.push_back(p);
  }
  // Only articles 4 and 5 have dates. Articles 1 to 3 have no dated line before them and take the
  // next one, kStart + 400; article 6 takes the one before it, kStart + 500.
  posts[3].date = kStart + 400;
  posts[4].date = kStart + 500;
  const auto c = ingest(posts);
  EXPECT_EQ(c.undated, 4);
  EXPECT_EQ(c.textPosts, 6);
  std::vector<std::int64_t> dates;
  Statement& s = db.prepared("SELECT date FROM text_posts ORDER BY artnum");
  while (s.step()) dates.push_back(s.columnInt(0));
  s.reset();
  EXPECT_EQ(dates, (std::vector<std::int64_t>{kStart + 400, kStart + 400, kStart + 400, kStart + 400, kStart + 500,
                                              kStart + 500}));
  // Only real dates make the range's dates.
  EXPECT_EQ(db.storedRanges(group), (std::vector<StoredRange>{StoredRange(1, 1000, kStart + 400, kStart + 500)}));
  // A batch without any date takes the date of the last line ingested.
  Post late;
  late.number = 2000;
  late.subject = "Undated";
  late.bytes = 500;
  late.lines = 5;
  late.date = std::nullopt;
  ingest({late}, 2000, 2000);
  EXPECT_EQ(count("SELECT date FROM text_posts WHERE artnum=2000"), kStart + 500);
  // A borrowed date does not count as a real one, so this range has no dates. It also stays apart
  // from the first, because 1001 to 1999 were not fetched.
  EXPECT_EQ(db.storedRanges(group).back(), StoredRange(2000, 2000));
}

// A server that numbers lines outside the window they answer is not believed: such lines
// are counted as outside and dropped, before and after the window and at the largest
// article number, and the window is recorded as asked.
TEST_F(HeaderIngestTest, LinesNumberedOutsideTheirWindowAreCountedAndDropped) {
  auto posts = parts("w.rar", 6, 99);  // 99 ... 104
  // Article 104 becomes the largest possible number. Adding one to it would overflow, so a bounds
  // check that counts past the number would go wrong here.
  posts[5].number = std::numeric_limits<std::int64_t>::max();
  posts.push_back(parts("v.rar", 1, 201).front());
  const auto c = ingest(posts, 101, 200);
  EXPECT_EQ(c.lines, 7);
  // 99 and 100 lie before the window, 201 and the largest number after it. That leaves 101, 102
  // and 103 to store.
  EXPECT_EQ(c.outside, 4);
  EXPECT_EQ(c.stored, 3);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 3);
  EXPECT_EQ(count("SELECT min(artnum) FROM segments"), 101);
  EXPECT_EQ(count("SELECT max(artnum) FROM segments"), 103);
  // The only line of v.rar was dropped, so no file was created for it.
  EXPECT_EQ(count("SELECT count(*) FROM files"), 1);
  EXPECT_EQ(db.storedRanges(group).size(), 1u);
  EXPECT_EQ(db.storedRanges(group).front().lo, 101);
  EXPECT_EQ(db.storedRanges(group).front().hi, 200);
}

TEST_F(HeaderIngestTest, PartialBatchesOfAWindowRecordOneRangeAtTheEnd) {
  const auto posts = parts("w.rar", 4, 101, kStart);
  // A partial batch stores its lines but records no range, because the window has not been fully
  // answered yet.
  ingest({posts[0], posts[1]}, 101, 200, true, std::nullopt, true);
  EXPECT_TRUE(db.storedRanges(group).empty());
  WindowTally tally;
  tally.asked = 100;
  tally.rows = 4;
  ingest({posts[2], posts[3]}, 101, 200, false, tally, true);
  // The closing batch records the window as asked. The start date kStart comes from the first
  // batch, so dates are carried over from the partial one.
  EXPECT_EQ(db.storedRanges(group), (std::vector<StoredRange>{StoredRange(101, 200, kStart, kStart + 180)}));
  EXPECT_EQ(count("SELECT rows FROM fetched_ranges"), 4);
  EXPECT_EQ(count("SELECT parts_seen FROM files"), 4);
}

TEST_F(HeaderIngestTest, ABatchForAnotherGroupStartsWithEmptyCaches) {
  ingest(parts("a.rar", 2, 1));
  // Makes sure there is something to clear, or the check at the end would prove nothing.
  EXPECT_FALSE(LibraryIngest::of(db).state().fileStates.empty());
  const auto other = db.addGroup("alt.other").id;
  // A batch without lines: the change of group alone has to empty the caches.
  const std::vector<LineBatch> none = {LineBatch{}};
  LibraryIngest::of(db).ingestBatch(other, none, 1, 10, false, std::nullopt, false);
  EXPECT_EQ(LibraryIngest::of(db).state().group, other);
  expectCachesEmpty();
}

TEST_F(HeaderIngestTest, LinesOfEveryKind) {
  std::vector<Post> posts;
  Post description;
  description.number = 1;
  // Part 0 of 1 marks a description and not a piece of the file's data.
  description.subject = "My files [0/3] - \"index.nfo\" yEnc (0/1)";
  posts.push_back(description);
  // Article 2, part 1 of 2, with a byte count that is not accepted for one part.
  Post badSize = parts("big.bin", 2, 2)[0];
  badSize.bytes = 9000000;
  posts.push_back(badSize);
  // Article 3, part 2 of the same file, with an id that has no @ and cannot be used.
  Post badID = parts("big.bin", 2, 2)[1];
  badID.messageID = "<no-at-sign>";
  posts.push_back(badID);
  posts.push_back(Post{.number = 4, .subject = "broken"});
  std::vector<std::string> lines;
  for (const auto& p : posts) lines.push_back(overview(p));
  // Replaces the text of the fourth post with a line that has no tab-separated fields at all.
  lines.back() = "not an overview line";
  const std::vector<LineBatch> batches = {batchOf(lines)};
  const auto c = LibraryIngest::of(db).ingestBatch(group, batches, 1, 4, false, std::nullopt, true);
  EXPECT_EQ(c.lines, 4);
  EXPECT_EQ(c.descriptions, 1);
  EXPECT_EQ(c.malformed, 1);
  EXPECT_EQ(c.badParts, 1);
  EXPECT_EQ(c.badIDs, 1);
  EXPECT_EQ(c.stored, 1);
  // Both the part with the bad size and the one with the bad id count against their file.
  EXPECT_EQ(count("SELECT parts_bad FROM files"), 2);
  // The part with the unusable id is kept as a duplicate row with an empty id. This is how it can
  // be recognised when it comes again.
  EXPECT_EQ(count("SELECT count(*) FROM dup_segments WHERE message_id=''"), 1);
  // The unusable id again is known.
  const std::vector<LineBatch> again = {batchOf(std::vector<Post>{badID})};
  EXPECT_EQ(LibraryIngest::of(db).ingestBatch(group, again, 1, 4, false, std::nullopt, true).alreadyKnown, 1);
}

// A text post that comes again under a new number (the server refiled it) is known by its
// Message-ID. Posts without one are each their own post, however many there are.
TEST_F(HeaderIngestTest, TextPostsWithoutAMessageIDAreNeverTakenForARefiledOne) {
  // Built by hand because overview() would fill an empty id with "<number@test>".
  const auto line = [](std::int64_t number, const std::string& subject, const std::string& id) {
    return std::to_string(number) + "\t" + subject + "\tAnn <ann@example.com>\t" + rfcDate(kStart + number) + "\t" + id +
           "\t\t100\t3";
  };
  const std::vector<LineBatch> first = {batchOf(std::vector<std::string>{line(5, "Hello", ""), line(7, "Note", "<n@x>")})};
  LibraryIngest::of(db).ingestBatch(group, first, 1, 10, false, std::nullopt, true);
  const std::vector<LineBatch> later = {batchOf(std::vector<std::string>{line(13, "Again", ""), line(15, "Note", "<n@x>")})};
  const auto c = LibraryIngest::of(db).ingestBatch(group, later, 11, 20, false, std::nullopt, true);
  EXPECT_EQ(std::tuple(c.textPosts, c.alreadyKnown), std::tuple(1, 1)) << "the refiled note is known, the other is new";
  std::vector<std::string> rows;
  Statement& s = db.prepared("SELECT artnum, subject, message_id FROM text_posts ORDER BY artnum");
  while (s.step()) rows.push_back(std::to_string(s.columnInt(0)) + " " + s.columnRawText(1) + " " + s.columnRawText(2));
  s.reset();
  // The note has one row, moved from article 7 to 15. Hello and Again both have an empty id and
  // are still two rows.
  EXPECT_EQ(rows, (std::vector<std::string>{"5 Hello ", "13 Again ", "15 Note <n@x>"}));
}

TEST_F(HeaderIngestTest, SecondPostOfAPartIsADuplicateUntilTheFileIsComplete) {
  auto posts = parts("d.rar", 3, 1);
  ingest({posts[0], posts[1]});
  // Part 2 again under another id and number, while part 3 is still missing, so it belongs to the
  // same file as a duplicate.
  Post repost = posts[1];
  repost.number = 50;
  repost.messageID = "<other@test>";
  const auto c = ingest({repost});
  EXPECT_EQ(c.duplicates, 1);
  EXPECT_EQ(count("SELECT dup_parts FROM files"), 1);
  // The duplicate itself is remembered by its id, so a third sight of it is known and not counted
  // as a duplicate again.
  EXPECT_EQ(ingest({repost}).alreadyKnown, 1);
  // Part 3 completes the file. From here on, a new post of a part that is already there opens a
  // second file.
  ingest({posts[2]});
  Post complete = posts[0];
  complete.number = 60;
  complete.messageID = "<again@test>";
  const auto n = ingest({complete});
  EXPECT_EQ(n.newFiles, 1);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 2);
}

TEST_F(HeaderIngestTest, IngestedGroupCanBeRemovedWithNoGhostSearchTerms) {
  db.setInWordSearch(true);
  // The in-word index has to be finished before the ingest, so that the files below go into both
  // search indexes. The step reports true when done, and 100 steps are the limit.
  ASSERT_TRUE(test::stepWhile([&] { return !db.backfillSearchTriStep(10000); }, 100, "the in-word index to be filled"));
  ingest(parts("Holiday.Pictures.part01.rar", 3, 1, kStart, "Holiday pictures [1/2] - "));
  ingest(parts("Holiday.Pictures.part02.rar", 3, 4, kStart, "Holiday pictures [2/2] - "));
  const auto other = db.addGroup("alt.kept").id;
  // The same article numbers as in the first group. Numbers count per group, so the two do not
  // clash.
  const std::vector<LineBatch> kept = {batchOf(parts("kept.rar", 2, 1, kStart, "Something else - "))};
  LibraryIngest::of(db).ingestBatch(other, kept, 1, 2, false, std::nullopt, true);
  ASSERT_EQ(count("SELECT count(*) FROM files"), 3);
  // The word index holds the cleaned subject, not the template.
  EXPECT_NE(count("SELECT count(*) FROM search_values v JOIN files f ON f.id = v.file_id WHERE v.subject <> "
                  "f.subject_tmpl"),
            0);
  // Removal runs in this order: announce it, remove files step by step until a step removes none,
  // then remove the remaining rows until no step has work left.
  db.beginHeaderRemoval(group);
  ASSERT_TRUE(
      test::stepWhile([&] { return db.removeFilesStep(group, false) > 0; }, 1000, "the removal's last file step"));
  ASSERT_TRUE(test::stepWhile([&] { return db.removeRowsStep(group, false); }, 1000, "the removal's last row step"));
  // Terms left behind by a removed file would no longer match the content table, and the check
  // would throw.
  for (const std::string fts : {"search3", "search_tri"}) {
    EXPECT_NO_THROW(db.execute("INSERT INTO " + fts + "(" + fts + ", rank) VALUES('integrity-check', 1)")) << fts;
  }
  // fts5vocab in its row form lists each term once, with the number of rows that hold it. The
  // index is named with its database, main, because these tables live in temp.
  db.execute("CREATE VIRTUAL TABLE temp.words USING fts5vocab(main, search3, row);"
             "CREATE VIRTUAL TABLE temp.trigrams USING fts5vocab(main, search_tri, row);");
  EXPECT_EQ(count("SELECT count(*) FROM temp.words WHERE term IN ('holiday', 'pictures')"), 0);
  // The in-word index holds pieces of three characters, so the removed words are looked for by
  // their first three.
  EXPECT_EQ(count("SELECT count(*) FROM temp.trigrams WHERE term IN ('hol', 'pic')"), 0);
  // One file is left, so no term may still be counted in two rows.
  EXPECT_EQ(count("SELECT max(doc) FROM temp.words"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 1);
  // The group ingests again from scratch.
  EXPECT_EQ(ingest(parts("Holiday.Pictures.part01.rar", 3, 1)).newFiles, 1);
}

// The ingest remembers the parts of the files it works on; what it decides from that memory
// must be what the stored rows say, whether the memory was kept from the batch before or
// read back from the rows after it was forgotten.
TEST_F(HeaderIngestTest, PartsSeenBeforeAreJudgedAlikeFromMemoryAndFromTheRows) {
  // One incoming post and the verdict expected for it; files is the total afterwards. The last two
  // cases differ only in article number: a day late at article 20, between the stored 10 and 30,
  // the part still joins the file, but at 40 it starts a second one.
  struct Case {
    const char* what;
    std::int64_t part;
    std::int64_t number;
    const char* messageID;  // "" for "<number@test>"
    std::int64_t date;
    std::int64_t known, duplicates, stored, files;
  };
  // Parts 1 and 3 of a four-part file lie at articles 10 and 30, at kStart.
  const Case cases[] = {
      {"the same part again", 1, 10, "", kStart, 1, 0, 0, 1},
      {"the same article under another id", 3, 30, "<moved@test>", kStart, 1, 0, 0, 1},
      {"the same id under another article", 1, 11, "<10@test>", kStart, 1, 0, 0, 1},
      {"another post of a taken part", 3, 31, "<other@test>", kStart, 0, 1, 0, 1},
      {"a missing part near in time", 2, 20, "", kStart + 600, 0, 0, 1, 1},
      {"a missing part a day later, between its neighbours", 2, 20, "", kStart + 86400, 0, 0, 1, 1},
      {"a missing part a day later, after a later part", 2, 40, "", kStart + 86400, 0, 0, 1, 2},
  };
  // Each case runs twice, and each run has its own database, so no case sees the rows of another.
  for (const bool forget : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (forget ? ", memory forgotten" : ", memory kept"));
      ScratchFolder caseFolder;
      Database library(caseFolder.file("plimsa.sqlite"));
      const std::int64_t into = library.addGroup("alt.binaries.test").id;
      auto store = [&](const std::vector<Post>& posts) {
        const std::vector<LineBatch> batches = {batchOf(posts)};
        return LibraryIngest::of(library).ingestBatch(into, batches, 1, 1000, false, std::nullopt, true);
      };
      auto file = parts("p.rar", 4, 1);
      file[0].number = 10;
      file[2].number = 30;
      file[0].messageID = "<10@test>";
      file[2].messageID = "<30@test>";
      // parts() spaces posts a minute apart. With one date for all, the only time difference is
      // the one the case sets.
      for (Post& p : file) p.date = kStart;
      ASSERT_EQ(store({file[0], file[2]}).stored, 2);
      // With the memory gone, the next post can only be judged by reading the file's parts back
      // from the rows.
      if (forget) LibraryIngest::of(library).forget();
      // Parts count from 1, so part 3 is file[2]. For part 2 this is the post that was built but
      // not stored.
      Post post = file[static_cast<std::size_t>(c.part - 1)];
      post.number = c.number;
      // An empty id is filled in from the new number, so the missing part at article 20 gets
      // "<20@test>".
      post.messageID = c.messageID;
      post.date = c.date;
      const IngestCounts n = store({post});
      EXPECT_EQ(n.alreadyKnown, c.known);
      EXPECT_EQ(n.duplicates, c.duplicates);
      EXPECT_EQ(n.stored, c.stored);
      EXPECT_EQ(library.intValue("SELECT count(*) FROM files"), c.files);
    }
  }
}

// Segments rows are written many to a statement: whatever the batch's size around one
// statement's worth, every row is there once, and a batch that meets its own parts again
// judges them by rows it has kept back just as by rows written before.
TEST_F(HeaderIngestTest, ManyPartsInOneBatchAreEachStoredOnceAndKnownAgainWithinIt) {
  for (const std::size_t n : {1, 63, 64, 65, 129, 150, 255, 256, 257, 450}) {
    SCOPED_TRACE(n);
    ScratchFolder caseFolder;
    Database library(caseFolder.file("plimsa.sqlite"));
    const std::int64_t into = library.addGroup("alt.binaries.test").id;
    std::vector<Post> posts = parts("big.rar", 600, 1);
    // The subjects keep their total of 600, so the file is incomplete at every size. In a complete
    // file the second post of a taken part would open a new file instead of counting as a
    // duplicate.
    posts.resize(n);
    Post again = posts.front();  // the same id at another, newer article: the row moves there
    // Beyond the largest size of 450, so 500 and 501 are not taken by any part.
    again.number = 500;
    again.messageID = "<1@test>";
    Post other = posts.back();  // a taken part under another id
    other.number = 501;
    other.messageID = "<other@test>";
    posts.push_back(again);
    posts.push_back(other);
    const std::vector<LineBatch> batches = {batchOf(posts)};
    const IngestCounts c = LibraryIngest::of(library).ingestBatch(into, batches, 1, 1000, false, std::nullopt, true);
    const auto stored = static_cast<std::int64_t>(n);
    EXPECT_EQ(c.stored, stored);
    EXPECT_EQ(c.alreadyKnown, 1);
    EXPECT_EQ(c.duplicates, 1);
    EXPECT_EQ(library.intValue("SELECT count(*) FROM segments"), stored);
    // Parts 1 to n add up to n(n + 1) / 2, for example 2145 for 65. Together with the row count
    // this catches a part that is missing while another is there twice.
    EXPECT_EQ(library.intValue("SELECT sum(part_no) FROM segments"), stored * (stored + 1) / 2);
    // Each row has to hold its own values, such as part 7 with "7@test" at article 7. Only part 1
    // lies at 500, where its id was seen last.
    EXPECT_EQ(library.intValue("SELECT count(*) FROM segments WHERE message_id = part_no || '@test' AND artnum = "
                               "CASE part_no WHEN 1 THEN 500 ELSE part_no END AND bytes = 400000"),
              stored);
    EXPECT_EQ(library.intValue("SELECT parts_seen FROM files"), stored);
    // Article 501 was only a duplicate and does not move the file's last article on.
    EXPECT_EQ(library.intValue("SELECT last_artnum FROM files"), 500);
    EXPECT_EQ(library.intValue("SELECT count(*) FROM dup_segments WHERE message_id = 'other@test'"), 1);
    // Rows kept back for a shared statement must all be written by the end of the batch, including
    // a last group that does not fill one.
    EXPECT_TRUE(LibraryIngest::of(library).state().pendingSegments.empty());
  }
}

// A read line keeps its message-id as a place in its own text: copies and moves (the
// refresh hands read lines between threads) still name the right id, however short.
TEST(IngestLineTest, TheNormalisedIDFollowsTheLineThroughCopiesAndMoves) {
  // The id as sent and as it should read once surrounding blanks and brackets are gone. Without an
  // @ there is no id at all, though nothing has to follow the @.
  struct Case {
    const char* messageID;
    std::optional<std::string> id;
  };
  const Case cases[] = {{"<ab@>", "ab@"},  // short enough to live inside the string itself
                        {" <a-rather-long-message-id.1234567890@news.example.com> ",
                         "a-rather-long-message-id.1234567890@news.example.com"},
                        {"<no-at-sign>", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageID);
    Post p;
    p.subject = "\"c.rar\" yEnc (1/2)";
    p.messageID = c.messageID;
    std::optional<IngestLine> first = IngestLine::read(overview(p));
    ASSERT_EQ(first->kind, IngestLine::Kind::part);
    const IngestLine copy = *first;
    IngestLine moved = std::move(*first);
    // The source is destroyed before either id is read, so an id that still pointed into the old
    // text would show up here.
    first.reset();
    EXPECT_EQ(copy.messageID(), c.id);
    EXPECT_EQ(moved.messageID(), c.id);
    std::vector<IngestLine> many(3, moved);
    // Growing the vector moves its lines to new storage, as happens when lines are collected one
    // by one.
    many.reserve(100);
    for (const IngestLine& line : many) EXPECT_EQ(line.messageID(), c.id);
  }
}

// Lines read away from the writer are stored exactly as the same lines handed over raw.
TEST_F(HeaderIngestTest, LinesReadBeforehandStoreTheSameRows) {
  const std::vector<Post> file = parts("a.rar", 3, 1);
  Post repost = file[1];
  repost.number = 7;
  repost.messageID = "<again@test>";
  // The repost of part 2 comes before part 3, while the file is still incomplete, so it lands in
  // dup_segments and gives that table a row to compare.
  std::vector<Post> posts = {file[0], file[1], repost, file[2]};
  for (const Post& p : parts("b.par2", 2, 4, kStart + 90000, "Set [2/2] - ")) posts.push_back(p);
  // An undated text post with references, so borrowed dates are compared between the two ways as
  // well.
  posts.push_back(Post{.number = 6, .subject = "A question", .date = std::nullopt, .bytes = 800, .lines = 12,
                       .references = "<1@test> <2@test>"});
  std::vector<std::string> lines;
  for (const Post& p : posts) lines.push_back(overview(p));
  lines.push_back("not an overview line");
  const std::vector<LineBatch> batches = {batchOf(lines)};

  ScratchFolder otherFolder;
  Database other(otherFolder.file("plimsa.sqlite"));
  const std::int64_t otherGroup = other.addGroup("alt.binaries.test").id;
  // The rows hold the group's id, so both libraries must have given it the same number for the
  // comparison to work.
  ASSERT_EQ(otherGroup, group);
  const IngestCounts raw = LibraryIngest::of(db).ingestBatch(group, batches, 1, 1000, false, std::nullopt, true);
  const std::vector<IngestLine> read = IngestLine::readAll(batches);
  const IngestCounts early = LibraryIngest::of(other).ingestLines(group, read, 1, 1000, false, std::nullopt, true);
  EXPECT_EQ(raw, early);
  // Renders each row as text with a bar after each column, whatever columns the table has. NULL is
  // spelled out, so it differs from an empty text.
  auto rows = [](Database& d, const std::string& sql) {
    std::vector<std::string> out;
    Statement& s = d.prepared(sql);
    const int columns = sqlite3_column_count(s.handle());
    while (s.step()) {
      std::string row;
      for (int i = 0; i < columns; ++i) row += (s.isNull(i) ? std::string("NULL") : s.columnText(i)) + "|";
      out.push_back(row);
    }
    s.reset();
    return out;
  };
  for (const std::string sql :
       {"SELECT * FROM segments ORDER BY file_id, part_no", "SELECT * FROM dup_segments ORDER BY file_id, part_no",
        "SELECT * FROM files ORDER BY id", "SELECT * FROM sets ORDER BY id", "SELECT * FROM text_posts ORDER BY artnum",
        "SELECT * FROM fetched_ranges ORDER BY lo"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(rows(db, sql), rows(other, sql));
    // Two empty tables would be equal too, so each one must have rows.
    EXPECT_FALSE(rows(db, sql).empty());
  }
}

// What the library's writer holds: its connection's cache and the room of the ingest's
// caches and buffers.
struct Held {
  std::int64_t cacheBytes, fileBuckets, keyBuckets, setBuckets, posterBuckets, lineRoom, idRoom;
  bool operator==(const Held&) const = default;
  friend void PrintTo(const Held& h, std::ostream* out) {
    *out << "cache " << h.cacheBytes << " B, buckets files " << h.fileBuckets << " keys " << h.keyBuckets << " sets "
         << h.setBuckets << " posters " << h.posterBuckets << ", room lines " << h.lineRoom << " ids " << h.idRoom;
  }
};

// What the writer kept of a large ingest once it has ended: the ingest's caches and buffers
// and the connection's cache. A release leaves them as small as an unused library's, and the
// next batch of the same files is judged as before (from the rows instead of the memory).
TEST_F(HeaderIngestTest, ReleasingIdleMemoryLeavesTheWriterAsSmallAsAnUnusedOne) {
  // Measures room and not content: a hash map keeps its buckets and a vector its capacity after
  // being cleared, so counting elements would miss memory that is still held.
  const auto held = [](Database& library) {
    int bytes = 0;
    int highest = 0;
    sqlite3_db_status(library.connection(), SQLITE_DBSTATUS_CACHE_USED, &bytes, &highest, 0);
    const IngestState& st = LibraryIngest::of(library).state();
    return Held{bytes, static_cast<std::int64_t>(st.fileStates.bucket_count()),
                static_cast<std::int64_t>(st.keyIndex.bucket_count()),
                static_cast<std::int64_t>(st.setStates.bucket_count()),
                static_cast<std::int64_t>(st.posterCache.bucket_count()),
                static_cast<std::int64_t>(st.readLines.capacity()),
                static_cast<std::int64_t>(st.pendingIDs.capacity())};
  };
  ScratchFolder unusedFolder;
  Database unused(unusedFolder.file("plimsa.sqlite"));
  // The unused library is released as well, so both are measured in the same condition.
  unused.releaseIdleMemory();
  const Held floor = held(unused);

  std::vector<Post> posts;
  for (int f = 0; f < 3000; ++f) {
    // File f takes articles 1 + 3f to 3 + 3f: file 0 has 1 to 3, file 1 has 4 to 6, and file 2999
    // ends at 9000.
    for (const Post& p : parts("f" + std::to_string(f) + ".rar", 3, 1 + 3 * f)) posts.push_back(p);
  }
  std::vector<Post> first;
  std::vector<Post> last;
  // Parts 1 and 2 of each file go first, 6000 lines, and the 3000 third parts are held back until
  // after the release.
  for (const Post& p : posts) (p.subject.find("(3/3)") == std::string::npos ? first : last).push_back(p);
  EXPECT_EQ(ingest(first, 1, 100000), counts(6000, 6000, 3000, 3000));
  const Held used = held(db);
  // Shows that the ingest really made the writer grow. Without this, the comparison after the
  // release could pass with nothing released.
  EXPECT_GT(used.cacheBytes, 16 * floor.cacheBytes);
  EXPECT_GE(used.fileBuckets, 3000);
  EXPECT_GE(used.lineRoom, 6000);

  db.releaseIdleMemory();
  EXPECT_EQ(held(db), floor);
  expectCachesEmpty();
  // The caches are empty, but the state still names the group it last worked for.
  EXPECT_EQ(LibraryIngest::of(db).state().group, group);
  // No new files or sets: each third part found its file through the stored rows, since the caches
  // could no longer name it.
  EXPECT_EQ(ingest(last, 1, 100000), counts(3000, 3000, 0, 0));
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE parts_seen = 3 AND total_parts = 3"), 3000);
  EXPECT_EQ(count("SELECT count(*) FROM sets"), 3000);
}

}  // namespace
}  // namespace plimsa
