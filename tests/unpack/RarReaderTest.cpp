// The RAR reader: volumes found from the first one's name (as the application links them),
// missing volumes, and what libarchive cannot decode recognised from the headers first.
#include <gtest/gtest.h>

#include <zlib.h>

#include "unpack/HelperRun.h"
#include "unpack/RarHeaders.h"
#include "unpack/ZipBuilder.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;
using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

TEST(RarVolumeNames, NewAndOldNumbering) {
  EXPECT_EQ(nextRarVolumeName("/d/v.part00001.rar", true), "/d/v.part00002.rar");
  // A carry stays within the leading zeros, while 9 and 99 grow by a digit. The case of the name
  // is kept.
  EXPECT_EQ(nextRarVolumeName("/d/v.part09.rar", true), "/d/v.part10.rar");
  EXPECT_EQ(nextRarVolumeName("/d/v.part9.rar", true), "/d/v.part10.rar");
  EXPECT_EQ(nextRarVolumeName("/d/v.Part99.RAR", true), "/d/v.Part100.RAR");
  // The flag asks for the new numbering. Without it the part number is left alone and the
  // extension moves on; a name with no part number goes that way even when the flag is set.
  EXPECT_EQ(nextRarVolumeName("/d/v.part1.rar", false), "/d/v.part1.r00");
  EXPECT_EQ(nextRarVolumeName("/d/name.rar", true), "/d/name.r00");
  EXPECT_EQ(nextRarVolumeName("/d/NAME.RAR", false), "/d/NAME.R00");
  EXPECT_EQ(nextRarVolumeName("/d/name.r00", false), "/d/name.r01");
  // After r99 the letter advances, and z99 has no successor. An empty result means that there is
  // no next name, as for a last component without an extension, even if its folder is called
  // "d.rar".
  EXPECT_EQ(nextRarVolumeName("/d/name.r99", false), "/d/name.s00");
  EXPECT_EQ(nextRarVolumeName("/d/name.z99", false), "");
  EXPECT_EQ(nextRarVolumeName("/d.rar/name", false), "");
}

// The application's link folder: v.part00001.rar for the first volume; later volumes also
// under the old names v.part00001.r00, .r01 ...
std::string linkVolumes(const ScratchFolder& folder, const std::vector<std::string>& volumes, int leaveOut = 0) {
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    // `leaveOut` counts from 1 while k counts from 0, so the default of 0 leaves nothing out. A
    // volume left out is missing under both of its names.
    if (static_cast<int>(k) + 1 == leaveOut) continue;
    char name[32];
    std::snprintf(name, sizeof name, "v.part%05zu.rar", k + 1);
    std::filesystem::create_symlink(volumes[k], folder.file(name));
    if (k >= 1) {
      // The old scheme starts with the second volume: k = 1 gives .r00 and k = 2 gives .r01, which
      // are the names nextRarVolumeName derives from v.part00001.rar without new numbering.
      std::snprintf(name, sizeof name, "v.part00001.r%02zu", k - 1);
      std::filesystem::create_symlink(volumes[k], folder.file(name));
    }
  }
  return folder.file("v.part00001.rar");
}

// The set is complete and in order, as linkVolumes takes the volume number from the position in
// the list.
std::vector<std::string> rar5Volumes() {
  std::vector<std::string> volumes;
  for (int i = 1; i <= 8; ++i) volumes.push_back(kFixtures + "rar5-multiarchive.part0" + std::to_string(i) + ".rar");
  return volumes;
}

TEST(RarReader, VolumesFoundThroughTheApplicationsLinks) {
  ScratchFolder links, out;
  const std::string first = linkVolumes(links, rar5Volumes());
  const HelperRun listed = runHelper("list", {"rar", {first}, "", "set", {}});
  EXPECT_EQ(listed.status, 0);
  // A listing answers with one line per entry and no "done" line, so two lines mean two files.
  EXPECT_EQ(listed.answers().size(), 2u);
  const HelperRun run = runHelper("extract", {"rar", {first}, out.path(), "set", {}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.back(), "done 2 0");
  const auto files = filesBelow(out.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(crcOf(files[0].second), 0x35277473u);  // bsdcat_test, as stored
  EXPECT_EQ(crcOf(files[1].second), 0xe59665f8u);  // bsdtar_test
}

TEST(RarReader, OldVolumeNamesOfRar4) {
  ScratchFolder links, out;
  // Here the first volume has no part number, so the later ones can only be found through .r00 and
  // onward.
  const char* names[] = {"old.rar", "old.r00", "old.r01", "old.r02"};
  for (int i = 0; i < 4; ++i)
    std::filesystem::create_symlink(kFixtures + "rar4-multivolume.part000" + std::to_string(i + 1) + ".rar",
                                    links.file(names[i]));
  const HelperRun listed = runHelper("list", {"rar", {links.file("old.rar")}, "", "set", {}});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.answers().size(), 5u);  // four files and a link
}

TEST(RarReader, AMissingVolumeIsNamed) {
  for (const std::string mode : {"list", "extract"}) {
    ScratchFolder links, out;
    const std::string first = linkVolumes(links, rar5Volumes(), 3);
    const HelperRun run = runHelper(mode, {"rar", {first}, out.path(), "set", {}});
    EXPECT_EQ(run.status, 5) << mode;
    // Volumes are numbered from 1. The gap is reported before any file is written, although the
    // first two volumes are there.
    EXPECT_EQ(run.answers().front(), "part 3") << mode;
    EXPECT_TRUE(filesBelow(out.path()).empty()) << mode;
  }
  ScratchFolder links;
  const auto volumes = rar5Volumes();
  // Leaves out the last volume. No later file reveals this gap, so it has to be recognised from
  // what the volumes present say about a continuation.
  const std::string first = linkVolumes(links, {volumes.begin(), volumes.end() - 1});
  EXPECT_EQ(runHelper("list", {"rar", {first}, "", "set", {}}).answers(), Lines{"part 8"});
  // The first volume itself cannot be opened.
  EXPECT_EQ(runHelper("list", {"rar", {links.file("nothing.rar")}, "", "set", {}}).status, 5);
}

// RAR 5 blocks: CRC-32, size, type, flags, then the fields; numbers as variable-length integers.
std::string vint(std::uint64_t value) {
  std::string out;
  // Seven bits go into each byte, lowest first, and the top bit says that more follow: 300 becomes
  // AC 02. The loop tests at its end so that 0 still gives one byte.
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value != 0);
  return out;
}

std::string rar5Block(std::uint64_t type, std::uint64_t flags, const std::string& fields, const std::string& extra = "",
                      std::uint64_t dataSize = 0) {
  // Flag 1 announces an extra area and flag 2 a data area. They are set from the arguments, so
  // callers pass only the other flags.
  std::string body = vint(type) + vint(flags | (extra.empty() ? 0 : 1) | (dataSize > 0 ? 2 : 0));
  if (!extra.empty()) body += vint(extra.size());
  if (dataSize > 0) body += vint(dataSize);
  body += fields + extra;
  // The size counts from the type field to the end of the extra area. The CRC covers that size as
  // well, but not the data, which the caller appends after the block.
  const std::string sized = vint(body.size()) + body;
  std::string block;
  put32(block, crcOf(sized));
  return block + sized;
}

// One stored file in a RAR 5 archive; `compression` is the file header's compression field.
std::string rar5Stored(const std::string& name, const std::string& data, std::uint64_t compression,
                       const std::string& extra = "") {
  // The length is given because the signature ends in a zero byte, which the literal alone would
  // lose.
  std::string archive("Rar!\x1A\x07\x01\x00", 8);
  archive += rar5Block(1, 0, vint(0));
  // The bit 4 says that a CRC of the data is present; put32 adds it after the next two fields. The
  // unpacked size equals the data size because the file is stored.
  std::string fields = vint(0x0004) + vint(data.size()) + vint(0x20);
  put32(fields, crcOf(data));
  fields += vint(compression) + vint(0) + vint(name.size()) + name;
  archive += rar5Block(2, 0, fields, extra, data.size()) + data;
  archive += rar5Block(5, 0, vint(0));
  return archive;
}

TEST(RarReader, Rar5ArchivesWrittenHereAreReadByLibarchive) {
  ScratchFolder archives, out;
  // Shows that the archives built by these functions are readable, so a refusal in the next test
  // comes from the one feature added there.
  writeFile(archives.file("stored.rar"), rar5Stored("stored.txt", "stored in a RAR 5", 0));
  const HelperRun run = runHelper("extract", {"rar", {archives.file("stored.rar")}, out.path(), "x", {}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(filesBelow(out.path()), (Files{{"stored.txt", "stored in a RAR 5"}}));
}

TEST(RarReader, WhatLibarchiveCannotDecodeIsUnsupportedBeforeAnythingIsWritten) {
  std::string encryption = vint(1);  // file encryption record: type 1, then its fields
  encryption += vint(0) + vint(0) + vint(15) + std::string(16, 's') + std::string(16, 'i');
  // A record starts with its own length, not counting that length: four single-byte numbers and
  // two runs of 16 bytes make 36.
  encryption = vint(encryption.size()) + encryption;
  // The low bits of the compression field hold the algorithm version. The dictionary size is a
  // power of two from bit 10 up: 10 there means 128 KiB << 10, which is 128 MiB.
  const std::pair<std::string, std::string> cases[] = {
      {"dictionary.rar", rar5Stored("big", "data", 10u << 10)},   // 128 MiB dictionary
      {"version.rar", rar5Stored("new", "data", 1)},               // a newer algorithm version
      {"encrypted.rar", rar5Stored("secret", "data", 0, encryption)},
  };
  for (const auto& [name, bytes] : cases) {
    ScratchFolder archives, out;
    writeFile(archives.file(name), bytes);
    for (const std::string mode : {"list", "extract"}) {
      // A password is supplied, so the encrypted archive's status 6 cannot stand for a password
      // that is merely missing.
      const HelperRun run = runHelper(mode, {"rar", {archives.file(name)}, out.path(), "x", {"password"}});
      EXPECT_EQ(run.status, 6) << name << " " << mode;
    }
    EXPECT_TRUE(filesBelow(out.path()).empty()) << name;
  }
}

// RAR 4 blocks: CRC-16 (low half of the CRC-32), type, flags, size.
std::string rar4Block(std::uint8_t type, std::uint16_t flags, const std::string& fields) {
  std::string rest;
  rest += static_cast<char>(type);
  put16(rest, flags);
  // The 7 covers the CRC, type, flags and this size itself, 2 + 1 + 2 + 2 bytes. The data behind a
  // file header is not counted.
  put16(rest, static_cast<std::uint32_t>(7 + fields.size()));
  rest += fields;
  std::string block;
  // The CRC covers everything after itself, so the rest of the block has to be complete first.
  put16(block, crcOf(rest) & 0xFFFF);
  return block + rest;
}

std::string rar4File(const std::string& name, const std::string& data, std::uint16_t flags) {
  std::string fields;
  put32(fields, static_cast<std::uint32_t>(data.size()));  // packed
  put32(fields, static_cast<std::uint32_t>(data.size()));  // unpacked
  fields += '\x03';                                       // Unix
  put32(fields, crcOf(data));
  put32(fields, 0x58210000);  // a DOS time
  fields += static_cast<char>(20);
  fields += static_cast<char>(0x30);  // stored
  put16(fields, static_cast<std::uint32_t>(name.size()));
  put32(fields, 0100644);
  fields += name;
  // The flag 0x8000 says that data follows the header; its length is the packed size at the start
  // of the fields.
  return rar4Block(0x74, flags | 0x8000, fields) + data;
}

TEST(RarReader, SolidRar4IsUnsupported) {
  const std::string start = std::string("Rar!\x1A\x07\x00", 7) + rar4Block(0x73, 0, std::string(6, '\0'));
  const std::string end = rar4Block(0x7B, 0, "");
  ScratchFolder archives;
  writeFile(archives.file("plain.rar"), start + rar4File("a.txt", "first", 0) + rar4File("b.txt", "second", 0) + end);
  // Differs from plain.rar only in the second file's solid flag 0x10 and the header CRC that
  // follows from it. The data is stored in both, so the flag alone brings the refusal.
  writeFile(archives.file("solid.rar"), start + rar4File("a.txt", "first", 0) + rar4File("b.txt", "second", 0x10) + end);
  {
    ScratchFolder out;
    EXPECT_EQ(runHelper("extract", {"rar", {archives.file("plain.rar")}, out.path(), "x", {}}).status, 0);
    EXPECT_EQ(filesBelow(out.path()), (Files{{"a.txt", "first"}, {"b.txt", "second"}}));
  }
  ScratchFolder out;
  EXPECT_EQ(runHelper("extract", {"rar", {archives.file("solid.rar")}, out.path(), "x", {}}).status, 6);
  EXPECT_TRUE(filesBelow(out.path()).empty());
}

// A block whose data size would carry the walk round past the end of the 64-bit range back
// onto itself: the walk stops there instead of reading the same header for ever.
TEST(RarHeaderWalk, ADataSizeThatWrapsRoundEndsTheWalk) {
  std::string rar5File = vint(0x0004) + vint(4) + vint(0x20);
  put32(rar5File, crcOf("data"));
  rar5File += vint(0) + vint(0) + vint(1) + "x";
  // The block's own length does not change between these two sizes (both take ten bytes).
  const std::size_t rar5Length = rar5Block(2, 0, rar5File, "", ~std::uint64_t{0}).size();
  const std::string rar5 = std::string("Rar!\x1A\x07\x01\x00", 8) + rar5Block(1, 0, vint(0)) +
                           rar5Block(2, 0, rar5File, "", ~std::uint64_t{0} - rar5Length + 1);

  std::string rar4File;
  put32(rar4File, 0);  // packed, low half
  put32(rar4File, 4);  // unpacked, low half
  rar4File += '\x03';
  put32(rar4File, crcOf("data"));
  put32(rar4File, 0x58210000);
  rar4File += static_cast<char>(20);
  rar4File += static_cast<char>(0x30);
  put16(rar4File, 1);
  put32(rar4File, 0100644);
  // The high halves are there because the block sets flag 0x0100. They stand between the
  // attributes and the name, at offset 25 of the fields.
  put32(rar4File, 0);  // packed, high half: completed below
  put32(rar4File, 0);  // unpacked, high half
  rar4File += "x";
  // Block size 7 + fields; packed size 2^64 - block size.
  const std::uint64_t rar4Packed = ~std::uint64_t{0} - (7 + rar4File.size()) + 1;
  // The packed size depends on the length of the fields, so it is filled in afterwards, in place.
  // With 34 bytes of fields the block is 41 long and the size 2^64 - 41; its low half goes to
  // offset 0 and its high half to 25.
  for (int i = 0; i < 4; ++i) {
    rar4File[i] = static_cast<char>(rar4Packed >> (8 * i));
    rar4File[25 + i] = static_cast<char>(rar4Packed >> (32 + 8 * i));
  }
  const std::string rar4 = std::string("Rar!\x1A\x07\x00", 7) + rar4Block(0x73, 0, std::string(6, '\0')) +
                           rar4Block(0x74, 0x8000 | 0x0100, rar4File);

  for (const auto& [name, bytes, format] : {std::tuple{"wrap5.rar", rar5, 5}, std::tuple{"wrap4.rar", rar4, 4}}) {
    ScratchFolder archives;
    writeFile(archives.file(name), bytes);
    Volumes volume;
    ASSERT_TRUE(volume.open({archives.file(name)})) << name;
    const RarVolumeScan scan = scanRarVolume(volume);
    EXPECT_EQ(scan.format, format) << name;
    // The file is still reported, and once: a second copy would mean that the walk had come back
    // to the same header.
    EXPECT_EQ(scan.files.size(), 1u) << name;
  }
}

TEST(RarReader, NotARarAtAll) {
  ScratchFolder archives;
  writeFile(archives.file("text.rar"), "just some text");
  EXPECT_EQ(runHelper("list", {"rar", {archives.file("text.rar")}, "", "x", {}}).status, 4);
  // The old signature is recognised, so this is an unsupported format with status 6, while text
  // with no RAR signature gives 4, as damaged data does.
  writeFile(archives.file("old.rar"), "RE~^ an archive of RAR 1.4");
  EXPECT_EQ(runHelper("list", {"rar", {archives.file("old.rar")}, "", "x", {}}).status, 6);
}

}  // namespace
}  // namespace plimsa::unpack::test
