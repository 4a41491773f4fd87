/*
 * Reads library rows back through the set, file and segment queries of Database, after
 * LibraryFixture has stored them in a database file made anew for each test. Beyond plain columns,
 * the tests pin down what happens to values that cannot be shown as stored, such as an unknown
 * kind, a counter byte or broken UTF-8, and in which order and pages lists come back.
 */
#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

class SetQueriesTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.test");
};

TEST_F(SetQueriesTest, SetRowReadsEveryColumnAndGoneTotals) {
  const auto id = lib.set({.group = g, .name = "Holiday [1/3]", .poster = "Ann <ann@example.com>", .kind = 1,
                           .fileTotal = 3, .filesSeen = 2, .filesComplete = 1, .par2Files = 1, .archiveFiles = 0,
                           .bytes = 12345, .partsSeen = 20, .partsTotal = 30, .dateMin = 10, .dateMax = 20});
  auto row = db.setRow(id);
  ASSERT_TRUE(row);
  // The values are matched to the fields by position, so a field added or moved inside SetRow
  // shifts all that follow it here.
  SetRow expected{id, g, "Holiday [1/3]", "Ann <ann@example.com>", FileKind::picture, 3, 2, 1, 1, 0, 12345, 20, 30, 10,
                  20, 0, 0, 0, 1};
  EXPECT_EQ(*row, expected);
  // The comparison above ran while gone_sets had no row for the set, which shows that a set
  // without one is still found; from here the totals come from the joined numbers 1, 4 and 1.
  db.execute("INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(" + std::to_string(id) + ", 1, 4, 1)");
  row = db.setRow(id);
  EXPECT_EQ(row->goneFiles, 1);
  EXPECT_EQ(row->goneParts, 4);
  EXPECT_EQ(row->deadFiles, 1);
  EXPECT_FALSE(db.setRow(id + 1));
}

TEST_F(SetQueriesTest, UnknownKindReadsAsOther) {
  // No kind has the number 9; it must turn into a valid enum value, as a plain cast would carry 9
  // on to the callers.
  const auto set = lib.set({.group = g, .kind = 9});
  const auto file = lib.file({.group = g, .set = set, .kind = 9});
  EXPECT_EQ(db.setRow(set)->kind, FileKind::other);
  EXPECT_EQ(db.fileRow(file)->kind, FileKind::other);
}

TEST_F(SetQueriesTest, FileSubjectShowsTheCounterAsOne) {
  const auto set = lib.set({.group = g});
  // The template holds byte 0x01 where the part counter stood, and reading puts "1" there, so
  // "[\x01/5]" becomes "[1/5]" whatever number of parts was seen.
  const auto file = lib.file({.group = g, .set = set, .name = "a.rar", .tmpl = "Show [\x01/5] \"a.rar\"", .kind = 2,
                              .fileNo = 3, .totalParts = 5, .partsSeen = 4, .date = 77});
  const auto row = db.fileRow(file);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->subject, "Show [1/5] \"a.rar\"");
  EXPECT_EQ(row->name, "a.rar");
  EXPECT_EQ(row->kind, FileKind::archive);
  EXPECT_EQ(row->setID, set);
  EXPECT_EQ(row->fileNo, 3);
  EXPECT_EQ(row->totalParts, 5);
  EXPECT_EQ(row->partsSeen, 4);
  EXPECT_EQ(row->bytes, 400);
  EXPECT_EQ(row->dateMin, 77);
  EXPECT_FALSE(db.fileRow(file + 100));
}

TEST_F(SetQueriesTest, InvalidStoredTextIsRepaired) {
  const auto set = lib.set({.group = g, .name = std::string("bad\xFF" "name")});
  // The one bad byte becomes U+FFFD, which is the three bytes EF BF BD; the text around it is
  // kept.
  EXPECT_EQ(db.setRow(set)->name, "bad\xEF\xBF\xBDname");
}

TEST_F(SetQueriesTest, FileRowsOrderByNumberNameAndIdWithPaging) {
  const auto set = lib.set({.group = g});
  const auto other = lib.set({.group = g});
  // Names and insertion order are chosen to disagree with the result: "c" comes first for its
  // number 1, "a" passes the older "b", and the two equal "b" rows fall back to their ids.
  const auto c = lib.file({.group = g, .set = set, .name = "c", .fileNo = 1});
  const auto b2 = lib.file({.group = g, .set = set, .name = "b", .fileNo = 2});
  const auto a2 = lib.file({.group = g, .set = set, .name = "a", .fileNo = 2});
  const auto b2again = lib.file({.group = g, .set = set, .name = "b", .fileNo = 2});
  lib.file({.group = g, .set = other, .name = "x"});
  auto ids = [](const std::vector<FileRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(db.fileRows(set, 10, 0)), (std::vector<std::int64_t>{c, a2, b2, b2again}));
  EXPECT_EQ(ids(db.fileRows(set, 2, 1)), (std::vector<std::int64_t>{a2, b2}));
  // An offset equal to the number of files is past the end and gives an empty list, not an error.
  EXPECT_TRUE(db.fileRows(set, 10, 4).empty());
}

TEST_F(SetQueriesTest, SegmentsPageByPartNumber) {
  const auto set = lib.set({.group = g});
  const auto file = lib.file({.group = g, .set = set, .totalParts = 5, .partsSeen = 5});
  lib.segments(file, 5);
  // The second argument is the last part already seen, not a row offset, so 0 starts at part 1.
  const auto first = db.segments(file, 0, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (SegmentRef{1, LibraryFixture::messageID(file, 1), 100}));
  EXPECT_EQ(first[1].part, 2);
  // Passing on the last part of a page continues without gap or repeat: after part 2 come 3, 4 and
  // 5, fewer than the ten allowed.
  const auto next = db.segments(file, first.back().part, 10);
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next.front().part, 3);
  EXPECT_TRUE(db.segments(file, 5, 10).empty());
  EXPECT_TRUE(db.segments(file + 1, 0, 10).empty());
}

}  // namespace
}  // namespace plimsa
