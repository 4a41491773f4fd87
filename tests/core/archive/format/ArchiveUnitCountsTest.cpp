/*
 * Checks the per-unit tallies of archive rows: which rows count, how their dates are summarised,
 * and how a block's eight tallies are written to a blob and read back. Rows built by one helper go
 * through the counting calls, and the results are compared with literal values. Damaged blobs go
 * through a second helper that turns the thrown error into text, so each failure is matched by its
 * exact message.
 */
#include "core/archive/format/ArchiveUnitCounts.h"

#include <gtest/gtest.h>

#include "core/archive/format/ArchiveSubBlock.h"

namespace plimsa {
namespace {

ArchiveRow listed(std::int64_t n, std::int64_t date, ArchiveFlags flags = {}, ArchiveKind kind = ArchiveKind::file,
                  std::int64_t setRef = 0) {
  ArchiveRow r;
  r.number = n;
  r.date = date;
  r.flags = flags;
  r.kind = static_cast<std::uint8_t>(kind);
  r.setRef = setRef;
  return r;
}

// Always decodes as block 4, the number the expected messages carry. A blob that decodes yields a
// marker matching none of them, so a missed error fails the test.
std::string decodeDamage(const Bytes& blob) {
  try {
    ArchiveUnitCounts::decodeList(blob, 4);
  } catch (const ArchiveError& e) {
    return e.text();
  }
  return "<decoded>";
}

TEST(ArchiveUnitCountsTest, OnlyListedRowsCount) {
  // The part with setRef 3 is left out, while the part with setRef 0 in the next test is counted.
  const std::vector rows = {listed(1, 5, {}, ArchiveKind::text), listed(2, 5, {}, ArchiveKind::description),
                            listed(3, 5, {}, ArchiveKind::malformed), listed(4, 5, {}, ArchiveKind::part, 3)};
  EXPECT_EQ(ArchiveUnitCounts::of(rows), ArchiveUnitCounts{});
}

TEST(ArchiveUnitCountsTest, CellsUndatedAndDates) {
  const std::vector rows = {
      listed(1, 5, ArchiveFlags::complete | ArchiveFlags::picture | ArchiveFlags::archive),
      listed(2, 9, ArchiveFlags::complete),
      listed(3, 0, ArchiveFlags::par2 | ArchiveFlags::unknownDate),
      listed(4, -7, ArchiveFlags::par2 | ArchiveFlags::archive, ArchiveKind::part),
  };
  const auto c = ArchiveUnitCounts::of(rows);
  // The cells add up to 4, so the undated row is in a cell too.
  EXPECT_EQ(c.cells, (std::array<std::uint32_t, 8>{0, 0, 2, 0, 1, 1, 0, 0}));
  EXPECT_EQ(c.undated, 1u);
  EXPECT_EQ(c.listed(), 4);
  EXPECT_EQ(c.dated(), 3);
  EXPECT_EQ(c.dateMin, -7);
  EXPECT_EQ(c.dateMedian, 5);
  EXPECT_EQ(c.dateMax, 9);
  // With an even count the later middle date is taken: of 5 and 9, 9.
  EXPECT_EQ(ArchiveUnitCounts::of(std::vector{listed(1, 5), listed(2, 9)}).dateMedian, 9);
  // The same counts from the decoded sub-block.
  const auto block = ArchiveSubBlock::decode(ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored), 0, "t");
  EXPECT_EQ(ArchiveUnitCounts::of(block), c);
}

TEST(ArchiveUnitCountsTest, EightEntriesPerBlock) {
  // Each entry spans 8192 numbers: offset 1 falls in entry 0, and 7 * 8192 + 4 in entry 7.
  const std::vector rows = {listed(3 * 65536 + 1, 10), listed(3 * 65536 + 7 * 8192 + 4, 20)};
  const auto counts = ArchiveUnitCounts::ofBlock(3, rows);
  ASSERT_EQ(counts.size(), 8u);
  EXPECT_EQ(counts[0].listed(), 1);
  for (int i = 1; i < 7; ++i) EXPECT_EQ(counts[static_cast<std::size_t>(i)], ArchiveUnitCounts{});
  EXPECT_EQ(counts[7].dateMax, 20);
  EXPECT_EQ(ArchiveUnitCounts::decodeList(ArchiveUnitCounts::encodeList(counts), 3), counts);
}

TEST(ArchiveUnitCountsTest, TheEmptyBlobIs98Bytes) {
  const std::vector<ArchiveUnitCounts> empty(8);
  const Bytes blob = ArchiveUnitCounts::encodeList(empty);
  Bytes expected{1, 8};
  // After the two leading bytes, 96 zeros remain, 12 for each of the eight entries.
  expected.resize(98, 0);
  EXPECT_EQ(blob, expected);
  EXPECT_EQ(ArchiveUnitCounts::decodeList(blob, 0), empty);
}

TEST(ArchiveUnitCountsTest, DamagedBlobs) {
  const std::vector<ArchiveUnitCounts> empty(8);
  Bytes blob = ArchiveUnitCounts::encodeList(empty);
  Bytes version = blob;
  version[0] = 2;
  Bytes extra = blob;
  extra.push_back(0);
  Bytes seven = ArchiveUnitCounts::encodeList(std::vector<ArchiveUnitCounts>(7));
  // Nothing follows the count, so it must be checked before any entry is read, or this would
  // report "cut short".
  Bytes nine{1, 9};
  Bytes bigCell{1, 8};
  Varint::append(8193, bigCell);
  EXPECT_EQ(decodeDamage(version), "list counts of block 4: version");
  EXPECT_EQ(decodeDamage({}), "list counts of block 4: cut short");
  EXPECT_EQ(decodeDamage(nine), "list counts of block 4: count 9 over 8");
  EXPECT_EQ(decodeDamage(bigCell), "list counts of block 4: count 8193 over 8192");
  EXPECT_EQ(decodeDamage(seven), "list counts of block 4: length");
  EXPECT_EQ(decodeDamage(extra), "list counts of block 4: length");
}

}  // namespace
}  // namespace plimsa
