/*
 * Runs a pack reader against real files in a scratch folder. The fixture gives the reader a
 * callback from pack number to path; each test writes, replaces or removes the file at that path
 * and then asks for a block. The cases show that an open file is kept for reuse only while its
 * name still leads to it, and that a missing or too short pack ends in an ArchiveError.
 */
#include "core/archive/read/ArchivePackReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/archive/format/ArchiveError.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

class ArchivePackReaderTest : public ::testing::Test {
 protected:
  test::ScratchFolder scratch;
  // The callback uses scratch through this, so scratch is declared first: members are built in
  // declaration order and destroyed in reverse.
  ArchivePackReader reader{[this](int pack) { return packPath(pack); }};

  std::filesystem::path packPath(int pack) const {
    return std::filesystem::path(scratch.path()) / ("pack-" + std::to_string(pack));
  }
  // Writes a whole pack under a temporary name and renames it into place, as the store does.
  void writePack(int pack, const std::string& bytes) const {
    const auto temporary = packPath(pack).string() + ".tmp";
    // The stream is a temporary and closes at the end of this statement, so the bytes are written
    // out before the rename.
    std::ofstream(temporary, std::ios::binary) << bytes;
    std::filesystem::rename(temporary, packPath(pack));
  }
  static ArchiveStore::BlockInfo block(int pack, std::int64_t offset, std::int64_t length) {
    ArchiveStore::BlockInfo info;
    info.id = 3;
    info.pack = pack;
    info.offset = offset;
    info.length = length;
    return info;
  }
  std::string read(const ArchiveStore::BlockInfo& info) {
    const Bytes bytes = reader.read(info, 0, static_cast<std::size_t>(info.length));
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(ArchivePackReaderTest, AKeptDescriptorServesLaterReadsOfTheSameFile) {
  writePack(0, "abcdefgh");
  const int first = reader.descriptor(0);
  EXPECT_EQ(read(block(0, 2, 3)), "cde");
  EXPECT_EQ(reader.descriptor(0), first);
}

TEST_F(ArchivePackReaderTest, APackReplacedUnderItsNameIsOpenedAgain) {
  writePack(0, "old bytes");
  EXPECT_EQ(read(block(0, 0, 3)), "old");
  // The pack was freed and another file now carries its name: the kept descriptor would
  // still read the freed file.
  std::filesystem::remove(packPath(0));
  writePack(0, "new bytes");
  EXPECT_EQ(read(block(0, 0, 3)), "new");
}

TEST_F(ArchivePackReaderTest, AFreedPackIsAnOpenErrorNotTheOldBytes) {
  writePack(1, "gone soon");
  EXPECT_EQ(read(block(1, 0, 4)), "gone");
  std::filesystem::remove(packPath(1));
  try {
    read(block(1, 0, 4));
    FAIL() << "a freed pack was read";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.kind(), ArchiveError::Kind::io);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.text(), "open " + packPath(1).string());
  }
}

TEST_F(ArchivePackReaderTest, ABlockPastTheEndOfItsPackIsCutShort) {
  writePack(0, "short");
  try {
    // Offset 2 plus length 10 ends at byte 12, but the pack holds 5 bytes. The 3 in the expected
    // text is the id that block() sets.
    reader.checkInside(block(0, 2, 10));
    FAIL() << "a block past the pack's end passed";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.kind(), ArchiveError::Kind::damaged);
    EXPECT_EQ(error.text(), "block 3: pack 0 cut short");
  }
}

}  // namespace
}  // namespace plimsa
