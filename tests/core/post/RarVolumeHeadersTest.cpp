#include <gtest/gtest.h>

#include "core/post/RarVolumeHeaders.h"
#include "support/ScratchFolder.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

using RarVolumeHeaders::volumeContinues;
using RarVolumeHeaders::volumeNumber;

TEST(RarVolumeHeadersTest, Rar5VolumesNumberThemselves) {
  for (int part = 1; part <= 8; ++part) {
    const std::string path = test::fixture("rar5-multiarchive.part0" + std::to_string(part) + ".rar");
    EXPECT_EQ(volumeNumber(path, ArchiveFormat::rar5), part - 1) << path;
    EXPECT_EQ(volumeContinues(path, ArchiveFormat::rar5), part < 8) << path;
  }
  EXPECT_EQ(volumeNumber(test::fixture("rar5-stored.rar"), ArchiveFormat::rar5), 0);
  EXPECT_FALSE(volumeContinues(test::fixture("rar5-stored.rar"), ArchiveFormat::rar5));
}

TEST(RarVolumeHeadersTest, Rar4VolumesNumberThemselves) {
  for (int part = 1; part <= 4; ++part) {
    const std::string path = test::fixture("rar4-multivolume.part000" + std::to_string(part) + ".rar");
    EXPECT_EQ(volumeNumber(path, ArchiveFormat::rar4), part - 1) << path;
    EXPECT_EQ(volumeContinues(path, ArchiveFormat::rar4), part < 4) << path;
  }
  EXPECT_EQ(volumeNumber(test::fixture("rar4-basic.rar"), ArchiveFormat::rar4), 0);
  EXPECT_FALSE(volumeContinues(test::fixture("rar4-basic.rar"), ArchiveFormat::rar4));
  // Encrypted headers tell nothing.
  EXPECT_EQ(volumeNumber(test::fixture("rar4-encrypted-filenames.rar"), ArchiveFormat::rar4).has_value(), false);
}

std::string le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A RAR 4 middle volume: main header saying "volume, not the first", one file header whose
// data goes on in the next volume, and an end block of 13 bytes with flags 0x000B (next
// volume, data checksum, volume number) holding `number` at offset 11.
std::string rar4MiddleVolume(unsigned number) {
  std::string bytes("Rar!\x1A\x07\x00", 7);
  bytes += le16(0) + "\x73" + le16(0x0001) + le16(13) + std::string(6, '\0');
  const std::string data(10, 'x');
  std::string file = le16(0) + "\x74" + le16(0x8002) + le16(32) + le32(std::uint32_t(data.size()));
  file.resize(32, '\0');
  bytes += file + data;
  bytes += le16(0) + "\x7B" + le16(0x000B) + le16(13) + le32(0) + le16(number);
  return bytes;
}

TEST(RarVolumeHeadersTest, Rar4EndBlockCarriesTheNumber) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("middle"), rar4MiddleVolume(6));
  EXPECT_EQ(volumeNumber(folder.file("middle"), ArchiveFormat::rar4), 6);
  EXPECT_TRUE(volumeContinues(folder.file("middle"), ArchiveFormat::rar4));
  // The same volume without its end block: the last file goes on, so does the volume.
  std::string cut = rar4MiddleVolume(6);
  cut.resize(cut.size() - 13);
  test::writeFile(folder.file("cut"), cut);
  EXPECT_EQ(volumeNumber(folder.file("cut"), ArchiveFormat::rar4), std::nullopt);
  EXPECT_TRUE(volumeContinues(folder.file("cut"), ArchiveFormat::rar4));
}

// A RAR 5 volume cut off inside a file's data, with no end header.
std::string rar5Cut(bool continues) {
  std::string bytes("Rar!\x1A\x07\x01\x00", 8);
  // Main header: size 3 (type 1, flags 0, archive flags 0).
  bytes += std::string(4, '\0') + std::string("\x03\x01\x00\x00", 4);
  // File header: type 2, flags 0x0002 (data) | 0x0010 (goes on) when it continues, data 100.
  const char flags = continues ? 0x12 : 0x02;
  bytes += std::string(4, '\0') + "\x03\x02" + std::string(1, flags) + "\x64";
  bytes += std::string(20, 'd');
  return bytes;
}

TEST(RarVolumeHeadersTest, Rar5CutInsideData) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("on"), rar5Cut(true));
  test::writeFile(folder.file("off"), rar5Cut(false));
  EXPECT_TRUE(volumeContinues(folder.file("on"), ArchiveFormat::rar5));
  EXPECT_FALSE(volumeContinues(folder.file("off"), ArchiveFormat::rar5));
  EXPECT_EQ(volumeNumber(folder.file("on"), ArchiveFormat::rar5), 0);
}

TEST(RarVolumeHeadersTest, NoInformationWithoutAReadableRar) {
  EXPECT_EQ(volumeNumber("/nonexistent/x.rar", ArchiveFormat::rar5), std::nullopt);
  EXPECT_FALSE(volumeContinues("/nonexistent/x.rar", ArchiveFormat::rar4));
  EXPECT_FALSE(volumeContinues(test::fixture("rar5-multiarchive.part01.rar"), ArchiveFormat::zip));
  test::ScratchFolder folder;
  test::writeFile(folder.file("short"), std::string("Rar!\x1A\x07\x01\x00\x01\x02", 10));
  EXPECT_EQ(volumeNumber(folder.file("short"), ArchiveFormat::rar5), std::nullopt);
  EXPECT_FALSE(volumeContinues(folder.file("short"), ArchiveFormat::rar5));
}

}  // namespace
}  // namespace plimsa
