/*
 * Checks that LibraryLines turns stored files and segments back into overview lines and copies
 * them into a MoveSpool. The fixture writes rows directly, so a test picks the key hashes, dates
 * and article numbers that decide order and content. LibraryLines::next hands out batches of
 * files, each with a cursor that the following call takes to go on from there. copyIntoSpool
 * repeats this into the spool, and the last test stops it midway and resumes it with a freshly
 * opened spool.
 */
#include "core/engine/LibraryLines.h"

#include <gtest/gtest.h>

#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/db/Database.h"
#include "core/headers/OverviewParser.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

// Keeps empty fields, also at the end, so the size of the result is the number of tabs plus one.
// The checks for eight fields rely on this.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const auto tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

TEST(OverviewFieldTest, ControlCharactersBecomeSpaces) {
  struct Case {
    std::string in, out;
  };
  // A tab, or a CR or LF on its own, becomes one space each, so two tabs give two spaces. A CR LF
  // pair is left as it is.
  const std::vector<Case> cases = {
      {"plain", "plain"}, {"a\tb", "a b"}, {"a\rb\nc", "a b c"}, {"a\r\nb", "a\r\nb"}, {"\t\t", "  "}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryLines::overviewField(c.in), c.out);
}

TEST(OverviewFieldTest, DatesAreEnglishAndUtc) {
  EXPECT_EQ(LibraryLines::overviewDate(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(LibraryLines::overviewDate(1700000000), "Tue, 14 Nov 2023 22:13:20 +0000");
  EXPECT_EQ(LibraryLines::overviewDate(-86400), "Wed, 31 Dec 1969 00:00:00 +0000");
}

class LibraryLinesTest : public ::testing::Test {
 protected:
  // A file with its own rows, so tests choose key hashes, dates and article numbers.
  std::int64_t file(std::int64_t id, std::int64_t keyHash, const std::string& tmpl, const std::string& poster,
                    std::int64_t dateMin, std::int64_t dateMax) {
    const auto p = rows_.poster(poster);
    // The constant columns do not follow the segments a test adds: total_parts is 1 and both
    // article numbers are 0 whatever is stored. Expected lines therefore have to come from the
    // segment rows, the template, the poster and the two dates.
    Statement& s = db_.prepared(
        "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts, "
        "date_min, date_max, first_artnum, last_artnum) VALUES(?,?,0,?,?,'n',0,?,1,?,?,0,0)");
    s.bind({id, group_, keyHash, tmpl, p, dateMin, dateMax});
    s.run();
    return id;
  }
  void segment(std::int64_t file, std::int64_t part, const std::string& id, std::int64_t bytes, std::int64_t artnum) {
    Statement& s = db_.prepared("INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) VALUES(?,?,?,?,?)");
    s.bind({file, part, id, bytes, artnum});
    s.run();
  }
  void duplicate(std::int64_t file, std::int64_t part, const std::string& id, std::int64_t bytes,
                 std::int64_t artnum, std::int64_t date) {
    Statement& s = db_.prepared(
        "INSERT INTO dup_segments(file_id, part_no, message_id, bytes, artnum, date) VALUES(?,?,?,?,?,?)");
    s.bind({file, part, id, bytes, artnum, date});
    s.run();
  }
  std::vector<std::string> allLines(std::int64_t limit = 100) {
    std::vector<std::string> out;
    std::optional<SpoolCursor> cursor;
    // The loop ends when there is no batch, not when a batch has no lines, because files without
    // segments give an empty batch in the middle of the run.
    while (auto batch = LibraryLines::next(db_, group_, cursor, limit)) {
      for (auto& [n, line] : batch->lines) out.push_back(line);
      cursor = batch->cursor;
    }
    return out;
  }

  // Each member uses the ones above it, down to group_, which is inserted through rows_ while the
  // fixture is built. Keep this order.
  ScratchFolder folder_;
  Database db_{folder_.file("plimsa.sqlite")};
  LibraryFixture rows_{db_};
  std::int64_t group_ = rows_.group("alt.binaries.test");
};

TEST_F(LibraryLinesTest, OneSegmentGivesTheServersLine) {
  // The byte \x01 in a template marks where the part number goes; the 5 is plain template text. A
  // hex escape swallows every hex digit after it, so the character that follows must not be 0-9 or
  // a-f.
  file(1, 10, "pic (\x01/5)", "a b", 0, 0);
  segment(1, 3, "x@y", 1234, 42);
  const auto batch = LibraryLines::next(db_, group_, std::nullopt, 10);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->lines.size(), 1u);
  EXPECT_EQ(batch->lines[0].first, 42);
  EXPECT_EQ(fieldsOf(batch->lines[0].second),
            (std::vector<std::string>{"42", "pic (3/5)", "a b", "Thu, 01 Jan 1970 00:00:00 +0000", "x@y", "", "1234",
                                      "0"}));
  // The cursor is the key hash and id of the last file read.
  EXPECT_EQ(batch->cursor, (SpoolCursor{10, 1}));
  EXPECT_FALSE(LibraryLines::next(db_, group_, batch->cursor, 10));
}

TEST_F(LibraryLinesTest, FirstArticleTakesTheFirstDateAndDuplicatesTheirOwn) {
  // Every \x01 is replaced, not just the first, and the tab in the poster must become a space or
  // the line would have nine fields.
  file(1, 10, "s \x01 of \x01", "p\tq", 100, 200);
  segment(1, 2, "<b@x>", 10, 11);
  segment(1, 1, "<a@x>", 10, 10);
  segment(1, 3, "<c@x>", 10, 12);
  // Shares article number 10 with part 1 but carries its own date, 150. Its line comes after those
  // of the regular segments.
  duplicate(1, 1, "<d@x>", 10, 10, 150);
  const auto lines = allLines();
  ASSERT_EQ(lines.size(), 4u);
  const auto first = fieldsOf(lines[0]);
  EXPECT_EQ(first[0], "10");
  EXPECT_EQ(first[1], "s 1 of 1");
  EXPECT_EQ(first[2], "p q");
  EXPECT_EQ(first[3], LibraryLines::overviewDate(100));
  EXPECT_EQ(fieldsOf(lines[1])[3], LibraryLines::overviewDate(200));
  EXPECT_EQ(fieldsOf(lines[2])[3], LibraryLines::overviewDate(200));
  EXPECT_EQ(fieldsOf(lines[3])[0], "10");
  EXPECT_EQ(fieldsOf(lines[3])[3], LibraryLines::overviewDate(150));
  EXPECT_EQ(fieldsOf(lines[3])[4], "<d@x>");
  for (const auto& line : lines) EXPECT_EQ(fieldsOf(line).size(), 8u) << line;
}

TEST_F(LibraryLinesTest, FilesGoInKeyThenIdOrderAndEmptyFilesMoveTheCursor) {
  // Files 3 and 5 share key hash 7, so the id has to be part of the cursor: with the hash alone, a
  // batch that ends at file 3 could not tell that file 5 is still to come.
  file(5, 7, "e", "p", 0, 0);  // no segments
  file(3, 7, "c", "p", 0, 0);
  file(4, 2, "d", "p", 0, 0);
  segment(3, 1, "<c@x>", 1, 30);
  segment(4, 1, "<d@x>", 1, 40);
  const auto one = LibraryLines::next(db_, group_, std::nullopt, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cursor, (SpoolCursor{2, 4}));
  const auto two = LibraryLines::next(db_, group_, one->cursor, 1);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->cursor, (SpoolCursor{7, 3}));
  const auto three = LibraryLines::next(db_, group_, two->cursor, 1);
  ASSERT_TRUE(three);
  // File 5 still yields a batch, with no lines and a cursor that has moved on. Getting no batch
  // here would look like the end of the group.
  EXPECT_TRUE(three->lines.empty());
  EXPECT_EQ(three->cursor, (SpoolCursor{7, 5}));
  EXPECT_FALSE(LibraryLines::next(db_, group_, three->cursor, 1));
}

// What the archive ingest reads back from a rebuilt line is what the library held.
TEST_F(LibraryLinesTest, LinesRoundTripThroughTheOverviewParser) {
  struct Case {
    std::string tmpl, poster, messageID;
    std::int64_t part, bytes, artnum, date;
    std::string subject, from;
  };
  // The last row holds values that narrow types would spoil: 9007199254740993 is 2^53 + 1, which a
  // double cannot represent, and both the size and the date exceed a signed 32-bit integer. The
  // row before it has no \x01, so part 2 leaves its subject unchanged.
  const std::vector<Case> cases = {
      {"pic (\x01/5)", "a b <a@b.example>", "<x@y>", 3, 1234, 42, 0, "pic (3/5)", "a b <a@b.example>"},
      {"Fotos \u00e4\u00f6 [\x01/9] \"f.jpg\" yEnc", "J\u00fcrgen <j@x.de>", "<part1of9.abc@news>", 1, 640000,
       987654321, 1700000000, "Fotos \u00e4\u00f6 [1/9] \"f.jpg\" yEnc", "J\u00fcrgen <j@x.de>"},
      {"no part number", "tab\there", "<t@x>", 2, 0, 5, 1000000000, "no part number", "tab here"},
      {"big (\x01/\x01)", "p", "<b@x>", 12, 9000000000, 9007199254740993, 4102444800, "big (12/12)", "p"},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    // The key hash equals the id, so the lines come back in the order of the cases and can be
    // compared by index. With both dates equal, it does not matter which one a line takes.
    file(id, id, c.tmpl, c.poster, c.date, c.date);
    segment(id, c.part, c.messageID, c.bytes, c.artnum);
    ++id;
  }
  const auto lines = allLines();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto parsed = OverviewParser::parse(lines[i]);
    ASSERT_TRUE(parsed) << lines[i];
    EXPECT_EQ(parsed->artnum, cases[i].artnum);
    EXPECT_EQ(parsed->subject, cases[i].subject);
    EXPECT_EQ(parsed->from, cases[i].from);
    EXPECT_EQ(parsed->date, cases[i].date);
    EXPECT_EQ(parsed->messageID, cases[i].messageID);
    EXPECT_EQ(parsed->bytes, cases[i].bytes);
    EXPECT_TRUE(parsed->references.empty());
  }
}

TEST_F(LibraryLinesTest, CopyResumesAfterTheLastCommittedBatch) {
  for (std::int64_t id = 1; id <= 5; ++id) {
    // The hashes fall as the ids rise, so the copy runs from file 5 (hash 95) to file 1 (hash 99).
    // Steps of two files make three batches: 5 and 4, 3 and 2, then 1.
    file(id, 100 - id, "f \x01", "p", 0, 0);
    segment(id, 1, "<" + std::to_string(id) + "@x>", 1, id * 10);
    segment(id, 2, "<" + std::to_string(id) + "b@x>", 1, id * 10 + 1);
  }
  const auto executor = Executors::shared().work();
  std::vector<std::int64_t> reported;
  {
    MoveSpool spool(folder_.path());
    std::stop_source stop;
    LibraryLines::CopyParts parts;
    parts.filesPerStep = 2;
    parts.progress = [&](std::int64_t n) {
      reported.push_back(n);
      stop.request_stop();  // the copy stops before its next write
    };
    EXPECT_THROW(blockOn(executor, LibraryLines::copyIntoSpool(db_, group_, spool, parts, CancelToken(stop.get_token()))),
                 std::exception);
    // The first batch, two files with two lines each, is already in the spool when progress is
    // reported, and the stop does not undo it.
    EXPECT_EQ(spool.lineCount(), 4);
  }
  EXPECT_EQ(reported, (std::vector<std::int64_t>{2}));
  // The first spool was closed at the end of its block, so this one learns the lines and the
  // cursor only from what was stored in the folder.
  MoveSpool spool(folder_.path());
  LibraryLines::CopyParts parts;
  parts.filesPerStep = 2;
  int waits = 0;
  parts.progress = [&](std::int64_t n) { reported.push_back(n); };
  // This lambda is a coroutine and reaches waits through its closure, so parts must outlive the
  // copy; blockOn returns only when the copy has ended.
  parts.waitForLibrary = [&](CancelToken) -> Task<void> {
    ++waits;
    co_return;
  };
  blockOn(executor, LibraryLines::copyIntoSpool(db_, group_, spool, parts, {}));
  EXPECT_EQ(spool.lineCount(), 10);
  // The count goes on from the two files of the stopped run: 2 + 2 = 4, then 5. The library was
  // waited for once for each of the two remaining batches.
  EXPECT_EQ(reported, (std::vector<std::int64_t>{2, 4, 5}));
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(spool.cursor(), (SpoolCursor{99, 1}));
}

}  // namespace
}  // namespace plimsa
