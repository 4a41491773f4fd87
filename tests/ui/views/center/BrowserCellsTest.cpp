// What each cell of the set list shows for each kind of row: the files column's counts and
// marks, the kind symbols, sizes, posters, completeness figures, placeholders and the
// accessible texts of the name column.
#include <gtest/gtest.h>

#include <climits>

#include "core/db/LibraryRows.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/views/center/BrowserCells.h"

namespace plimsa::ui::test {
namespace {

using FillTone = CellFill::Tone;
using FillDisclosure = CellFill::Disclosure;

// Turns hand-made rows into cell contents, one column at a time, and compares the plain values
// that come back, so no application or widget is started. The helpers give a set and a file with
// nothing missing, and a test changes just the figures it is about. BrowserRow::ofSet, ofPost and
// ofFile then decide what kind of row those figures are shown as, since the same SetRow reads
// differently as a set and as a post in it. The last test looks at the column table instead.
SetRow cellSet(std::int64_t posts = 1) {
  SetRow set;
  set.id = 7;
  set.name = "Holiday pictures";
  set.poster = "Ann Example <Ann@Example.org>";
  set.posts = posts;
  set.fileTotal = 5;
  set.filesSeen = 5;
  set.filesComplete = 5;
  set.partsSeen = 10;
  set.partsTotal = 10;
  set.bytes = 1000;
  return set;
}

// Its setID is the id of cellSet. Both its parts are seen and none is bad, so it counts as
// complete until a test changes a figure.
FileRow cellFile() {
  FileRow file;
  file.id = 70001;
  file.setID = 7;
  file.name = "beach.jpg";
  file.subject = "[1/5] \"beach.jpg\" yEnc (1/2)";
  file.poster = "Ann Example <Ann@Example.org>";
  file.kind = FileKind::picture;
  file.totalParts = 2;
  file.partsSeen = 2;
  file.bytes = 1000;
  return file;
}

// Without a context the sort is not by address and the row is not under a title; tests of those
// two cases pass their own.
CellFill cellOf(const BrowserRow& row, BrowserColumn column, CellContext context = {}) {
  return BrowserCells::fill(row, column, context);
}

TEST(BrowserCellsTest, TheFilesColumnCountsMarksAndColours) {
  struct Case {
    const char* what;
    SetRow set;
    std::string text;
    FillTone tone;
  };
  SetRow missing = cellSet();
  missing.filesSeen = 3;
  // Two posts make the set a title, whose wording comes from Words::titleFiles instead of the
  // plain "3 of 5".
  SetRow title = cellSet(2);
  title.filesSeen = 3;
  SetRow allGone = cellSet();
  // As many gone as the 10 parts seen: the whole set counts as gone. With 2 of 10, as below, it
  // gets a mark in orange instead of red.
  allGone.goneParts = 10;
  SetRow partlyGone = cellSet();
  partlyGone.goneParts = 2;
  partlyGone.goneFiles = 1;
  // Both gone sets still have 5 of 5 files seen, so their rows also show that a gone mark takes
  // the place of the count.
  const Case cases[] = {
      {"3 of 5 files seen", missing, "3 of 5", FillTone::orange},
      {"every file seen", cellSet(), "5 of 5", FillTone::label},
      {"a title of posts", title, Words::titleFiles(title), FillTone::orange},
      {"every part gone", allGone, "Not on the server", FillTone::red},
      {"some parts gone", partlyGone, *Words::goneMark(partlyGone), FillTone::orange},
  };
  for (const auto& c : cases) {
    const auto fill = cellOf(BrowserRow::ofSet(0, c.set, false), BrowserColumn::files);
    EXPECT_EQ(fill.text, c.text) << c.what;
    EXPECT_EQ(fill.tone, c.tone) << c.what;
  }
  // A file tells its parts, red while some are missing.
  FileRow file = cellFile();
  file.partsSeen = 1;
  auto fill = cellOf(BrowserRow::ofFile(file, 0, 0), BrowserColumn::files);
  EXPECT_EQ(fill.text, "1/2 parts");
  EXPECT_EQ(fill.tone, FillTone::red);
  fill = cellOf(BrowserRow::ofFile(cellFile(), 0, 0), BrowserColumn::files);
  EXPECT_EQ(fill.tone, FillTone::secondary);
}

TEST(BrowserCellsTest, SymbolsFollowTheKindTheRepairFilesAndWhatIsGone) {
  SetRow archive = cellSet();
  archive.kind = FileKind::archive;
  // Repair files change the symbol of an archive shown as a set; the same figures shown as a post
  // keep the plain archive symbol.
  archive.par2Files = 2;
  EXPECT_EQ(cellOf(BrowserRow::ofSet(0, archive, false), BrowserColumn::name).symbol, "shippingbox");
  EXPECT_EQ(cellOf(BrowserRow::ofPost(archive, 0, 1, false), BrowserColumn::name).symbol, "archivebox");
  SetRow gone = archive;
  // Being gone outranks both the kind and the repair files.
  gone.goneParts = gone.partsSeen;
  EXPECT_EQ(cellOf(BrowserRow::ofSet(0, gone, false), BrowserColumn::name).symbol, "xmark.circle");
  // Every data file dead is gone too, though parts remain.
  SetRow dead = cellSet();
  dead.goneParts = 1;
  dead.par2Files = 1;
  // Of 5 files one is a repair file, which leaves 4 data files. With 4 dead the set is gone
  // although just 1 of its 10 parts is; with 3 dead one data file is left.
  dead.deadFiles = 4;
  EXPECT_TRUE(isGone(dead));
  dead.deadFiles = 3;
  EXPECT_FALSE(isGone(dead));

  const std::pair<FileKind, const char*> kinds[] = {
      {FileKind::other, "doc"},       {FileKind::picture, "photo"}, {FileKind::archive, "archivebox"},
      {FileKind::par2, "cross.case"}, {FileKind::audio, "music.note"}, {FileKind::video, "film"},
      {FileKind::text, "doc.text"},
  };
  for (const auto& [kind, symbol] : kinds) {
    // No repair files are set here, so the archive set shows its kind's own symbol.
    SetRow set = cellSet();
    set.kind = kind;
    EXPECT_EQ(cellOf(BrowserRow::ofSet(0, set, false), BrowserColumn::name).symbol, symbol);
    FileRow file = cellFile();
    file.kind = kind;
    EXPECT_EQ(cellOf(BrowserRow::ofFile(file, 0, 0), BrowserColumn::name).symbol, symbol);
  }
}

TEST(BrowserCellsTest, SizesAreNinetySevenPercentWithoutOverflow) {
  SetRow set = cellSet();
  const auto fill = cellOf(BrowserRow::ofSet(0, set, false), BrowserColumn::size);
  // 1000 × 97 / 100 = 970.
  EXPECT_EQ(fill.text, byteCountText(970));
  EXPECT_TRUE(fill.alignRight);
  EXPECT_EQ(cellOf(BrowserRow::ofFile(cellFile(), 0, 0), BrowserColumn::size).text, byteCountText(970));
  // A server's figure near the top of the range neither wraps nor turns negative.
  set.bytes = INT64_MAX;
  // INT64_MAX × 97 does not fit 64 bits, so the product is taken in 128. After the division it is
  // below INT64_MAX again and the cast back loses nothing.
  const std::int64_t expected = static_cast<std::int64_t>(static_cast<__int128>(INT64_MAX) * 97 / 100);
  EXPECT_EQ(cellOf(BrowserRow::ofSet(0, set, false), BrowserColumn::size).text, byteCountText(expected));
}

TEST(BrowserCellsTest, ThePosterColumnShowsTheNameOrTheAddressOfTheSort) {
  const auto row = BrowserRow::ofSet(0, cellSet(), false);
  CellContext byEmail;
  byEmail.sort = SetSort::posterEmail;
  EXPECT_EQ(cellOf(row, BrowserColumn::poster).text, "Ann Example");
  EXPECT_EQ(cellOf(row, BrowserColumn::poster, byEmail).text, "ann@example.org");
  EXPECT_EQ(cellOf(BrowserRow::ofFile(cellFile(), 0, 0), BrowserColumn::poster).tone, FillTone::secondary);
}

TEST(BrowserCellsTest, CompletenessOfSetsAndFiles) {
  SetRow set = cellSet();
  set.filesSeen = 4;
  set.filesComplete = 4;
  set.partsSeen = 5;
  auto fill = cellOf(BrowserRow::ofSet(0, set, false), BrowserColumn::complete);
  ASSERT_TRUE(fill.fraction);
  // Half the parts, 5 of 10, times four fifths of the files, 4 of 5, gives 0.4. Parts alone would
  // give 0.5.
  EXPECT_DOUBLE_EQ(*fill.fraction, 0.5 * 0.8);
  EXPECT_FALSE(fill.complete);
  fill = cellOf(BrowserRow::ofSet(0, cellSet(), false), BrowserColumn::complete);
  EXPECT_DOUBLE_EQ(*fill.fraction, 1.0);
  EXPECT_TRUE(fill.complete);
  // More parts seen than announced stays at 1.
  set = cellSet();
  // 30 of 10 would be 3.0, so the share is capped.
  set.partsSeen = 30;
  EXPECT_DOUBLE_EQ(*cellOf(BrowserRow::ofSet(0, set, false), BrowserColumn::complete).fraction, 1.0);
  // A file of no expected parts and no bad ones: an empty bar marked complete.
  FileRow file = cellFile();
  file.totalParts = 0;
  file.partsSeen = 0;
  fill = cellOf(BrowserRow::ofFile(file, 0, 0), BrowserColumn::complete);
  // Comparing the optional itself also checks that a fraction is there: an empty bar is not the
  // same as no bar.
  EXPECT_EQ(fill.fraction, 0.0);
  EXPECT_TRUE(fill.complete);
  file = cellFile();
  // Both parts are still seen, so the one bad part alone takes the mark away.
  file.partsBad = 1;
  EXPECT_FALSE(cellOf(BrowserRow::ofFile(file, 0, 0), BrowserColumn::complete).complete);
}

TEST(BrowserCellsTest, ARowStillLoadingIsAPlaceholderInEveryColumn) {
  // The set is absent but the row has its place in the list, as when its data has not come yet.
  const auto row = BrowserRow::ofSet(3, std::nullopt, false);
  const auto name = cellOf(row, BrowserColumn::name);
  EXPECT_EQ(name.text, "\u2026");
  EXPECT_EQ(name.symbol, "ellipsis");
  EXPECT_EQ(name.disclosure, FillDisclosure::hidden);
  EXPECT_FALSE(name.toolTip);
  EXPECT_FALSE(name.medium);
  // A set still loading is not told as a file of the set above it.
  EXPECT_EQ(name.accessibleText, "\u2026, set");
  // The dots stand in the name column alone; the others stay blank, and without a fraction no bar
  // is called for.
  for (const auto column : {BrowserColumn::files, BrowserColumn::size, BrowserColumn::complete, BrowserColumn::poster,
                            BrowserColumn::date}) {
    const auto fill = cellOf(row, column);
    EXPECT_EQ(fill.text, "");
    EXPECT_EQ(fill.tone, FillTone::label);
    EXPECT_FALSE(fill.fraction);
  }
}

TEST(BrowserCellsTest, TheNameColumnIndentsDisclosesAndTellsItsRows) {
  SetRow set = cellSet();
  auto fill = cellOf(BrowserRow::ofSet(0, set, true), BrowserColumn::name);
  EXPECT_EQ(fill.text, "Holiday pictures");
  EXPECT_TRUE(fill.medium);
  EXPECT_EQ(fill.indent, 0);
  // The last argument of ofSet says whether the set is open; it turns the arrow, the spoken text
  // and the help together.
  EXPECT_EQ(fill.disclosure, FillDisclosure::open);
  EXPECT_EQ(fill.accessibleText, "Holiday pictures, set, opened");
  EXPECT_EQ(fill.accessibleHelp, "Hide the files of this set");
  EXPECT_EQ(fill.toolTip, "Holiday pictures");
  fill = cellOf(BrowserRow::ofSet(0, set, false), BrowserColumn::name);
  EXPECT_EQ(fill.accessibleText, "Holiday pictures, set");
  EXPECT_EQ(fill.accessibleHelp, "Show the files of this set");
  // A gone set's tool tip tells its mark and what it means.
  set.goneParts = set.partsSeen;
  EXPECT_EQ(cellOf(BrowserRow::ofSet(0, set, false), BrowserColumn::name).toolTip,
            "Holiday pictures\nNot on the server. " + Words::goneHelp());

  fill = cellOf(BrowserRow::ofPost(cellSet(), 0, 2, false), BrowserColumn::name);
  // A level is 22 points: a post in a title and a file in a plain set stand at 22, a file under a
  // title's post at 44.
  EXPECT_EQ(fill.indent, 22);
  EXPECT_EQ(fill.disclosure, FillDisclosure::closed);

  fill = cellOf(BrowserRow::ofFile(cellFile(), 0, 0), BrowserColumn::name);
  EXPECT_EQ(fill.indent, 22);
  EXPECT_EQ(fill.disclosure, FillDisclosure::hidden);
  // The tool tip of a file gives the subject of its post, which tells more than the name already
  // in the cell.
  EXPECT_EQ(fill.toolTip, cellFile().subject);
  EXPECT_EQ(fill.accessibleText, "beach.jpg, file in the set above");
  CellContext underTitle;
  underTitle.underTitle = true;
  EXPECT_EQ(cellOf(BrowserRow::ofFile(cellFile(), 0, 0), BrowserColumn::name, underTitle).indent, 44);
}

TEST(BrowserCellsTest, ColumnsAndTheirSortKeys) {
  EXPECT_STREQ(BrowserColumns::at(0).title, "Name");
  EXPECT_STREQ(BrowserColumns::at(1).title, "Files / Parts");
  // No sort key: the list cannot be ordered by this column.
  EXPECT_EQ(BrowserColumns::at(1).sortKey, nullptr);
  // Two sorts share the poster column, so the way from sort to column cannot be turned round to
  // find the sort.
  EXPECT_EQ(BrowserColumns::ofSort(SetSort::posterEmail), BrowserColumns::ofSort(SetSort::posterName));
  // These are positions in the table, counted from 0, so moving a column changes them.
  EXPECT_EQ(BrowserColumns::ofSort(SetSort::completeness), 3);
  EXPECT_EQ(BrowserColumns::ofSort(SetSort::date), 5);
}

}  // namespace
}  // namespace plimsa::ui::test
