// The self-check's small operations: the NZB counter, the measure texts, the removal of a
// file or folder, and the operations over rows and the server's command log.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/FileText.h"
#include "support/ScratchFolder.h"
#include "ui/model/menu/MenuCommand.h"
#include "ui/selfcheck/NZBCounter.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

// These tests call the helpers directly with small made-up input, with no model, engine or server.
// The first two give NZBCounter whole documents and compare the counts as well as the verdict,
// since a document can fail and still have counted tags. The rest cover the functions of
// SelfCheckTools: texts made from figures, removal and listing of folders in a ScratchFolder, and
// questions over rows, menus and a command log, mostly with the empty case beside a filled one.
TEST(NZBCounterTest, CountsFileAndSegmentStartTagsOnly) {
  struct Case {
    const char* document;
    std::int64_t files, segments;
    bool wellFormed;
  };
  // Names must match exactly: in the second document neither "File" nor the prefixed "nzb:file"
  // counts, which leaves 1. A default namespace, as in the third, changes nothing. The fourth
  // breaks off at a wrong end tag but keeps the file and the segment it had already counted.
  const Case cases[] = {
      {"<nzb><file><segments><segment/><segment>x</segment></segments></file></nzb>", 1, 2, true},
      {"<nzb><File/><nzb:file xmlns:nzb='urn:x'/><file/></nzb>", 1, 0, true},
      {"<nzb xmlns='http://www.newzbin.com/DTD/2003/nzb'><file><segment/></file></nzb>", 1, 1, true},
      {"<nzb><file><segment></nzb>", 1, 1, false},
      {"", 0, 0, false},
  };
  for (const auto& c : cases) {
    NZBCounter counter;
    EXPECT_EQ(counter.parse(c.document), c.wellFormed) << c.document;
    EXPECT_EQ(counter.files(), c.files) << c.document;
    EXPECT_EQ(counter.segments(), c.segments) << c.document;
  }
}

TEST(NZBCounterTest, ADocumentDeclaringAnEntityIsRefusedBeforeItsTextAddsTags) {
  NZBCounter counter;
  EXPECT_FALSE(counter.parse("<!DOCTYPE nzb [<!ENTITY f \"<file/>\">]><nzb>&f;&f;</nzb>"));
  EXPECT_EQ(counter.files(), 0);
  // The same counter is used again after the refusal, so this also shows that a refused document
  // does not spoil the next one.
  EXPECT_TRUE(counter.parse("<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
                            "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\"><nzb><file/></nzb>"))
      << "the NZB document type line alone is fine";
  EXPECT_EQ(counter.files(), 1);
}

TEST(SelfCheckToolsTest, MeasureTexts) {
  const auto start = std::chrono::steady_clock::time_point(1h);
  // The time is rounded to the nearest millisecond, not cut off: 1234.6 ms gives 1235, while 123.4
  // gives 123 and 0.4 gives 0.
  const std::pair<std::chrono::microseconds, const char*> cases[] = {
      {123400us, "8 pages in 123 ms"}, {400us, "8 pages in 0 ms"}, {1234600us, "8 pages in 1235 ms"}};
  for (const auto& [took, text] : cases) EXPECT_EQ(SelfCheck::pagingMeasure(start, start + took), text);
  EXPECT_EQ(SelfCheck::sdkText(26, 0), "sdk 26.0");
  EXPECT_EQ(SelfCheck::sdkText(15, 4), "sdk 15.4");
  EXPECT_EQ(SelfCheck::sdkText(26, 10), "sdk 26.10");
}

TEST(SelfCheckToolsTest, RemovingAFolderTakesItsContentsAndNothingThereThrows) {
  plimsa::test::ScratchFolder scratch;
  const std::string folder = scratch.file("a/b");
  std::filesystem::create_directories(folder);
  plimsa::test::putFile(folder + "/c", "x");
  SelfCheck::removeItem(scratch.file("a"));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("a")));
  // A missing path is an error here, so a caller that is not sure the item exists has to expect
  // the exception.
  EXPECT_THROW(SelfCheck::removeItem(scratch.file("a")), std::filesystem::filesystem_error);
}

TEST(SelfCheckToolsTest, CommandVerbsAndTheListActiveCommand) {
  // The verb is the first word in capitals, with leading spaces skipped. The blank and the empty
  // entry give no verb, so five entries yield three.
  const std::vector<std::string> log = {"group alt.x", "   ", "", "  body <a@b>", "LIST ACTIVE *other*"};
  EXPECT_EQ(SelfCheck::commandVerbs(log), (std::vector<std::string>{"GROUP", "BODY", "LIST"}));
  EXPECT_FALSE(SelfCheck::askedListActive(log));
  EXPECT_TRUE(SelfCheck::askedListActive({"list active *veldrian*"}));
  // Only the command words are compared without regard to case; the pattern has to be in small
  // letters.
  EXPECT_FALSE(SelfCheck::askedListActive({"LIST ACTIVE *VELDRIAN*"})) << "the pattern is matched as logged";
  EXPECT_FALSE(SelfCheck::askedListActive({"LIST *veldrian*"}));
}

TEST(SelfCheckToolsTest, RowOperationsAreTrueForNoRows) {
  EXPECT_TRUE(SelfCheck::allPartsSeen({}));
  EXPECT_TRUE(SelfCheck::allPictures({}));
  // One row is changed between the checks so that each time one condition holds and the other does
  // not: 2 of 3 parts and a picture first, then 3 of 3 and an archive.
  FileRow row;
  row.totalParts = 3;
  row.partsSeen = 2;
  row.kind = FileKind::picture;
  EXPECT_FALSE(SelfCheck::allPartsSeen({row}));
  EXPECT_TRUE(SelfCheck::allPictures({row}));
  row.partsSeen = 3;
  row.kind = FileKind::archive;
  EXPECT_TRUE(SelfCheck::allPartsSeen({row}));
  EXPECT_FALSE(SelfCheck::allPictures({row}));
}

TEST(SelfCheckToolsTest, RowsByIdAndFinalPaths) {
  GroupRow a;
  a.id = 7;
  GroupRow b;
  b.id = 9;
  EXPECT_TRUE(SelfCheck::hasGroup({a, b}, 9));
  EXPECT_FALSE(SelfCheck::hasGroup({a, b}, 8));
  EXPECT_FALSE(SelfCheck::hasGroup({}, 7));

  DownloadRow first;
  first.id = 3;
  DownloadRow second;
  second.id = 1;
  EXPECT_EQ(SelfCheck::downloadIDs({first, second}), (std::vector<std::int64_t>{3, 1})) << "in the rows' order";

  DownloadFileRow placed;
  placed.finalPath = "/d/x.bin";
  // Its final path is never set, so the list skips it instead of holding an empty entry.
  DownloadFileRow unplaced;
  DownloadFileRow other;
  other.finalPath = "/d/y.bin";
  EXPECT_EQ(SelfCheck::finalPaths({placed, unplaced, other}), (std::vector<std::string>{"/d/x.bin", "/d/y.bin"}));
  EXPECT_TRUE(SelfCheck::finalPaths({unplaced}).empty());
}

TEST(SelfCheckToolsTest, MenuTitlesInBarOrder) {
  // Each BarMenu holds a pointer to its items, so this list has to outlive them; being empty, it
  // shows that titles do not depend on items.
  const std::vector<MenuItem> none;
  EXPECT_EQ(SelfCheck::menuTitles({BarMenu{"File", &none}, BarMenu{"Go", &none}}),
            (std::vector<std::string>{"File", "Go"}));
  EXPECT_TRUE(SelfCheck::menuTitles({}).empty());
}

TEST(SelfCheckToolsTest, AFolderSnapshotHoldsItsFilesWithTheirSizes) {
  plimsa::test::ScratchFolder scratch;
  const std::string folder = scratch.file("his");
  std::filesystem::create_directories(folder + "/inner");
  plimsa::test::putFile(folder + "/notes.txt", "mine");
  plimsa::test::putFile(folder + "/empty", "");
  plimsa::test::putFile(folder + "/inner/deep.bin", "12345");
  const auto before = SelfCheck::folderSnapshot(folder);
  EXPECT_EQ(before, (std::map<std::string, std::int64_t>{{"empty", 0}, {"notes.txt", 4}})) << "folders are left out";

  // Another text of the same 4 bytes: a snapshot compares names and sizes, not contents, so this
  // change goes unnoticed. The 5 bytes written next are seen.
  plimsa::test::putFile(folder + "/notes.txt", "mind");
  EXPECT_EQ(SelfCheck::folderSnapshot(folder), before) << "same names, same sizes";
  plimsa::test::putFile(folder + "/notes.txt", "mine!");
  EXPECT_NE(SelfCheck::folderSnapshot(folder), before);

  // A folder that does not exist gives an empty result, where removeItem throws.
  EXPECT_TRUE(SelfCheck::folderSnapshot(scratch.file("nowhere")).empty());
  // Unlike the snapshot, this goes down into inner folders, lists the folders too, and gives full
  // paths in sorted order.
  EXPECT_EQ(SelfCheck::pathsBelow(folder), (std::vector<std::string>{folder + "/empty", folder + "/inner",
                                                                     folder + "/inner/deep.bin", folder + "/notes.txt"}));
  EXPECT_TRUE(SelfCheck::pathsBelow(scratch.file("nowhere")).empty());
}

}  // namespace
}  // namespace plimsa::ui::test
