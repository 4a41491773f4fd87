// The helper's command line, request and closing status, through the real executable.
#include <gtest/gtest.h>

#include "unpack/HelperRun.h"
#include "unpack/ZipBuilder.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;

// Fills `size` bytes with letters from a linear congruential generator that starts at 1 on each
// call, so a given size always gives the same text. The first step makes x 1103527590, whose upper
// half is 16838; 16838 % 26 is 16, a 'q'. The lower bits are left out because they repeat in short
// cycles. No byte is zero, so the output writer finds nothing to turn into a hole.
std::string varied(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 1;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return data;
}

TEST(Helper, RefusesAnyCommandLineButListOrExtract) {
  // Only the first element spells out its type: the list's element type is deduced from it, and
  // the bare braces after it convert to that. The mode must be the sole argument and match in
  // case, so "List" is refused like "--help".
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"list", "extract"}, {"List"}, {"extract", "x"}, {"--help"}}) {
    const HelperRun run = runHelperWith(args, "format zip\ngo\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "plimsa-unpack: only the app uses this program\n");
    EXPECT_TRUE(run.lines.empty());
  }
}

TEST(Helper, IncompleteRequestsEndWithStatusOneAndNoAnswer) {
  ScratchFolder scratch;
  writeFile(scratch.file("a.gz"), gzipOf("hello"));
  const std::string vol = "vol " + b64(scratch.file("a.gz")) + "\n";
  const std::string out = "out " + b64(scratch.path()) + "\n";
  struct Case {
    std::string mode;
    std::string input;
  };
  for (const Case& c : {Case{"list", "format gz\ngo\n"},                         // no volume
                        Case{"extract", "format gz\n" + vol + "go\n"},           // no output folder
                        Case{"extract", "format gz\n" + vol + "out \ngo\n"},     // an empty one
                        Case{"extract", "format gz\n" + vol + out},              // input ends before "go"
                        Case{"extract", "format gz\n" + vol + out + "go"}}) {   // "go" without its line feed
    // The last two cases rest on the input being closed: end of input is what tells the helper
    // that no complete "go" line will come.
    const HelperRun run = runHelperWith({c.mode}, c.input, {.closeInput = true});
    EXPECT_EQ(run.status, 1) << c.input;
    EXPECT_TRUE(run.lines.empty()) << c.input;
  }
}

TEST(Helper, RequestLinesInAnyOrderLaterOnesReplaceEarlierOnesUnknownKeysIgnored) {
  ScratchFolder scratch;
  writeFile(scratch.file("a.gz"), gzipOf("hello"));
  // "format" and "name" both appear twice, and the file can only unpack as second.txt if the later
  // value of each wins. The volume comes after the output folder here, the reverse of the test
  // above.
  const std::string input = "name " + b64("first") + "\nformat zip\nFormat bz2\ncolour blue\nout " + b64(scratch.path()) +
                            "\nformat gz\nname " + b64("second.txt") + "\nvol " + b64(scratch.file("a.gz")) + "\ngo\n" +
                            "anything after go is read and dropped\n";
  const HelperRun run = runHelperWith({"extract"}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), std::vector<std::string>{"done 1 0"});
  EXPECT_EQ(readFile(scratch.file("second.txt")), "hello");
}

TEST(Helper, ALineBeyondOneMebibyteIsCutAndTheNextLineReadNormally) {
  ScratchFolder scratch;
  writeFile(scratch.file("a.gz"), gzipOf("cut"));
  // Padding is skipped by the lenient decoder; the bytes past the cut would add "AAAAAA".
  std::string vol = "vol " + b64(scratch.file("a.gz"));
  // Fills the line to exactly 2^20 bytes, so the eight characters added next are the first ones
  // past the cut.
  vol.resize(1'048'576, '=');
  vol += "QUFBQUFB\n";
  const std::string input = "format gz\n" + vol + "out " + b64(scratch.path()) + "\nname " + b64("n.txt") + "\ngo\n";
  const HelperRun run = runHelperWith({"extract"}, input);
  EXPECT_EQ(run.status, 0);
  // This needs both halves of the rule: the cut path still names the archive, and the "out",
  // "name" and "go" lines behind the overlong one are still recognised.
  EXPECT_EQ(readFile(scratch.file("n.txt")), "cut");
}

TEST(Helper, ListingASingleStreamIsUnsupported) {
  ScratchFolder scratch;
  writeFile(scratch.file("a.gz"), gzipOf("hello"));
  // The bytes are gzip data in all three rounds, yet bz2 and xz also give 6 and not the 4 of
  // damaged data: the format named in the request decides.
  for (const char* format : {"gz", "bz2", "xz"}) {
    const HelperRun run = runHelper("list", {format, {scratch.file("a.gz")}, "", "a", {}});
    EXPECT_EQ(run.status, 6);
    EXPECT_TRUE(run.lines.empty());
  }
}

TEST(Helper, ABadEntryMakesTheRunDamagedAfterItsDoneLine) {
  ScratchFolder scratch;
  ZipItem wrong = ZipItem::deflated("wrong.txt", "checksum does not match");
  // The compressed data itself is intact, so the mismatch can only show once the whole entry has
  // been unpacked.
  wrong.crc = 0x12345678;
  writeFile(scratch.file("a.zip"), buildZip({ZipItem::deflated("one.txt", "1"), wrong, ZipItem::storedFile("two", "2")}));
  const std::string out = scratch.file("out");
  std::filesystem::create_directory(out);
  const HelperRun run = runHelper("extract", {"zip", {scratch.file("a.zip")}, out, "a", {}});
  EXPECT_EQ(run.status, 4);
  // The entry after the bad one is still extracted: "done 2 1" counts two files written and one
  // bad.
  EXPECT_EQ(run.answers(), (std::vector<std::string>{line("bad", "", "wrong.txt"), "done 2 1"}));
  EXPECT_EQ(filesBelow(out).size(), 2u);
}

TEST(Helper, AnOutputThatCannotBeWrittenEndsWithStatusSevenAfterItsDoneLine) {
  ScratchFolder scratch;
  writeFile(scratch.file("a.gz"), gzipOf(varied(1 << 20)));
  const std::string out = scratch.file("out");
  std::filesystem::create_directory(out);
  // Past the file-size limit a write fails, as on a full disk.
  const HelperRun run = runHelperWith({"extract"}, requestText({"gz", {scratch.file("a.gz")}, out, "a", {}}),
                                      {.fileSizeLimit = 65536});
  EXPECT_EQ(run.status, 7);
  // The interrupted file counts neither as written nor as bad, because the fault lies with the
  // output and not with the archive. Its partial file is gone as well.
  EXPECT_EQ(run.answers(), std::vector<std::string>{"done 0 0"});
  EXPECT_TRUE(filesBelow(out).empty());
}

TEST(Helper, EndsAtOnceWhenTheApplicationGoesAway) {
  ScratchFolder scratch;
  // 2 GiB of zeros in 2048 gzip members: far longer to unpack than the helper takes to notice.
  const std::string member = gzipOf(std::string(1 << 20, '\0'));
  std::string members;
  // Gzip members placed end to end form one valid gzip file, so a single compressed mebibyte can
  // be repeated instead of compressing 2 GiB.
  for (int i = 0; i < 2048; ++i) members += member;
  writeFile(scratch.file("zeros.gz"), members);
  const std::string out = scratch.file("out");
  std::filesystem::create_directory(out);
  const HelperRun run = runHelperWith({"extract"}, requestText({"gz", {scratch.file("zeros.gz")}, out, "z", {}}),
                                      {.closeInput = true});
  EXPECT_EQ(run.status, 1);
  // rfind with position 0 looks at the start of the line only, so this fails just for lines that
  // begin with "done".
  for (const auto& l : run.lines) EXPECT_NE(l.rfind("done", 0), 0u) << l;
}

}  // namespace
}  // namespace plimsa::unpack::test
