// ZipFixtures: stored archives byte-exact in size and layout, and readable by Python's
// zipfile and by bsdtar.
#include "testsupport/ZipFixtures.h"

#include "testsupport/Synthetic.h"
#include "tests/testsupport/TestHelpers.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>

namespace plimsa::testsupport {
namespace {

// Builds small stored ZIP archives and checks them from two sides. The first two tests read the
// bytes at fixed offsets through the little-endian helpers and hold the archive's size against
// overhead(); the last one writes an archive to a scratch folder and lets python3 and bsdtar judge
// it. Both programs must be on the path of the shell that std::system starts.
std::uint32_t little32(const Bytes& b, std::size_t at) {
  // The top byte is widened first: as an int, a byte of 0x80 or more shifted by 24 would run into
  // the sign bit. Nothing checks the range, so at + 3 must lie inside b.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t little16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(ZipFixtures, OneSmallEntryHasTheExpectedLayout) {
  const Bytes zip = ZipFixtures::stored({{"a.txt", {'a', 'b', 'c'}}});
  // End record 22, local header 30 + name 5 + data 3, central record 46 + name 5: 111 bytes. A
  // wrong size ends the test here, before the unchecked reads below.
  ASSERT_EQ(zip.size(), 22u + 30 + 5 + 3 + 46 + 5);
  EXPECT_EQ(ZipFixtures::overhead({"a.txt"}), 22u + 76 + 10);
  // Local header.
  EXPECT_EQ(little32(zip, 0), 0x04034B50u);
  EXPECT_EQ(little16(zip, 4), 10);
  EXPECT_EQ(little16(zip, 8), 0);
  // A DOS date: 46 years after 1980, month 1, day 1, the same 2026-01-01 that Python reads back
  // below.
  EXPECT_EQ(little16(zip, 12), 0x5C21);
  EXPECT_EQ(little32(zip, 14), test::zlibCrc32(asBytes("abc")));
  EXPECT_EQ(little32(zip, 18), 3u);
  EXPECT_EQ(little32(zip, 22), 3u);
  EXPECT_EQ(little16(zip, 26), 5);
  // Central record right after the data.
  const std::size_t central = 30 + 5 + 3;
  EXPECT_EQ(little32(zip, central), 0x02014B50u);
  EXPECT_EQ(little16(zip, central + 4), 0x031E);
  // The 26 bytes from the version needed to the extra length are the same in both records; the
  // central one has them two bytes later, behind its "version made by".
  EXPECT_TRUE(std::equal(zip.begin() + 4, zip.begin() + 30, zip.begin() + central + 6));
  // The upper half is the Unix mode, octal 100644, which bsdtar lists as -rw-r--r--.
  EXPECT_EQ(little32(zip, central + 38), 0x81A40000u);
  EXPECT_EQ(little32(zip, central + 42), 0u);
  // End record.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(little32(zip, end), 0x06054B50u);
  EXPECT_EQ(little16(zip, end + 8), 1);
  EXPECT_EQ(little16(zip, end + 10), 1);
  EXPECT_EQ(little32(zip, end + 12), 51u);
  EXPECT_EQ(little32(zip, end + 16), central);
}

TEST(ZipFixtures, OverheadIsTheArchiveWithoutData) {
  EXPECT_EQ(ZipFixtures::overhead({}), 22u);
  // A name counts twice, in its local and its central record: 13 characters add 26 bytes.
  EXPECT_EQ(ZipFixtures::overhead({"x", "long name.bin"}), 22u + 76 + 2 + 76 + 26);
  const Bytes data = Synthetic::bytes(777, 1);
  EXPECT_EQ(ZipFixtures::stored({{"x", data}, {"long name.bin", {}}}).size(),
            ZipFixtures::overhead({"x", "long name.bin"}) + data.size());
}

TEST(ZipFixtures, PythonZipfileAndBsdtarReadTheArchive) {
  const test::ScratchFolder folder("zip");
  const auto path = folder.write("fixture.zip",
                                 ZipFixtures::stored({{"one.bin", Synthetic::bytes(70000, 4)},
                                                      {"dir/two.txt", Bytes{'h', 'i', '\n'}},
                                                      {"empty", {}}}));
  const std::string python =
      "python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
      "assert z.testzip() is None; "
      "assert [i.filename for i in z.infolist()]==['one.bin','dir/two.txt','empty']; "
      "assert z.read('dir/two.txt')==b'hi\\n'; "
      "assert all(i.compress_type==0 and i.date_time==(2026,1,1,0,0,0) for i in z.infolist())\" " +
      path.string();
  EXPECT_EQ(std::system(python.c_str()), 0);
  const std::string listing = (folder.path() / "listing.txt").string();
  // Error output goes into the listing too, so a warning from bsdtar would upset the count of
  // three lines.
  const std::string bsdtar = "bsdtar -tvf " + path.string() + " > " + listing + " 2>&1";
  EXPECT_EQ(std::system(bsdtar.c_str()), 0);
  std::ifstream in(listing);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 10), "-rw-r--r--");
  EXPECT_NE(lines[0].find("70000"), std::string::npos);
  EXPECT_NE(lines[1].find("dir/two.txt"), std::string::npos);
}

}  // namespace
}  // namespace plimsa::testsupport
