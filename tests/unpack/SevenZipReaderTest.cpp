// The 7z reader on archives 7zz writes: folders of files, an unnamed stream, split volumes,
// links, and what libarchive cannot decode (Deflate64 folders, AES-256).
#include <gtest/gtest.h>

#include <random>

#include "unpack/HelperRun.h"
#include "unpack/PythonPeer.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;
using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

class SevenZipReader : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  ScratchFolder out;
  std::string text;
  std::string noise;
  void SetUp() override {
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of a text in a 7z archive\n";
    std::mt19937 rng(9);
    noise.resize(100'000);
    for (auto& c : noise) c = static_cast<char>(rng());
    std::filesystem::create_directories(scratch.file("src/sub"));
    writeFile(scratch.file("src/text.txt"), text);
    writeFile(scratch.file("src/sub/noise.bin"), noise);
    writeFile(scratch.file("src/sub/empty"), "");
  }
  // Runs 7zz in the source folder.
  void sevenZip(const std::string& arguments) {
    ASSERT_EQ(plimsa::test::runProcess({"/bin/sh", "-c", "cd '" + scratch.file("src") + "' && /usr/bin/7zz " + arguments},
                                       {"PATH=/usr/bin:/bin"}, scratch.file("log")),
              0)
        << readFile(scratch.file("log"));
  }
};

TEST_F(SevenZipReader, FoldersOfFilesInLzma2) {
  ASSERT_NO_FATAL_FAILURE(sevenZip("a -m0=LZMA2 -mx=1 ../a.7z text.txt sub"));
  const HelperRun listed = runHelper("list", {"7z", {scratch.file("a.7z")}, "", "a", {}});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.answers().size(), 3u);
  const HelperRun run = runHelper("extract", {"7z", {scratch.file("a.7z")}, out.path(), "a", {}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), Lines{"done 3 0"});
  EXPECT_TRUE(filesBelow(out.path()) == (Files{{"sub/empty", ""}, {"sub/noise.bin", noise}, {"text.txt", text}}));
}

TEST_F(SevenZipReader, SplitVolumesAreOneStream) {
  ASSERT_NO_FATAL_FAILURE(sevenZip("a -mx=1 -v40k ../v.7z text.txt sub"));
  std::vector<std::string> volumes;
  for (int i = 1; std::filesystem::exists(scratch.file("v.7z.00" + std::to_string(i))); ++i)
    volumes.push_back(scratch.file("v.7z.00" + std::to_string(i)));
  ASSERT_GE(volumes.size(), 3u);
  EXPECT_EQ(runHelper("extract", {"7z", volumes, out.path(), "v", {}}).status, 0);
  EXPECT_EQ(filesBelow(out.path()).size(), 3u);
  // Without its last volume the archive has no header to read.
  volumes.pop_back();
  EXPECT_EQ(runHelper("list", {"7z", volumes, "", "v", {}}).status, 4);
}

TEST_F(SevenZipReader, AnUnnamedStreamTakesTheArchivesName) {
  ASSERT_EQ(plimsa::test::runProcess({"/bin/sh", "-c", "echo streamed | /usr/bin/7zz a -si '" + scratch.file("s.7z") + "'"},
                                     {"PATH=/usr/bin:/bin"}, scratch.file("log")),
            0);
  EXPECT_EQ(runHelper("list", {"7z", {scratch.file("s.7z")}, "", "named.txt", {}}).answers(),
            Lines{"entry 9 0 " + b64("named.txt")});
  EXPECT_EQ(runHelper("extract", {"7z", {scratch.file("s.7z")}, out.path(), "", {}}).status, 0);
  EXPECT_EQ(filesBelow(out.path()), (Files{{"file", "streamed\n"}}));
}

TEST_F(SevenZipReader, LinksAreListedAndLeftOut) {
  std::filesystem::create_symlink("/etc/passwd", scratch.file("src/link"));
  ASSERT_NO_FATAL_FAILURE(sevenZip("a -snl ../l.7z link text.txt"));
  // libarchive turns a link's data into its target, so a link lists with size 0.
  EXPECT_EQ(runHelper("list", {"7z", {scratch.file("l.7z")}, "", "l", {}}).answers(),
            (Lines{"entry 0 1 " + b64("link"), "entry " + std::to_string(text.size()) + " 0 " + b64("text.txt")}));
  const HelperRun run = runHelper("extract", {"7z", {scratch.file("l.7z")}, out.path(), "l", {}});
  EXPECT_EQ(run.answers(), (Lines{line("skip", "link", "link"), "done 1 0"}));
  EXPECT_TRUE(filesBelow(out.path()) == (Files{{"text.txt", text}}));
}

TEST_F(SevenZipReader, WhatLibarchiveCannotDecode) {
  ASSERT_NO_FATAL_FAILURE(sevenZip("a -m0=Deflate64 ../d64.7z text.txt"));
  ASSERT_NO_FATAL_FAILURE(sevenZip("a -pSecret ../aes.7z text.txt"));
  ASSERT_NO_FATAL_FAILURE(sevenZip("a -pSecret -mhe=on ../headers.7z text.txt"));
  for (const char* name : {"d64.7z", "aes.7z", "headers.7z"}) {
    const HelperRun run = runHelper("extract", {"7z", {scratch.file(name)}, out.path(), "x", {"Secret"}});
    EXPECT_EQ(run.status, 6) << name;
    EXPECT_EQ(run.answers(), Lines{"done 0 0"}) << name;
  }
  EXPECT_EQ(runHelper("list", {"7z", {scratch.file("aes.7z")}, "", "x", {}}).status, 6);
  EXPECT_TRUE(filesBelow(out.path()).empty());
}

TEST_F(SevenZipReader, ADictionaryLargerThanTheHelperMayTakeIsUnsupported) {
  // The LZMA coder's properties claim a dictionary of 3.75 GiB for data that needs 1 MiB.
  // The helper's address space is limited to what its work needs, so libarchive's request
  // fails at once, whatever the machine would have granted, and says it ran out of memory.
  sevenZip("a -m0=LZMA:d=1m -mx=1 -mhc=off ../big.7z text.txt");
  ASSERT_TRUE(runPython(R"(
import struct, zlib
x = bytearray(open(folder + '/big.7z', 'rb').read())
offset, size = struct.unpack('<QQ', x[12:28])
start = 32 + offset
coder = x.index(b'\x23\x03\x01\x01\x05', start) + 5
x[coder + 1:coder + 5] = struct.pack('<I', 0xF0000000)
x[28:32] = struct.pack('<I', zlib.crc32(bytes(x[start:start + size])))
x[8:12] = struct.pack('<I', zlib.crc32(bytes(x[12:32])))
open(folder + '/huge-dictionary.7z', 'wb').write(bytes(x))
)",
                        scratch.path()));
  const HelperRun listed = runHelper("list", {"7z", {scratch.file("huge-dictionary.7z")}, "", "x", {}});
  EXPECT_EQ(listed.status, 0);
  const HelperRun run = runHelper("extract", {"7z", {scratch.file("huge-dictionary.7z")}, out.path(), "x", {}});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.answers(), Lines{"done 0 0"});
  EXPECT_TRUE(filesBelow(out.path()).empty());
}

TEST_F(SevenZipReader, FoundBehindUpToEightMebibytesOfOtherData) {
  ASSERT_NO_FATAL_FAILURE(sevenZip("a -mx=1 ../a.7z text.txt"));
  // A stub in front, as a self-extractor has, holding a false signature of its own.
  const std::string stub = std::string(1 << 20, 'x') + "7z\xBC\xAF\x27\x1C" + std::string(100, 'y');
  writeFile(scratch.file("stub.7z"), stub + readFile(scratch.file("a.7z")));
  EXPECT_EQ(runHelper("extract", {"7z", {scratch.file("stub.7z")}, out.path(), "x", {}}).status, 0);
  EXPECT_TRUE(filesBelow(out.path()) == (Files{{"text.txt", text}}));
  // Beyond that it is not looked for.
  writeFile(scratch.file("behind.7z"), std::string(9 << 20, '\0') + readFile(scratch.file("a.7z")));
  EXPECT_EQ(runHelper("list", {"7z", {scratch.file("behind.7z")}, "", "x", {}}).status, 4);
  writeFile(scratch.file("cut.7z"), readFile(scratch.file("a.7z")).substr(0, 100));
  EXPECT_EQ(runHelper("list", {"7z", {scratch.file("cut.7z")}, "", "x", {}}).status, 4);
}

}  // namespace
}  // namespace plimsa::unpack::test
