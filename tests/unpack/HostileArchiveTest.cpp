// Archives made to hurt: names that lead outside the output folder, a link followed by a
// file through it, a zip bomb and sizes that lie. Nothing may land outside the folder, and
// no entry may grow beyond the size it declares.
#include <gtest/gtest.h>

#include "unpack/HelperRun.h"
#include "unpack/ZipBuilder.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;
using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Every path below the folder, links included, not followed.
std::vector<std::string> everythingBelow(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
    paths.push_back(std::filesystem::relative(item.path(), folder).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

class HostileArchive : public ::testing::Test {
 protected:
  ScratchFolder archives;
  ScratchFolder scratch;
  // The output folder lies two levels down, so a name climbing out has somewhere to land.
  std::string out = scratch.file("a/b/out");
  void SetUp() override { std::filesystem::create_directories(out); }
  void expectNothingOutside() {
    std::vector<std::string> outside;
    for (const auto& path : everythingBelow(scratch.path()))
      if (path != "a" && path != "a/b" && path.rfind("a/b/out", 0) != 0) outside.push_back(path);
    EXPECT_TRUE(outside.empty()) << "written outside the output folder: " << outside.front();
  }
};

TEST_F(HostileArchive, NamesLeadingOutsideAndALinkToTheRoot) {
  ZipItem rootLink = ZipItem::storedFile("root", "/");
  rootLink.attributes = 0120777u << 16;
  ZipItem upLink = ZipItem::storedFile("up", "../../..");
  upLink.attributes = 0120777u << 16;
  const std::vector<ZipItem> items = {
      ZipItem::storedFile("../x", "climbs one level"),
      ZipItem::storedFile("../../../../../../x", "climbs to the root"),
      ZipItem::storedFile("a/../../x", "climbs back"),
      ZipItem::storedFile("/etc/x", "absolute"),
      ZipItem::storedFile("C:\\Windows\\x", "drive"),
      rootLink,
      ZipItem::storedFile("root/etc/x", "through the link"),
      upLink,
      ZipItem::storedFile("up/x", "through the other link"),
  };
  writeFile(archives.file("hostile.zip"), buildZip(items));
  const HelperRun run = runHelper("extract", {"zip", {archives.file("hostile.zip")}, out, "hostile", {}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), (Lines{line("skip", "outside", "../x"), line("skip", "outside", "../../../../../../x"),
                                  line("skip", "outside", "a/../../x"), line("skip", "link", "root"),
                                  line("skip", "link", "up"), "done 4 0"}));
  // The absolute and drive names land inside; so do the names below the links, in real folders.
  EXPECT_EQ(filesBelow(out), (Files{{"Windows/x", "drive"}, {"etc/x", "absolute"}, {"root/etc/x", "through the link"},
                                    {"up/x", "through the other link"}}));
  EXPECT_FALSE(std::filesystem::is_symlink(out + "/root"));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("a/b/x")));
  expectNothingOutside();
}

TEST_F(HostileArchive, SevenZipNamesLeadingOutside) {
  const std::string inner = archives.file("src/sub");
  std::filesystem::create_directories(inner);
  writeFile(archives.file("src/evil.txt"), "evil");
  // 7zz stores the names as given with -spf: "../evil.txt" and an absolute path.
  ASSERT_EQ(plimsa::test::runProcess({"/bin/sh", "-c",
                                      "cd '" + inner + "' && /usr/bin/7zz a -spf '" + archives.file("up.7z") +
                                          "' ../evil.txt && /usr/bin/7zz a -spf '" + archives.file("abs.7z") + "' '" +
                                          archives.file("src/evil.txt") + "'"},
                                     {"PATH=/usr/bin:/bin"}, archives.file("log")),
            0);
  const HelperRun up = runHelper("extract", {"7z", {archives.file("up.7z")}, out, "up", {}});
  EXPECT_EQ(up.answers(), (Lines{line("skip", "outside", "../evil.txt"), "done 0 0"}));
  const HelperRun abs = runHelper("extract", {"7z", {archives.file("abs.7z")}, out, "abs", {}});
  EXPECT_EQ(abs.status, 0);
  const auto files = filesBelow(out);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].second, "evil");
  EXPECT_TRUE(files[0].first.ends_with("src/evil.txt")) << files[0].first;
  expectNothingOutside();
}

TEST_F(HostileArchive, LinksInRarArchivesAreLeftOut) {
  const HelperRun run = runHelper("extract", {"rar", {kFixtures + "rar5-symlink.rar"}, out, "links", {}});
  EXPECT_EQ(run.status, 0);
  int links = 0;
  for (const auto& l : run.answers()) links += l.rfind("skip link ", 0) == 0;
  EXPECT_EQ(links, 2);
  for (const auto& path : everythingBelow(out)) EXPECT_FALSE(std::filesystem::is_symlink(out + "/" + path)) << path;
}

constexpr std::uint32_t kBombCopies = 174'000;
constexpr std::uint32_t kBombSize = 1 + 258 * kBombCopies;  // about 43 MB

// A Deflate stream of about 42 KB that inflates to kBombSize zeros: one dynamic block in
// which "copy 258 bytes from 1 back" takes two bits. Written by hand, as deflating 43 MB of
// zeros would take a good part of a second.
std::string bombData() {
  std::string out;
  std::uint32_t pending = 0;
  int used = 0;
  auto bit = [&](std::uint32_t b) {
    pending |= b << used;
    if (++used == 8) {
      out += static_cast<char>(pending);
      pending = 0;
      used = 0;
    }
  };
  auto bits = [&](std::uint32_t value, int count) {  // fields: least significant bit first
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  };
  auto code = [&](std::uint32_t value, int length) {  // Huffman codes: top bit first
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
  };
  bits(1, 1);    // final block
  bits(2, 2);    // dynamic codes
  bits(29, 5);   // 286 literal/length codes
  bits(0, 5);    // 1 distance code
  bits(14, 4);   // 18 code-length codes; 18, 0, 2 and 1 get two bits each
  for (int i = 0; i < 18; ++i) bits(i == 2 || i == 3 || i == 15 || i == 17 ? 2 : 0, 3);
  // Code-length codes: 0 is 00, 1 is 01, 2 is 10, 18 is 11.
  code(2, 2);                  // literal 0: length 2
  code(3, 2), bits(127, 7);    // 138 zeros
  code(3, 2), bits(106, 7);    // 117 zeros: literals 1 to 255
  code(2, 2);                  // 256: length 2
  code(3, 2), bits(17, 7);     // 28 zeros: 257 to 284
  code(1, 2);                  // 285 (length 258): length 1
  code(1, 2);                  // distance 0 (1 back): length 1
  // Literal/length codes: 285 is 0, literal 0 is 10, 256 is 11; distance 0 is 0.
  code(2, 2);
  for (std::uint32_t i = 0; i < kBombCopies; ++i) code(0, 2);
  code(3, 2);
  if (used > 0) out += static_cast<char>(pending);
  return out;
}

TEST_F(HostileArchive, ABombThatLiesAboutItsSizeStopsAtTheSizeItDeclares) {
  ZipItem bomb;
  bomb.name = "bomb.bin";
  bomb.method = 8;
  bomb.stored = bombData();
  ASSERT_LT(bomb.stored.size(), 44'000u);
  bomb.size = 1 << 20;
  bomb.crc = 0;
  writeFile(archives.file("bomb.zip"), buildZip({bomb}));
  const HelperRun listed = runHelper("list", {"zip", {archives.file("bomb.zip")}, "", "bomb", {}});
  EXPECT_EQ(listed.answers(), Lines{"entry 1048576 0 " + b64("bomb.bin")});
  // With a file-size limit just above the declared size, writing past it would fail the run.
  const HelperRun run = runHelperWith({"extract"}, requestText({"zip", {archives.file("bomb.zip")}, out, "bomb", {}}),
                                      {.fileSizeLimit = (1 << 20) + (256 << 10)});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.answers(), (Lines{line("bad", "", "bomb.bin"), "done 0 1"}));
  EXPECT_TRUE(everythingBelow(out).empty());
}

TEST_F(HostileArchive, AnHonestBombSaysHowLargeItIs) {
  ZipItem bomb;
  bomb.name = "bomb.bin";
  bomb.method = 8;
  bomb.stored = bombData();
  bomb.size = kBombSize;
  const std::string zeros(1 << 20, '\0');
  uLong crc = 0;
  for (std::uint32_t left = kBombSize; left > 0; left -= std::min<std::uint32_t>(left, 1 << 20))
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), std::min<std::uint32_t>(left, 1 << 20));
  bomb.crc = static_cast<std::uint32_t>(crc);
  writeFile(archives.file("bomb.zip"), buildZip({bomb}));
  const HelperRun listed = runHelper("list", {"zip", {archives.file("bomb.zip")}, "", "bomb", {}});
  EXPECT_EQ(listed.answers(), Lines{"entry " + std::to_string(kBombSize) + " 0 " + b64("bomb.bin")});
  // And it is what it says it is: the whole of it comes out, as holes.
  const HelperRun run = runHelper("extract", {"zip", {archives.file("bomb.zip")}, out, "bomb", {}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(std::filesystem::file_size(out + "/bomb.bin"), kBombSize);
}

}  // namespace
}  // namespace plimsa::unpack::test
