/*
 * Writes sort files, reads them back and pins their layout, flags, checksums and errors. The
 * writer is given entries one after another in sorted order, which numericEntries provides and the
 * text test spells out by hand. Damage to the header or the tables must show when the file is
 * opened, but damage to entries just when their chunk is checked, so the round trips check chunks
 * before they read from them. Tests of damage keep the intact bytes and start each case from them.
 */
#include "core/archive/order/ArchiveSortFile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveSortWriter.h"
#include "core/base/CRC32.h"
#include "support/ScratchFolder.h"
#include "SortFileKit.h"

namespace plimsa {
namespace {

using test::archiveErrorOf;
using Fingerprints = std::vector<std::pair<std::int64_t, ArchiveSortFile::Fingerprint>>;

// One entry as the writer takes it. The text stays empty where the key says everything. The cell
// runs from 0 to 7, because it shares the flag byte with the marks 0x08 for a new value and 0x10
// for a long text.
struct Entry {
  std::uint64_t key;
  std::int64_t number;
  std::vector<std::uint8_t> text;
  std::uint8_t cell;
};

// Entries with repeating keys, numbers from `base`, sorted as the files keep them.
std::vector<Entry> numericEntries(std::int64_t count, std::int64_t base) {
  std::vector<Entry> entries;
  for (std::int64_t i = 0; i < count; ++i) {
    // 7919 and 1000 have no common factor, so keys run through 0, 919, 838 and so on and repeat
    // from entry 1000 onwards. Smaller counts have no equal keys. Numbers lie 3 apart, so a number
    // is not simply its position.
    entries.push_back({static_cast<std::uint64_t>((i * 7919) % 1000), base + i * 3, {}, static_cast<std::uint8_t>(i % 8)});
  }
  // Equal keys and texts are settled by the number, which leaves no two entries tied and the
  // result independent of the sort being stable.
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    return archiveSortsBefore(a.key, a.text, a.number, b.key, b.text, b.number);
  });
  return entries;
}

// Appends the entries as they come, so the caller must sort them first. The file gets the order's
// own name, which lets open find it by folder and order. Numbers must fit the width when counted
// from the base.
std::filesystem::path writeFile(const std::filesystem::path& folder, ArchiveSortOrder order,
                                const std::vector<Entry>& entries, std::int64_t base, int width,
                                const Fingerprints& prints = {}) {
  const auto url = folder / ArchiveSortOrders::fileName(order);
  ArchiveSortWriter writer(url, order, static_cast<std::int64_t>(entries.size()), base, width, prints);
  for (const auto& e : entries) writer.append(e.key, e.number, e.text, e.cell);
  writer.finish();
  return url;
}

TEST(ArchiveSortFileTest, LayoutPlacesTheRegions) {
  // With nothing to store, each region has length zero and starts and ends where the header does.
  EXPECT_EQ(ArchiveSortFile::Layout::of(0, 0, 4), (ArchiveSortFile::Layout{64, 64, 64, 64, 64, 64}));
  // One chunk: 32 count bytes and 4 CRC bytes end at 100, padded to 104.
  EXPECT_EQ(ArchiveSortFile::Layout::of(10, 0, 4), (ArchiveSortFile::Layout{64, 96, 104, 184, 224, 234}));
  // Two fingerprints of 16 bytes move the counts from 64 to 96. Entry 8193 opens a second chunk,
  // so the counts take 64 bytes up to 160 and the two CRCs end at 168, already a multiple of 8.
  // Then come 8 bytes a key, 8 a number at this width and 1 a flag.
  EXPECT_EQ(ArchiveSortFile::Layout::of(8193, 2, 8),
            (ArchiveSortFile::Layout{96, 160, 168, 168 + 8 * 8193, 168 + 16 * 8193, 168 + 17 * 8193}));
}

TEST(ArchiveSortFileTest, AnEmptyOrderIsAHeaderAlone) {
  test::ScratchFolder folder;
  const auto url = writeFile(test::dirOf(folder), ArchiveSortOrder::date, {}, 0, 4);
  const auto bytes = test::fileBytes(url);
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PLSO");
  EXPECT_EQ(bytes[32] | bytes[33] | bytes[34] | bytes[35], 0);  // CRC of no tables
  const auto file = ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::date);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->count(), 0);
  EXPECT_EQ(file->chunks(), 0);
  EXPECT_TRUE(file->fingerprints().empty());
}

TEST(ArchiveSortFileTest, EntriesRoundTripInBothWidths) {
  struct Case {
    std::int64_t count;
    int width;
    std::int64_t base;
    std::int64_t chunks;
  };
  // 8192 entries fill one chunk exactly and 8193 leave a single entry in the second. The negative
  // base shows that numbers need not start at zero or above.
  for (const auto& c : std::vector<Case>{{8192, 4, 1'000'000, 1}, {8193, 4, 5, 2}, {8193, 8, -40, 2}, {1, 8, 0, 1}}) {
    SCOPED_TRACE(c.count);
    test::ScratchFolder folder;
    const auto entries = numericEntries(c.count, c.base);
    const Fingerprints prints{{3, {0xDEADBEEF, 7}}, {9, {1, 0}}, {3, {5, 6}}};
    writeFile(test::dirOf(folder), ArchiveSortOrder::size, entries, c.base, c.width, prints);
    const auto file = ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::size);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->order(), ArchiveSortOrder::size);
    EXPECT_EQ(file->count(), c.count);
    EXPECT_EQ(file->numberWidth(), c.width);
    EXPECT_EQ(file->chunks(), c.chunks);
    EXPECT_EQ(file->fingerprints().size(), 2u);
    EXPECT_EQ(file->fingerprints().at(3), (ArchiveSortFile::Fingerprint{5, 6}));  // the later record holds
    EXPECT_EQ(file->fingerprints().at(9), (ArchiveSortFile::Fingerprint{1, 0}));
    for (std::int64_t k = 0; k < file->chunks(); ++k) file->checkChunk(k);
    std::array<std::uint32_t, 8> cells{};
    for (std::int64_t i = 0; i < c.count; ++i) {
      const auto& e = entries[static_cast<std::size_t>(i)];
      ASSERT_EQ(file->key(i), e.key) << i;
      ASSERT_EQ(file->number(i), e.number) << i;
      // The first entry of a later chunk is compared with the last one of the chunk before, so
      // entry 8192 is marked new just when its key differs from that of entry 8191.
      const bool fresh = i == 0 || entries[static_cast<std::size_t>(i) - 1].key != e.key;
      ASSERT_EQ(file->flags(i), e.cell | (fresh ? ArchiveSortFile::newValue : 0)) << i;
      ++cells[e.cell];
      // Counts are compared at the end of each chunk and at the end of the file, where a chunk may
      // be short, and then start again from zero.
      if ((i + 1) % ArchiveSortFile::chunk == 0 || i + 1 == c.count) {
        EXPECT_EQ(file->cellCounts(i / ArchiveSortFile::chunk), cells);
        cells = {};
      }
    }
    // Opening the same unchanged file a second time must give the same stamp.
    const ArchiveSortFile again(file->url());
    EXPECT_EQ(again.stamp(), file->stamp());
  }
}

TEST(ArchiveSortFileTest, TextFlagsMarkNewValuesAndLongTexts) {
  test::ScratchFolder folder;
  // Folds the text and packs its beginning into the 64-bit key, as for a name order.
  const auto key = [](std::string_view text) {
    return ArchiveSortKey::prefix64(ArchiveSortKey::folded(text));
  };
  // Eight bytes still fit the key, nine do not. Both texts begin with the same eight bytes, so the
  // text has to tell them apart.
  const auto eight = key("abcdefgh"), nine = key("abcdefghi");
  const std::vector<Entry> entries{{eight.key, 1, eight.text, 0}, {eight.key, 2, eight.text, 1},
                                   {nine.key, 3, nine.text, 2},   {nine.key, 4, nine.text, 3},
                                   {key("b").key, 5, key("b").text, 4}};
  writeFile(test::dirOf(folder), ArchiveSortOrder::name, entries, 0, 8);
  const auto file = ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::name);
  ASSERT_NE(file, nullptr);
  file->checkChunk(0);
  // The third entry carries three things at once: 0x08 as its text differs from the one before,
  // 0x10 as it is longer than the key, and cell 2. The fourth repeats the text and loses just the
  // 0x08.
  const std::vector<std::uint8_t> flags{0x08, 0x01, 0x08 | 0x10 | 2, 0x10 | 3, 0x08 | 4};
  for (std::int64_t i = 0; i < 5; ++i) EXPECT_EQ(file->flags(i), flags[static_cast<std::size_t>(i)]) << i;
}

TEST(ArchiveSortFileTest, DamageIsFoundWhereItLies) {
  test::ScratchFolder folder;
  // Makes three chunks, the last with five entries, so the middle one can be damaged with intact
  // ones on both sides.
  const auto entries = numericEntries(16384 + 5, 100);
  const auto url = writeFile(test::dirOf(folder), ArchiveSortOrder::date, entries, 100, 4, {{1, {2, 3}}});
  const auto pristine = test::fileBytes(url);
  const auto layout = ArchiveSortFile::Layout::of(entries.size(), 1, 4);
  const std::string name = "sort-date.pls";
  struct Case {
    std::size_t at;
    std::string text;
  };
  // Byte 0 belongs to the mark that tells a sort file, which is looked at before the checksum and
  // so gives its own error. The last case lies 33 bytes into the counts, which at 32 bytes a chunk
  // is in those of the second chunk.
  for (const auto& c : std::vector<Case>{{0, name + ": not a sort file"},
                                         {7, name + ": header checksum"},
                                         {20, name + ": header checksum"},
                                         {64, name + ": tables checksum"},  // a fingerprint
                                         {static_cast<std::size_t>(layout.countsAt) + 33, name + ": tables checksum"}}) {
    // Each case starts from intact bytes, so that one flipped byte is the sole damage.
    test::writeBytes(url, pristine);
    test::flipByte(url, c.at);
    const auto error = archiveErrorOf([&] { ArchiveSortFile file(url); });
    ASSERT_TRUE(error) << c.at;
    EXPECT_EQ(*error, ArchiveError::damaged(c.text)) << c.at;
  }

  // A damaged key fails only the lookups of its own chunk, every time they are tried.
  test::writeBytes(url, pristine);
  // Keys take 8 bytes, so this hits the first key of the second chunk. Entry 9000 is another entry
  // of that chunk, 9000 / 8192 being 1, and must fail with it.
  test::flipByte(url, static_cast<std::size_t>(layout.keysAt) + 8 * 8192 + 3);
  const ArchiveSortFile file(url);
  file.checkChunk(0);
  file.checkChunk(2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto error = archiveErrorOf([&] { file.checkEntry(9000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ArchiveError::damaged(name + ": entries 8192-16384: checksum"));
  }
  EXPECT_TRUE(file.isVerified(0));
  EXPECT_FALSE(file.isVerified(1));
}

TEST(ArchiveSortFileTest, WrongLengthsAndMissingFilesAreRefused) {
  test::ScratchFolder folder;
  const auto url = writeFile(test::dirOf(folder), ArchiveSortOrder::date, numericEntries(20, 0), 0, 4);
  const auto pristine = test::fileBytes(url);
  // One byte missing and one byte too many are both refused: the length has to match the header
  // exactly.
  for (const int change : {-1, 1}) {
    auto bytes = pristine;
    bytes.resize(bytes.size() + change);
    test::writeBytes(url, bytes);
    EXPECT_EQ(archiveErrorOf([&] { ArchiveSortFile file(url); }), ArchiveError::damaged("sort-date.pls: length"));
  }
  test::writeBytes(url, std::vector<std::uint8_t>(pristine.begin(), pristine.begin() + 63));
  EXPECT_EQ(archiveErrorOf([&] { ArchiveSortFile file(url); }), ArchiveError::damaged("sort-date.pls: too short"));

  // Asking by folder and order takes a missing file as a normal answer and gives null, while
  // constructing from a path raises an io error.
  EXPECT_EQ(ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::posterEmail), nullptr);
  const auto error = archiveErrorOf([&] { ArchiveSortFile file(test::dirOf(folder) / "sort-size.pls"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ArchiveError::Kind::io);
  EXPECT_EQ(error->text(), "open sort-size.pls");
}

TEST(ArchiveSortFileTest, HeaderFieldsOutOfRangeAreRefusedEvenWithAGoodChecksum) {
  test::ScratchFolder folder;
  const auto url = writeFile(test::dirOf(folder), ArchiveSortOrder::date, numericEntries(3, 0), 0, 8);
  const auto pristine = test::fileBytes(url);
  struct Case {
    std::size_t at;
    std::uint8_t value;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{{4, 2, "version"}, {6, 4, "order"}, {7, 5, "header"}, {25, 0, "header"},
                                         {15, 0x7F, "header"}, {28, 9, "length"}}) {
    auto bytes = pristine;
    bytes[c.at] = c.value;
    // The checksum covers the first 60 bytes and is stored lowest byte first in the last four. It
    // is made anew after the change, since otherwise each case would end at the header checksum
    // and never reach the check it is meant for.
    const auto crc = CRC32::checksumRaw(bytes.data(), 60);
    for (int i = 0; i < 4; ++i) bytes[60 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    test::writeBytes(url, bytes);
    EXPECT_EQ(archiveErrorOf([&] { ArchiveSortFile file(url); }), ArchiveError::damaged("sort-date.pls: " + c.reason))
        << c.at;
  }
}

TEST(ArchiveSortFileTest, TheWriterRefusesWrongCountsAndNumbersOutsideItsWidth) {
  test::ScratchFolder folder;
  const auto url = test::dirOf(folder) / "file.part";
  {
    ArchiveSortWriter writer(url, ArchiveSortOrder::date, 2, 0, 8, {});
    writer.append(1, 1, {}, 0);
    EXPECT_EQ(archiveErrorOf([&] { writer.finish(); }),
              ArchiveError::badRows("sort file: 1 entries written of 2"));
  }
  {
    ArchiveSortWriter writer(url, ArchiveSortOrder::date, 1, 0, 8, {});
    writer.append(1, 1, {}, 0);
    EXPECT_TRUE(archiveErrorOf([&] { writer.append(2, 2, {}, 0); }));
  }
  {
    ArchiveSortWriter writer(url, ArchiveSortOrder::date, 3, 1000, 4, {});
    // At width 4 numbers are stored as offsets from the base 1000. Offset 0xFFFFFFFF is the last
    // that fits; 999 would give -1 and the other refused number 2^32.
    writer.append(1, 1000 + 0xFFFFFFFFLL, {}, 0);
    EXPECT_TRUE(archiveErrorOf([&] { writer.append(2, 999, {}, 0); }));
    EXPECT_TRUE(archiveErrorOf([&] { writer.append(2, 1000 + 0x100000000LL, {}, 0); }));
  }
  // The limit lies 8191 below the greatest 32-bit offset: 2^32 - 8192 + 8191 is 2^32 - 1 and still
  // fits, while a last number one higher takes 8 bytes.
  EXPECT_EQ(ArchiveSortWriter::widthFor(0, (std::int64_t{1} << 32) - 8192), 4);
  EXPECT_EQ(ArchiveSortWriter::widthFor(0, (std::int64_t{1} << 32) - 8191), 8);
  EXPECT_EQ(ArchiveSortWriter::widthFor(500, 500), 4);
}

}  // namespace
}  // namespace plimsa
