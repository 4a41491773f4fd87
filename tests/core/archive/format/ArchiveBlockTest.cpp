/*
 * Encodes rows into blocks of the archive format, reads them back and compares bytes, header
 * fields and error sentences. A block covers 65536 row numbers in eight sub-blocks of 8192; its
 * 212-byte header holds a table of those sub-blocks and ends in a checksum. The damage tests
 * change a copy of an encoded block and read it again. Where a check behind the checksum is
 * wanted, the header has to be signed anew after the change, or the reader stops at the checksum.
 */
#include "core/archive/format/ArchiveBlock.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/base/CRC32.h"
#include "support/SyntheticRows.h"
#include "ArchiveFormatKit.h"

namespace plimsa {
namespace {

using test::rowAt;
using test::errorOf;

// Reads `width` bytes, at most 8, lowest byte first: the loop starts at the highest byte and
// shifts it up, so 34 12 gives 0x1234.
std::uint64_t le(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The reverse of le(): byte i takes bits 8i to 8i+7 of `v`, and higher bits are dropped without
// notice.
void put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The checksum covers bytes 0 to 207 and stands right behind them, so this must be the last change
// made to a header.
void resign(Bytes& b) { put(b, 208, CRC32::checksumRaw(b.data(), 208), 4); }

TEST(ArchiveBlockTest, TheEmptyBlockIsItsHeader) {
  const Bytes bytes = ArchiveBlock::encode(0, {}, ColumnCodec::brotli);
  ASSERT_EQ(bytes.size(), 212u);
  Bytes expected(212, 0);
  expected[0] = 'P', expected[1] = 'L', expected[2] = 'B', expected[3] = 'K', expected[4] = 1;
  // Each table entry takes 12 bytes from 112 on: offset, length, rows. Without rows the offset
  // still points behind the header, at 212, while the other two stay 0.
  for (std::size_t i = 0; i < 8; ++i) put(expected, 112 + 12 * i, 212, 4);
  put(expected, 208, CRC32::checksumRaw(expected.data(), 208), 4);
  EXPECT_EQ(bytes, expected);
  const auto header = ArchiveBlock::Header::parse(bytes, 212, 0);
  EXPECT_EQ(header.rows, 0);
  EXPECT_TRUE(ArchiveBlock::rows(bytes, 0).empty());
  EXPECT_EQ(ArchiveBlock::subBlock(3, bytes, header).base, 3 * 8192);
}

TEST(ArchiveBlockTest, SubBlockTableLaysOutEmptySubBlocksWhereTheNextStarts) {
  // Offsets 0 and 65535 of block 1, its first and last number: 65535 >> 13 is 7, so sub-blocks 1
  // to 6 stay empty.
  const std::vector rows = {rowAt(65536, 5), rowAt(131071, 6)};
  const Bytes bytes = ArchiveBlock::encode(1, rows, ColumnCodec::stored);
  const auto h = ArchiveBlock::Header::parse(bytes, static_cast<std::int64_t>(bytes.size()), 1);
  EXPECT_EQ(h.subs[0].offset, 212);
  EXPECT_EQ(h.subs[0].rows, 1);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(h.subs[static_cast<std::size_t>(i)].length, 0);
    EXPECT_EQ(h.subs[static_cast<std::size_t>(i)].offset, h.subs[7].offset);
  }
  EXPECT_EQ(h.subs[7].offset, 212 + h.subs[0].length);
  EXPECT_EQ(h.subs[7].offset + h.subs[7].length, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(h.counts.values[0], 2u);
  EXPECT_EQ(ArchiveBlock::rows(bytes, 1), rows);
}

// The median is the upper one of an even count: 10, 20, 30, 40 gives 30, the element at index 4 /
// 2. Rows with unknownDate count in none of the four values, and a block without dated rows has 0
// in all of them.
TEST(ArchiveBlockTest, DateRangeAndMedianOfDatedRows) {
  const struct {
    std::vector<ArchiveRow> rows;
    std::int64_t min, median, max, dated;
  } cases[] = {
      {{rowAt(1, 30), rowAt(2, 10), rowAt(3, 20), rowAt(4, 40)}, 10, 30, 40, 4},
      {{rowAt(1, 77)}, 77, 77, 77, 1},
      {{rowAt(1, 5), rowAt(2, 999, ArchiveFlags::unknownDate), rowAt(3, 9)}, 5, 9, 9, 2},
      {{rowAt(1, 5, ArchiveFlags::unknownDate)}, 0, 0, 0, 0},
      {{rowAt(1, 5), rowAt(2, 5), rowAt(3, 1), rowAt(4, 9), rowAt(5, 5), rowAt(6, 2)}, 1, 5, 9, 6},
  };
  for (const auto& c : cases) {
    const Bytes bytes = ArchiveBlock::encode(0, c.rows, ColumnCodec::stored);
    const auto h = ArchiveBlock::Header::parse(bytes, static_cast<std::int64_t>(bytes.size()), 0);
    EXPECT_EQ(h.dateMin, c.min);
    EXPECT_EQ(h.dateMedian, c.median);
    EXPECT_EQ(h.dateMax, c.max);
    EXPECT_EQ(h.datedRows, c.dated);
  }
}

TEST(ArchiveBlockTest, RowsThatCannotBeStored) {
  // Block id 2^47 is the first one too large: times 65536 its first row number would be 2^63, one
  // more than an int64 holds.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { ArchiveBlock::encode(std::int64_t{1} << 47, {}, ColumnCodec::stored); }, "block id 140737488355328"},
      {[] { ArchiveBlock::encode(-1, {}, ColumnCodec::stored); }, "block id -1"},
      {[] { ArchiveBlock::encode(0, std::vector{rowAt(65536)}, ColumnCodec::stored); }, "rows outside block 0"},
      // Only the first and the last row are held against the block's numbers.
      {[] { ArchiveBlock::encode(0, std::vector{rowAt(0), rowAt(70000), rowAt(5)}, ColumnCodec::stored); },
       "rows out of order in block 0"},
      {[] { ArchiveBlock::encode(0, std::vector{rowAt(0), rowAt(9000), rowAt(5)}, ColumnCodec::stored); },
       "number 5 out of order or repeated"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(errorOf(f), ArchiveError::badRows(text));
}

// Plain rows from `first` on, one every `step` numbers: cheap to make, so that the tests
// stay fast under the sanitizers.
std::vector<ArchiveRow> plainRows(std::int64_t first, std::int64_t count, std::int64_t step = 1) {
  std::vector<ArchiveRow> rows;
  // Forty rows in a row share a post number while the part number goes round every twelve. With
  // first 100 and step 7, row 41 has number 387, "Post 1" and part5.
  for (std::int64_t i = 0; i < count; ++i) {
    ArchiveRow r = rowAt(first + i * step, 1'700'000'000 + i);
    r.subject = "Post " + std::to_string(i / 40) + " - \"file.part" + std::to_string(i % 12) + ".rar\" yEnc";
    r.from = "poster@example.invalid";
    r.messageID = "<p" + std::to_string(i) + "@example.invalid>";
    r.kind = 1;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Sub-blocks encoded side by side, in any order, make the same block as one after another,
// and the same error for rows that cannot be stored.
TEST(ArchiveBlockTest, SubBlocksEncodedSideBySideMakeTheSameBlock) {
  // One thread for each sub-block, the last started first. All are joined before returning,
  // because the caller needs the finished parts and a std::thread destroyed unjoined ends the
  // process. An exception leaving `body` on such a thread would end it too, so errors must be
  // carried back to the caller by encode itself.
  const ArchiveBlock::EachOf sideBySide = [](std::size_t count, const std::function<void(std::size_t)>& body) {
    std::vector<std::thread> threads;
    for (std::size_t i = count; i-- > 0;) threads.emplace_back(body, i);
    for (std::thread& t : threads) t.join();
  };
  // Rows in sub-blocks 0, 1, 2 and 7.
  std::vector<ArchiveRow> rows = plainRows(3 * 65536 + 100, 9000);
  // Appended behind the first run, whose numbers are all lower, so the rows stay in ascending
  // order as encode demands.
  for (ArchiveRow& r : plainRows(3 * 65536 + 7 * 8192 + 5, 30, 7)) rows.push_back(std::move(r));
  for (const ColumnCodec codec : {ColumnCodec::brotli, ColumnCodec::lz4}) {
    EXPECT_EQ(ArchiveBlock::encode(3, rows, codec, sideBySide), ArchiveBlock::encode(3, rows, codec));
  }
  // In the second case 9 and 3 lie in sub-block 0, 20000 and 17000 in sub-block 2. Sub-block 2 is
  // started earlier here, so the error given must not depend on which thread fails first.
  const std::pair<std::vector<ArchiveRow>, std::string> bad[] = {
      {{rowAt(0), rowAt(9000), rowAt(5)}, "number 5 out of order or repeated"},
      // Two sub-blocks fail: the first one's error is the one given.
      {{rowAt(9), rowAt(3), rowAt(20000), rowAt(17000)}, "number 3 out of order or repeated"},
      {{rowAt(0), rowAt(70000), rowAt(5)}, "rows out of order in block 0"},
  };
  for (const auto& [given, text] : bad) {
    EXPECT_EQ(errorOf([&] { ArchiveBlock::encode(0, given, ColumnCodec::stored, sideBySide); }),
              ArchiveError::badRows(text));
  }
}

// Rows given by sub-block make the same block as the same rows given whole.
TEST(ArchiveBlockTest, RowsGivenBySubBlockMakeTheSameBlock) {
  std::vector<ArchiveRow> rows = plainRows(3 * 65536 + 100, 9000);
  for (ArchiveRow& r : plainRows(3 * 65536 + 7 * 8192 + 5, 30, 7)) rows.push_back(std::move(r));
  ArchiveBlock::SubBlockSpans bySubBlock;
  const std::span<const ArchiveRow> all(rows);
  std::size_t at = 0;
  // The low 13 bits of a number are its place in the sub-block, the next 3 the sub-block: (3 *
  // 65536 + 57349) >> 13 is 31, and 31 & 7 is 7. A sub-block without rows gets an empty span.
  for (std::size_t k = 0; k < bySubBlock.size(); ++k) {
    const std::size_t start = at;
    while (at < rows.size() && (rows[at].number >> 13 & 7) == static_cast<std::int64_t>(k)) ++at;
    bySubBlock[k] = all.subspan(start, at - start);
  }
  // A row out of order would stop the loop above for good, and the spans would then lack the rows
  // from there on.
  ASSERT_EQ(at, rows.size());
  EXPECT_EQ(ArchiveBlock::encodeSubBlocks(3, bySubBlock, ColumnCodec::brotli), ArchiveBlock::encode(3, rows, ColumnCodec::brotli));
  EXPECT_EQ(ArchiveBlock::rows(ArchiveBlock::encodeSubBlocks(3, bySubBlock, ColumnCodec::lz4), 3), rows);
  // With the word filters of some sub-blocks given (others built there): the same block.
  std::array<TokenFilter, ArchiveBlock::subBlocks> built;
  // The braces make all the pointers null, which stands for a filter not given. The filters are
  // pointed to, not held, so `built` has to outlive the call.
  ArchiveBlock::SubBlockFilters filters{};
  for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    built[k] = ArchiveSubBlock::tokenFilter(bySubBlock[k]);
    filters[k] = &built[k];
  }
  EXPECT_EQ(ArchiveBlock::encodeSubBlocks(3, bySubBlock, ColumnCodec::brotli, {}, filters),
            ArchiveBlock::encode(3, rows, ColumnCodec::brotli));
}

// One encoded block 6 that the header tests copy and damage. Its rows start at offset 7000, so the
// sub-blocks hold 1192, 8192 and 1616 of the 11000 rows.
class BlockHeaderTest : public ::testing::Test {
 protected:
  // Rows in sub-blocks 0 to 2, sub-block 1 full.
  std::vector<ArchiveRow> rows = plainRows(65536 * 6 + 7000, 11000);
  // Members are initialized in the order they are declared: `rows` must stay before `bytes`, and
  // `bytes` before `length`.
  Bytes bytes = ArchiveBlock::encode(6, rows, ColumnCodec::brotli);
  std::int64_t length = static_cast<std::int64_t>(bytes.size());
};

// Pins the order of the checks: the four magic bytes come first, then the checksum. A changed
// format byte at 4 is therefore reported as a checksum error, not as a newer format.
TEST_F(BlockHeaderTest, EveryHeaderByteIsGuarded) {
  for (std::size_t at = 0; at < 212; ++at) {
    Bytes copy = bytes;
    copy[at] ^= 0x10;
    const auto e = errorOf([&] { ArchiveBlock::Header::parse(copy, length, 6); });
    const std::string expected = at < 4 ? "block 6 header: not a block" : "block 6 header: checksum";
    EXPECT_EQ(e, ArchiveError::damaged(expected)) << at;
  }
}

TEST_F(BlockHeaderTest, HeaderChecks) {
  EXPECT_EQ(errorOf([&] { ArchiveBlock::Header::parse(ByteView(bytes).first(211), length, 6); }),
            ArchiveError::damaged("block 6 header: cut short"));
  EXPECT_EQ(errorOf([&] { ArchiveBlock::Header::parse(bytes, length, 5); }),
            ArchiveError::damaged("block 5 header: holds block 6"));
  // Without an expected id the header's own id is taken. When the header is too short to hold one,
  // the error says "block ?".
  EXPECT_EQ(ArchiveBlock::Header::parse(bytes, length, std::nullopt).id, 6);
  EXPECT_EQ(errorOf([&] { ArchiveBlock::Header::parse(ByteView(bytes).first(100), length, std::nullopt); }),
            ArchiveError::damaged("block ? header: cut short"));

  Bytes newer = bytes;
  newer[4] = 2;
  resign(newer);
  EXPECT_EQ(errorOf([&] { ArchiveBlock::Header::parse(newer, length, 6); }), ArchiveError::newerFormat(2));

  // The header bytes are whole here; only the length given for the block is one byte short, so the
  // last sub-block ends beyond it.
  EXPECT_EQ(errorOf([&] { ArchiveBlock::Header::parse(bytes, length - 1, 6); }),
            ArchiveError::damaged("block 6 header: sub-block outside the block"));
  Bytes tooMany = bytes;
  // 120 is the row count in entry 0 (112 + 8); 8193 is one more than a sub-block has numbers.
  put(tooMany, 120, 8193, 4);
  resign(tooMany);
  EXPECT_EQ(errorOf([&] { ArchiveBlock::Header::parse(tooMany, length, 6); }),
            ArchiveError::damaged("block 6 header: sub-block outside the block"));
  Bytes disagree = bytes;
  put(disagree, 16, le(bytes, 16, 4) + 1, 4);
  resign(disagree);
  EXPECT_EQ(errorOf([&] { ArchiveBlock::Header::parse(disagree, length, 6); }),
            ArchiveError::damaged("block 6 header: counts disagree"));
}

TEST_F(BlockHeaderTest, ASubBlockWithAnotherRowCountThanItsEntry) {
  Bytes copy = bytes;
  // Move one row from entry 1 (full) to entry 2 (rows and cell 0 stay equal).
  put(copy, 132, le(bytes, 132, 4) - 1, 4);
  put(copy, 144, le(bytes, 144, 4) + 1, 4);
  resign(copy);
  EXPECT_EQ(errorOf([&] { ArchiveBlock::rows(copy, 6); }), ArchiveError::damaged("block 6 sub-block 1: row count"));
}

TEST(ArchiveBlockDamageTest, AFlippedByteAnywhereIsFoundAsDamage) {
  // A small block over two sub-blocks with realistic rows; about 200 places spread over it
  // (header, frames, column tables, every column), each must fail as damage, none decode.
  const auto rows = test::syntheticRows(test::busyStream(), 65536 * 6 + 8000, 600);
  const Bytes bytes = ArchiveBlock::encode(6, rows, ColumnCodec::brotli);
  // The + 1 keeps the step above zero for a short block and the places at 200 or fewer: 30000
  // bytes give a step of 151 and 199 places.
  for (std::size_t at = 0; at < bytes.size(); at += bytes.size() / 200 + 1) {
    Bytes copy = bytes;
    copy[at] ^= 0x04;
    // The header is not signed again, so a flip there must be caught as well. Only the kind is
    // compared, since the sentence depends on the place hit.
    const auto e = errorOf([&] { ArchiveBlock::rows(copy, 6); });
    EXPECT_EQ(e.kind(), ArchiveError::Kind::damaged) << at << " " << e.what();
  }
}

TEST(ArchiveBlockRoundTripTest, SyntheticRowsAcrossCodecs) {
  const auto stream = test::busyStream();
  const auto rows = test::syntheticRows(stream, 65536 * 2 + 7000, 2500);
  for (const auto codec : {ColumnCodec::stored, ColumnCodec::zlib, ColumnCodec::lzma, ColumnCodec::brotli,
                           ColumnCodec::lz4}) {
    const Bytes bytes = ArchiveBlock::encode(2, rows, codec);
    // Compares the rows read back and not the bytes, so the exact output of a compression library
    // is not pinned.
    EXPECT_EQ(ArchiveBlock::rows(bytes, 2), rows) << ColumnCodecs::name(codec);
  }
}

}  // namespace
}  // namespace plimsa
