/*
 * Exports library sets and files as NZB, then checks the written text, asks xmllint whether it is
 * well formed and imports it back. The fixture opens a scratch database that LibraryFixture fills
 * with groups, sets, files and segments. The helpers run the coroutines to their end on one
 * io_context, so a failure inside a task reaches the test as an ordinary exception. Failure tests
 * look at the disk afterwards to see that no destination or temporary file was left.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "NZBTestFiles.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/NZBError.h"
#include "core/queue/NZBImporter.h"
#include "core/queue/NZBWriter.h"
#include "support/ChildProcess.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"

namespace plimsa {
namespace {

using test::readWholeFile;

class NZBWriterTest : public ::testing::Test {
 protected:
  // The order of the members matters: db opens a file in folder, lib needs db, group is made
  // through lib, and out is a path in folder. Destruction runs in reverse, so db goes before the
  // folder that holds its file.
  test::ScratchFolder folder;
  asio::io_context context;  // outlives the library's thread
  Database db{folder.file("plimsa.sqlite")};
  test::LibraryFixture lib{db};
  std::int64_t group = lib.group("alt.binaries.test");
  std::string out = folder.file("export.nzb");

  void exportSet(std::int64_t set, const std::string& to) { test::runTask(context, NZBExport::exportSet(db, set, to)); }
  void exportFile(std::int64_t file, const std::string& to) {
    test::runTask(context, NZBExport::exportFile(db, file, to));
  }
  // The import goes into the same database as the library, so a test can compare both sides with
  // SQL. With allowDuplicate left false, a second import of the same content is refused.
  NZBImportResult importBack(const std::string& path, bool allowDuplicate = false) {
    NZBImportSettings settings;
    settings.workFolder = folder.file("tmp");
    return test::runTask(context, NZBImporter::importFile(db, path, folder.file("Downloads"), allowDuplicate, settings));
  }
  // xmllint's verdict: 0 for a well-formed document.
  int xmllint(const std::string& path) {
    return test::runProcess({"/usr/bin/xmllint", "--noout", "--nonet", path}, {}, folder.file("xmllint.log"));
  }
  // Stores one row exactly as given, so a test can use ids, part numbers and sizes that the writer
  // has to leave out. The part number also serves as artnum.
  void addSegment(std::int64_t file, std::int64_t part, const std::string& id, std::int64_t bytes) {
    // The statement belongs to db and is used again by later calls, hence the reference here and
    // the reset() at the end, which leaves it ready for new values.
    Statement& s = db.prepared("INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) VALUES(?,?,?,?,?)");
    s.bind({file, part, id, bytes, part});
    s.run();
    s.reset();
  }
  std::string text(const std::string& sql) {
    Statement s(db.connection(), sql);
    // The marker differs from an empty column, so a query that finds no row cannot pass as one
    // that found an empty text.
    return s.step() ? s.columnText(0) : std::string("<no row>");
  }
};

TEST_F(NZBWriterTest, AnExportedSetIsWellFormedAndImportsBackToTheSameFilesAndParts) {
  const auto set = lib.set({.group = group, .name = "Holiday Set"});
  const auto a = lib.file({.group = group, .set = set, .name = "holiday.part1.rar", .fileNo = 1, .totalParts = 2500,
                           .partsSeen = 2500, .date = 1700000001});
  const auto b = lib.file({.group = group, .set = set, .name = "holiday.par2", .fileNo = 2, .totalParts = 3,
                           .partsSeen = 3, .date = 1700000002});
  lib.segments(a, 2500);  // more than one page of segments
  lib.segments(b, 3);
  exportSet(set, out);
  ASSERT_EQ(xmllint(out), 0) << readWholeFile(folder.file("xmllint.log"));
  const auto document = readWholeFile(out);
  // The declaration is 38 bytes long and has to open the file, as XML allows nothing before it.
  EXPECT_EQ(document.substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_NE(document.find(" <head><meta type=\"title\">Holiday Set</meta></head>\n"), std::string::npos);
  // One unbroken string pins the attribute order, line breaks and indentation, and shows the
  // stored id "<1-1@test>" written as escaped text.
  EXPECT_NE(document.find(" <file poster=\"poster &lt;p@example.com&gt;\" date=\"1700000001\" subject=\"&quot;"
                          "holiday.part1.rar&quot; yEnc (1/2500)\">\n  <groups><group>alt.binaries.test</group></groups>\n"
                          "  <segments>\n   <segment bytes=\"100\" number=\"1\">&lt;1-1@test&gt;</segment>\n"),
            std::string::npos);
  EXPECT_EQ(document.substr(document.size() - 7), "</nzb>\n");

  const auto result = importBack(out);
  EXPECT_EQ(result.title, "Holiday Set");
  EXPECT_EQ(result.files, 2);
  EXPECT_EQ(result.segments, 2503);
  EXPECT_EQ(result.skippedSegments, 0);
  const auto files = DownloadStore(db).downloadFileRows(result.downloadID);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "holiday.part1.rar");
  EXPECT_EQ(files[0].totalParts, 2500);
  // 2500 parts of 100 bytes.
  EXPECT_EQ(files[0].bytesTotal, 250000);
  EXPECT_EQ(files[1].name, "holiday.par2");
  EXPECT_EQ(files[1].role, DownloadFileRole::par2Index);
  // Every part with its number, message-id and size.
  const std::string library =
      text("SELECT group_concat(part_no || ' ' || substr(message_id, 2, length(message_id) - 2) || ' ' || bytes, ',') "
           "FROM (SELECT * FROM segments WHERE file_id=" + std::to_string(a) + " ORDER BY part_no)");
  const std::string imported =
      text("SELECT group_concat(part_no || ' ' || message_id || ' ' || bytes, ',') FROM (SELECT * FROM "
           "download_segments WHERE download_file_id=" + std::to_string(files[0].id) + " ORDER BY part_no)");
  // The import stores message-ids without angle brackets while the library keeps them, so the
  // library query cuts one character from both ends: "<1-1@test>" becomes "1-1@test". Both inner
  // queries sort by part number to make the joined texts comparable.
  EXPECT_EQ(imported, library);

  // Exported again later, the same set gives the same content.
  exportSet(set, folder.file("again.nzb"));
  try {
    // The path is new but the content is the same, so the refusal does not depend on the file's
    // name.
    importBack(folder.file("again.nzb"));
    FAIL() << "imported twice";
  } catch (const NZBError& e) {
    EXPECT_STREQ(e.what(), "\u201CHoliday Set\u201D is in Downloads already.");
  }
}

TEST_F(NZBWriterTest, SpecialCharactersAreEscaped) {
  // The line break in the name is removed, not escaped, which is why the title below ends in
  // "&gt;Cut" with nothing between.
  const auto set = lib.set({.group = group, .name = "Tom & Jerry's <\"Best\">\nCut"});
  const auto file = lib.file({.group = group, .set = set, .name = "say \"hi\".txt", .poster = "A&B <ab@x>"});
  addSegment(file, 1, "<a&b'c@x>", 10);
  exportSet(set, out);
  ASSERT_EQ(xmllint(out), 0) << readWholeFile(folder.file("xmllint.log"));
  const auto document = readWholeFile(out);
  EXPECT_NE(document.find("<meta type=\"title\">Tom &amp; Jerry&apos;s &lt;&quot;Best&quot;&gt;Cut</meta>"),
            std::string::npos);
  EXPECT_NE(document.find("poster=\"A&amp;B &lt;ab@x&gt;\""), std::string::npos);
  // The writer puts quotes of its own around the name. These and the quotes inside the name come
  // out alike as &quot;.
  EXPECT_NE(document.find("subject=\"&quot;say &quot;hi&quot;.txt&quot; yEnc (1/1)\""), std::string::npos);
  EXPECT_NE(document.find(">&lt;a&amp;b&apos;c@x&gt;</segment>"), std::string::npos);
  // The tab stays. XML 1.0 does not allow U+0001, U+FFFE and U+FFFF even as character references,
  // so they have to be dropped; CR and LF go with them.
  EXPECT_EQ(NZBWriter::escape("a\tb\x01\r\n\uFFFE\uFFFFc"), "a\tbc");
}

TEST_F(NZBWriterTest, FilesWithoutUsableSegmentsAreLeftOut) {
  const auto set = lib.set({.group = group, .name = "Partial"});
  const auto zero = lib.file({.group = group, .set = set, .name = "zero.bin", .fileNo = 1});
  // A part of 0 bytes is not usable, and a file with no usable part gets no element at all.
  addSegment(zero, 1, "<z@x>", 0);
  const auto badIDs = lib.file({.group = group, .set = set, .name = "bad.bin", .fileNo = 2});
  addSegment(badIDs, 1, "no-at-sign", 10);
  // 8388608 bytes is one too many: the 8388607 of good.bin below is still written. The other part
  // of this file fails for its id, which has no "@".
  addSegment(badIDs, 2, "<big@x>", 8388608);
  const auto good = lib.file({.group = group, .set = set, .name = "good.bin", .fileNo = 3, .totalParts = 200002});
  addSegment(good, 1, "<g1@x>", 8388607);
  addSegment(good, 200001, "<g2@x>", 5);  // written although an import would leave it out
  exportSet(set, out);
  const auto document = readWholeFile(out);
  EXPECT_EQ(document.find("zero.bin"), std::string::npos);
  EXPECT_EQ(document.find("bad.bin"), std::string::npos);
  EXPECT_NE(document.find("number=\"200001\">&lt;g2@x&gt;"), std::string::npos);
  EXPECT_NE(document.find("bytes=\"8388607\" number=\"1\""), std::string::npos);

  // A set whose only file is left out still exports as a well-formed document without file
  // elements, not as an error.
  const auto empty = lib.set({.group = group, .name = "Nothing"});
  const auto none = lib.file({.group = group, .set = empty, .name = "none.bin"});
  addSegment(none, 1, "<n@x>", 0);
  exportSet(empty, folder.file("empty.nzb"));
  EXPECT_EQ(readWholeFile(folder.file("empty.nzb")).find("<file"), std::string::npos);
  EXPECT_EQ(xmllint(folder.file("empty.nzb")), 0);
}

TEST_F(NZBWriterTest, OneFileAndWhatIsNotThere) {
  const auto set = lib.set({.group = group, .name = "S"});
  const auto file = lib.file({.group = group, .set = set, .name = "single.mkv", .totalParts = 2});
  lib.segments(file, 2);
  exportFile(file, out);
  const auto document = readWholeFile(out);
  // A file exported alone gets its own name as the title, not "S", the name of its set.
  EXPECT_NE(document.find("<meta type=\"title\">single.mkv</meta>"), std::string::npos);
  EXPECT_EQ(xmllint(out), 0);

  try {
    exportSet(set + 10, folder.file("x.nzb"));
    FAIL() << "exported";
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), "Not found: set");
  }
  try {
    exportFile(file + 10, folder.file("x.nzb"));
    FAIL() << "exported";
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), "Not found: file");
  }
  // Both failed exports aimed at the same path, so one look shows that neither created a file.
  EXPECT_NE(::access(folder.file("x.nzb").c_str(), F_OK), 0);
}

TEST_F(NZBWriterTest, ReplacingAndFailingToWrite) {
  const auto set = lib.set({.group = group, .name = "R"});
  const auto file = lib.file({.group = group, .set = set, .name = "r.bin"});
  lib.segments(file, 1);
  // An existing destination is no error; its old contents give way to the new document.
  test::writeFile(out, "old contents");
  exportSet(set, out);
  EXPECT_NE(readWholeFile(out).find("<nzb"), std::string::npos);

  try {
    exportSet(set, folder.file("no-such-folder/out.nzb"));
    FAIL() << "exported";
  } catch (const PlimsaError& e) {
    // The message names the hidden temporary file the writer could not create, not the
    // destination. Its name goes on after "tmp-", so only the beginning is compared.
    EXPECT_EQ(std::string(e.what()).rfind("cannot write .out.nzb.tmp-", 0), 0u) << e.what();
  }

  // A folder without write permission (root writes anywhere, so only others can try it).
  const std::string locked = folder.file("locked");
  // Mode 0500 lets the owner list and enter the folder but not create a file in it.
  ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
  if (::geteuid() != 0) {
    EXPECT_THROW(exportSet(set, locked + "/out.nzb"), PlimsaError);
    EXPECT_NE(::access((locked + "/out.nzb").c_str(), F_OK), 0);
  }
}

TEST_F(NZBWriterTest, NothingIsLeftBehindWhenTheSourceFails) {
  struct Failing final : SegmentSource {
    Task<std::vector<SegmentRef>> segments(const FileRow&, std::int64_t after, std::int64_t) override {
      // The source gives part 1 when after is 0 and throws once after has moved past it, so the
      // failure comes when a page has already been handed to the writer.
      if (after > 0) throw std::runtime_error("the source broke");
      co_return std::vector<SegmentRef>{{1, "<a@b>", 10}};
    }
  } failing;
  FileRow row;
  row.name = "f.bin";
  const std::string destination = folder.file("half.nzb");
  EXPECT_THROW(test::runTask(context, NZBWriter::write("T", {row}, "g", failing, destination)), std::runtime_error);
  // The shell command below ends with grep's status, which is 1 when nothing matches, so 1 is the
  // good result here. ls -A is needed because plain ls hides names that start with a dot.
  EXPECT_NE(::access(destination.c_str(), F_OK), 0);
  // No hidden temporary file either.
  EXPECT_EQ(test::runProcess({"/bin/sh", "-c", "ls -A '" + folder.path() + "' | grep -q tmp-"}, {},
                             folder.file("ls.log")),
            1);
}

}  // namespace
}  // namespace plimsa
