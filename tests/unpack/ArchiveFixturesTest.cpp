// Every RAR and 7z fixture, listed and extracted through the helper: the files come out
// byte-identical to what bsdtar writes where bsdtar reads them whole; what libarchive cannot
// decode (encryption, codecs it lacks) is unsupported, never damaged and never garbage; the
// damaged archives are damaged.
#include <gtest/gtest.h>

#include "support/CaseName.h"
#include "unpack/HelperRun.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;

enum class Peer { same, none };

struct FixtureCase {
  std::string format;
  std::string first;   // the first volume; later volumes are found by the helper (RAR)
  int extractStatus;
  int written;         // files completed
  int bad;             // "bad" lines
  int listStatus;
  Peer peer;           // compare with bsdtar's files
};

std::ostream& operator<<(std::ostream& os, const FixtureCase& c) { return os << c.first; }

class ArchiveFixtures : public ::testing::TestWithParam<FixtureCase> {};

std::string doneLine(int written, int bad) { return "done " + std::to_string(written) + " " + std::to_string(bad); }

TEST_P(ArchiveFixtures, ListAndExtract) {
  const FixtureCase& c = GetParam();
  ScratchFolder scratch;
  const std::string out = scratch.file("out");
  std::filesystem::create_directory(out);
  const HelperRequest request{c.format, {kFixtures + c.first}, out, "stream", {}};

  const HelperRun list = runHelper("list", request);
  EXPECT_EQ(list.status, c.listStatus) << list.errors;
  if (c.listStatus != 0) EXPECT_TRUE(list.answers().empty() || list.answers().front().rfind("entry", 0) == 0);

  const HelperRun extract = runHelper("extract", request);
  EXPECT_EQ(extract.status, c.extractStatus) << extract.errors;
  ASSERT_FALSE(extract.lines.empty());
  EXPECT_EQ(extract.lines.back(), doneLine(c.written, c.bad));
  const auto ours = filesBelow(out);
  EXPECT_EQ(static_cast<int>(ours.size()), c.written);

  if (c.peer == Peer::same) {
    const std::string theirs = scratch.file("bsdtar");
    std::filesystem::create_directory(theirs);
    ASSERT_EQ(runTool({"/usr/bin/bsdtar", "-x", "-f", kFixtures + c.first, "-C", theirs}, scratch.file("log")), 0);
    // Links are left out by the helper; bsdtar's hard links are ordinary files of theirs.
    auto expected = filesBelow(theirs);
    std::erase_if(expected, [&](const auto& file) {
      return extract.has(line("skip", "link", file.first));
    });
    EXPECT_EQ(ours, expected);
  }
  // Every listed file that is not a link came out.
  if (c.listStatus == 0 && c.extractStatus == 0) {
    int listedFiles = 0;
    for (const auto& l : list.lines)
      if (l.rfind("entry ", 0) == 0 && l.find(" 0 ", 6) != std::string::npos) ++listedFiles;
    EXPECT_EQ(listedFiles, c.written);
  }
}

constexpr int ok = 0, damaged = 4, unsupported = 6;

INSTANTIATE_TEST_SUITE_P(
    Rar, ArchiveFixtures,
    ::testing::Values(
        FixtureCase{"rar", "rar4-basic.rar", ok, 2, 0, ok, Peer::same},
        FixtureCase{"rar", "rar4-binary-data.rar", ok, 2, 0, ok, Peer::same},
        FixtureCase{"rar", "rar4-compress-best.rar", ok, 3, 0, ok, Peer::same},
        FixtureCase{"rar", "rar4-filter.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar4-subblock.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar4-windows.rar", ok, 3, 0, ok, Peer::same},
        FixtureCase{"rar", "rar4-noeof.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar4-unicode.rar", ok, 3, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-unicode.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-stored.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-compressed.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-solid.rar", ok, 7, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-multiple-files.rar", ok, 4, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-multiple-files-solid.rar", ok, 4, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-blake2.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-arm.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-symlink.rar", ok, 1, 0, ok, Peer::same},
        FixtureCase{"rar", "rar5-hardlink.rar", ok, 1, 0, ok, Peer::same},
        // bsdtar reads this one as the ZIP inside it; the helper reads the RAR (see below).
        FixtureCase{"rar", "rar5-zip-in-rar.rar", ok, 2, 0, ok, Peer::none},
        // Volume sets: the helper finds the later volumes from the first one's name.
        FixtureCase{"rar", "rar5-multiarchive.part01.rar", ok, 2, 0, ok, Peer::none},
        // libarchive decodes one PPMd file of this set wrongly; its CRC check says so.
        FixtureCase{"rar", "rar4-multivolume.part0001.rar", damaged, 3, 1, ok, Peer::none},
        // Encrypted data or names: nothing here decrypts RAR.
        FixtureCase{"rar", "rar4-encrypted.rar", unsupported, 0, 0, unsupported, Peer::none},
        FixtureCase{"rar", "rar5-encrypted.rar", unsupported, 0, 0, unsupported, Peer::none},
        FixtureCase{"rar", "rar4-encrypted-filenames.rar", unsupported, 0, 0, unsupported, Peer::none},
        FixtureCase{"rar", "rar5-encrypted-filenames.rar", unsupported, 0, 0, unsupported, Peer::none},
        FixtureCase{"rar", "rar4-solid-encrypted.rar", unsupported, 0, 0, unsupported, Peer::none},
        // Damaged.
        FixtureCase{"rar", "rar4-invalid1.rar", damaged, 0, 1, damaged, Peer::none},
        FixtureCase{"rar", "rar5-bad-tables.rar", damaged, 0, 1, ok, Peer::none},
        FixtureCase{"rar", "rar5-truncated-huff.rar", damaged, 0, 0, damaged, Peer::none}),
    [](const auto& info) { return plimsa::test::caseName(info.param.first); });

INSTANTIATE_TEST_SUITE_P(
    SevenZip, ArchiveFixtures,
    ::testing::Values(
        FixtureCase{"7z", "sevenzip-copy.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-lzma1.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-lzma2.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-ppmd.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-bzip2.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-deflate.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-delta-lzma2.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-bcj-lzma2.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-bcj2-lzma2-1.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-lzma2-arm.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-empty-file.7z", ok, 1, 0, ok, Peer::same},
        FixtureCase{"7z", "sevenzip-symbolic-name.7z", ok, 1, 0, ok, Peer::same},
        // Branch filters and a codec libarchive 3.6 lacks.
        FixtureCase{"7z", "sevenzip-lzma2-arm64.7z", unsupported, 0, 0, ok, Peer::none},
        FixtureCase{"7z", "sevenzip-lzma2-riscv.7z", unsupported, 0, 0, ok, Peer::none},
        FixtureCase{"7z", "sevenzip-solid-zstd.7z", unsupported, 0, 0, ok, Peer::none},
        // AES-256: nothing here decrypts 7z.
        FixtureCase{"7z", "sevenzip-encryption.7z", unsupported, 0, 0, unsupported, Peer::none},
        FixtureCase{"7z", "sevenzip-encryption-header.7z", unsupported, 0, 0, unsupported, Peer::none},
        // Damaged.
        FixtureCase{"7z", "sevenzip-malformed.7z", damaged, 0, 0, damaged, Peer::none},
        FixtureCase{"7z", "sevenzip-malformed2.7z", damaged, 0, 0, damaged, Peer::none}),
    [](const auto& info) { return plimsa::test::caseName(info.param.first); });

// A RAR whose first entry is a ZIP archive is read as the RAR it is.
TEST(ArchiveFixtures, RarHoldingAZipIsReadAsTheRar) {
  ScratchFolder scratch;
  const HelperRun run = runHelper("extract", {"rar", {kFixtures + "rar5-zip-in-rar.rar"}, scratch.path(), "x", {}});
  EXPECT_EQ(run.status, 0);
  const auto files = filesBelow(scratch.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].first, "payload/inner.zip");
  EXPECT_EQ(files[0].second.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(files[1], std::make_pair(std::string("payload/real_after.txt"), std::string("i am a real rar entry")));
}

}  // namespace
}  // namespace plimsa::unpack::test
