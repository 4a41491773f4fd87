// NZBFixtures: exact documents, file records, stored gzip that Python reads back, and the
// large writer whose output the reader accepts.
#include "testsupport/NZBFixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/SystemError.h"
#include "core/queue/NZBImporter.h"
#include "core/queue/NZBReader.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace plimsa::testsupport {
namespace {

namespace fx = NZBFixtures;

TEST(NZBFixtures, EscapingTouchesFourCharacters) {
  // The ampersand is replaced once and the result is not escaped again. Text that already looks
  // like an entity is taken literally, so reading it back gives the same text.
  EXPECT_EQ(fx::escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(fx::escape("<a href=\"x\">'y'</a>"), "&lt;a href=&quot;x&quot;&gt;'y'&lt;/a&gt;");
}

// No title and an empty title differ: with neither title nor password the head is left out, while
// an empty string still writes a head with an empty title element.
TEST(NZBFixtures, Documents) {
  EXPECT_EQ(fx::xml(std::nullopt, std::nullopt, {}, false, false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb>\n</nzb>\n");
  EXPECT_EQ(fx::xml("", std::nullopt, {}, false, false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb>\n <head>\n  <meta type=\"title\"></meta>\n </head>\n"
            "</nzb>\n");
  // A single segment numbered 2 gives the subject (1/2): the total comes from the highest segment
  // number, not from how many segments there are.
  const auto file = fx::file("a&b.bin", {{2, "two@x"}}, std::nullopt, 10, "alt.test");
  EXPECT_EQ(fx::xml("T", "P", {file}, true, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
            "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n <head>\n  <meta type=\"title\">T</meta>\n"
            "  <meta type=\"password\">P</meta>\n </head>\n"
            " <file poster=\"Nzb Fixture &lt;fixture@example.invalid&gt; (Fixture Poster)\" date=\"1790000000\" "
            "subject=\"&quot;a&amp;b.bin&quot; yEnc (1/2)\">\n  <groups><group>alt.test</group></groups>\n"
            "  <segments>\n   <segment bytes=\"10\" number=\"2\">two@x</segment>\n  </segments>\n </file>\n</nzb>\n");
}

TEST(NZBFixtures, FileRecords) {
  // The segments are given out of order on purpose; the record holds them sorted by number, each
  // with the same size of 7.
  const auto file = fx::file("x.rar", {{3, "c@x"}, {1, "a@x"}, {2, "b@x"}}, std::nullopt, 7, "g");
  EXPECT_EQ(file.subject, "\"x.rar\" yEnc (1/3)");
  EXPECT_EQ(file.segments, (std::vector<fx::Segment>{{1, 7, "a@x"}, {2, 7, "b@x"}, {3, 7, "c@x"}}));
  EXPECT_EQ(file.groups, (std::vector<std::string>{"g"}));
  // A file without segments still gets a total of 1 in its subject. A total that is passed in,
  // such as the 9 below, wins over the one derived from the segments.
  const auto empty = fx::file("e", {}, std::nullopt, 7, "g");
  EXPECT_EQ(empty.subject, "\"e\" yEnc (1/1)");
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_EQ(fx::file("t", {{1, "a@x"}}, 9, 7, "g").subject, "\"t\" yEnc (1/9)");
}

TEST(NZBFixtures, StoredGzipIsReadByPython) {
  plimsa::test::ScratchFolder folder;
  const std::string none = fx::gzipStored("");
  // Ten bytes of gzip header, five for the header of one empty block and eight of checksum and
  // length make 23.
  EXPECT_EQ(none.size(), 23u);
  // 01 marks the last block, stored uncompressed; then come its length 0 and the complement FFFF.
  // The explicit count of 5 is needed because the text contains nulls.
  EXPECT_EQ(none.substr(10, 5), std::string("\x01\x00\x00\xFF\xFF", 5));
  // 65535 is the most that a stored block's 16-bit length can express, so this input just fits
  // into one block.
  const std::string one = fx::gzipStored(std::string(65535, 'a'));
  EXPECT_EQ(one[10], '\x01');
  EXPECT_EQ(one.size(), 10u + 5 + 65535 + 8);
  const std::string two = fx::gzipStored(std::string(65536, 'b'));
  EXPECT_EQ(two[10], '\x00');
  // The second block's header follows the first block's data at offset 65550. That block holds the
  // one remaining byte and carries the mark of the last block.
  EXPECT_EQ(two[10 + 5 + 65535], '\x01');
  EXPECT_EQ(two.size(), 10u + 5 + 65535 + 5 + 1 + 8);
  for (const auto& [name, input] : std::vector<std::pair<std::string, std::string>>{
           {"none", ""}, {"one", std::string(65535, 'a')}, {"two", std::string(65536, 'b')}}) {
    {
      // The inner scope closes the stream and so flushes the file before Python opens it.
      std::ofstream out(folder.file(name + ".gz"), std::ios::binary);
      out << fx::gzipStored(input);
    }
    // Python gets one character and a count and rebuilds the expected text itself, which keeps the
    // command line short. For the empty input x times 0 gives the empty text. Reading to the end
    // also makes its gzip module check the checksum and length.
    const int status = plimsa::test::runProcess(
        {"/usr/bin/python3", "-c",
         "import gzip,sys; sys.exit(0 if gzip.open(sys.argv[1]).read() == sys.argv[2].encode() * int(sys.argv[3]) "
         "else 1)",
         folder.file(name + ".gz"), input.empty() ? "x" : input.substr(0, 1), std::to_string(input.size())},
        {}, folder.file("python.log"));
    EXPECT_EQ(status, 0) << name << ": " << plimsa::test::readWholeFile(folder.file("python.log"));
  }
}

TEST(NZBFixtures, TheLargeWriterWritesWhatTheReaderReads) {
  plimsa::test::ScratchFolder folder;
  const auto path = folder.file("large.nzb");
  // With a segment count of 0 each file still has one segment, while its subject shows the 0 as
  // total. The title contains an ampersand to prove that it is escaped on writing and restored on
  // reading.
  fx::writeLarge(path, 3, 0, "Big & Large");
  NZBReader reader(path, NZBImportSettings{}.limits);
  std::vector<NZBFileEntry> files;
  std::optional<NZBHead> head;
  reader.read([&](const NZBHead& h) { head = h; }, [&](NZBFileEntry f) { files.push_back(std::move(f)); });
  ASSERT_TRUE(head);
  EXPECT_EQ(head->title, "Big & Large");
  ASSERT_EQ(files.size(), 3u);
  // Files are numbered from 0, so the third is part2.
  EXPECT_EQ(files[2].subject, "\"large.part2.rar\" yEnc (1/0)");
  EXPECT_EQ(files[2].date, fx::kDate);
  EXPECT_EQ(files[2].groups, (std::vector<std::string>{"alt.binaries.test"}));
  ASSERT_EQ(files[2].segments.size(), 1u);
  EXPECT_EQ(files[2].segments[0].bytes, 700000);
  // rfind with position 0 tests for a prefix: file 2, segment 1. The part after the at sign is
  // left open.
  EXPECT_EQ(files[2].segments[0].messageID.rfind("large-2-1@", 0), 0u);
  // The writer does not create missing folders; a path that cannot be opened is reported as
  // SystemError.
  EXPECT_THROW(fx::writeLarge(folder.file("missing/x.nzb"), 1, 1, "t"), SystemError);
}

}  // namespace
}  // namespace plimsa::testsupport
