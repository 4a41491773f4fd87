// gzip, bzip2 and xz files written by Python, extracted through the helper.
#include <gtest/gtest.h>

#include "unpack/HelperRun.h"
#include "unpack/PythonPeer.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;

// The files are written once for the suite; each test extracts into its own folder.
class SingleStream : public ::testing::Test {
 protected:
  // Owned by the suite: SetUpTestSuite allocates it and TearDownTestSuite deletes it, so file()
  // may only be called between the two.
  static inline ScratchFolder* files = nullptr;
  // Carries the script's outcome to SetUp, so that a failed script fails each test there instead
  // of leaving it to read absent inputs.
  static inline bool written = false;
  ScratchFolder mine;
  // Built from mine, and members initialise in declaration order, so mine must stay declared above
  // it. This is only a path; SetUp makes the folder.
  std::string out = mine.file("out");

  static std::string file(const std::string& name) { return files->file(name); }

  static void SetUpTestSuite() {
    files = new ScratchFolder;
    // Every input but cut.gz decodes to expected: 65,000 bytes of a, then 42,000 of b. The two.*
    // files hold them as two separately compressed parts, while whole is a single gzip member,
    // which vol.001 and vol.002 split at byte 100.
    written = runPython(R"(
import gzip, bz2, lzma
a = b'first member\n' * 5000
b = b'second member\n' * 3000
open(folder + '/two.gz', 'wb').write(gzip.compress(a) + gzip.compress(b))
open(folder + '/two.bz2', 'wb').write(bz2.compress(a) + bz2.compress(b))
open(folder + '/two.xz', 'wb').write(lzma.compress(a) + lzma.compress(b))
whole = gzip.compress(a + b)
open(folder + '/cut.gz', 'wb').write(whole[:len(whole) // 2])
open(folder + '/vol.001', 'wb').write(whole[:100])
open(folder + '/vol.002', 'wb').write(whole[100:])
open(folder + '/expected', 'wb').write(a + b)
)",
                        files->path());
  }
  static void TearDownTestSuite() {
    delete files;
    files = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(written);
    std::filesystem::create_directory(out);
  }
};

// A decoder that stopped after the first part would write 65,000 of the 107,000 bytes, which the
// comparison with expected catches.
TEST_F(SingleStream, ConcatenatedMembersAndStreamsComeOutWhole) {
  const std::string expected = readFile(file("expected"));
  for (const char* format : {"gz", "bz2", "xz"}) {
    const std::string name = std::string("two.") + format + ".out";
    const HelperRun run = runHelper("extract", {format, {file(std::string("two.") + format)}, out, name, {}});
    EXPECT_EQ(run.status, 0) << format;
    EXPECT_EQ(run.answers(), std::vector<std::string>{"done 1 0"}) << format;
    EXPECT_TRUE(readFile(out + "/" + name) == expected) << format;
  }
}

// The second volume starts in the middle of the member, without a gzip header, so it decodes only
// as a continuation of the first.
TEST_F(SingleStream, VolumesAreReadAsOneStreamAndAMissingNameIsFile) {
  const HelperRun run = runHelper("extract", {"gz", {file("vol.001"), file("vol.002")}, out, "", {}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(out + "/file") == readFile(file("expected")));
}

TEST_F(SingleStream, ACutStreamIsABadFile) {
  const HelperRun run = runHelper("extract", {"gz", {file("cut.gz")}, out, "cut", {}});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.answers(), (std::vector<std::string>{line("bad", "", "cut"), "done 0 1"}));
  // What was decoded before the cut must not stay behind as a partial file.
  EXPECT_TRUE(filesBelow(out).empty());
}

// The format word decides, not the content: two.gz is readable, yet "lz4" gives 6. A volume that
// cannot be opened gives 1, apart from the 4 of a damaged stream.
TEST_F(SingleStream, UnknownFormatWordsAndMissingVolumes) {
  const HelperRun unknown = runHelper("extract", {"lz4", {file("two.gz")}, out, "x", {}});
  EXPECT_EQ(unknown.status, 6);
  EXPECT_EQ(unknown.answers(), std::vector<std::string>{"done 0 0"});
  const HelperRun missing = runHelper("extract", {"gz", {file("nowhere.gz")}, out, "x", {}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(filesBelow(out).empty());
}

TEST_F(SingleStream, AHeaderThatAsksForMoreMemoryThanTheWorkNeedsIsUnsupported) {
  // A small xz file whose block header claims the largest dictionary the format can name
  // (4 GiB); the data needs 1 MiB. The helper's address space is limited to what its work
  // needs, so the allocation fails at once, whatever the machine would have granted.
  ASSERT_TRUE(runPython(R"(
import lzma, struct, zlib
data = b'a dictionary claimed far larger than needed\n' * 1000
x = bytearray(lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32,
                            filters=[{'id': lzma.FILTER_LZMA2, 'dict_size': 1 << 20}]))
size = (x[12] + 1) * 4
p = 14
for flag in (0x40, 0x80):
    if x[13] & flag:
        while x[p] & 0x80: p += 1
        p += 1
assert x[p] == 0x21 and x[p + 1] == 1
x[p + 2] = 40
x[12 + size - 4:12 + size] = struct.pack('<I', zlib.crc32(bytes(x[12:12 + size - 4])))
open(folder + '/huge-dictionary.xz', 'wb').write(bytes(x))
)",
                        mine.path()));
  const HelperRun run = runHelper("extract", {"xz", {mine.file("huge-dictionary.xz")}, out, "huge", {}});
  // The script recomputes the block header's CRC32 after changing the dictionary byte. With a
  // stale checksum the header would count as damaged and the memory limit would never be reached.
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.answers(), std::vector<std::string>{"done 0 0"});
  EXPECT_TRUE(filesBelow(out).empty());
}

}  // namespace
}  // namespace plimsa::unpack::test
