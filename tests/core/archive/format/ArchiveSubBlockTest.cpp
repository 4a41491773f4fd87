/*
 * Rows from rowAt, syntheticRows or mixedSubjectRows are encoded into sub-block bytes, and those
 * bytes are decoded, repacked or damaged and compared with exact bytes, rows or errors. A
 * sub-block is a four-byte header length, a four-byte header checksum, the header with its counts
 * and column table, and then the column bytes back to back. The helpers u32At, columnTable and
 * packedAsBefore read or write that frame by hand, so the format is checked against something
 * other than its own encoder. The tests can run in any order, but the working memory kept for
 * packing is shared across the process, so the test that counts it first gives it back.
 */
#include "core/archive/format/ArchiveSubBlock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "core/base/CRC32.h"
#include "core/base/IdleMemory.h"
#include "support/BuildPaths.h"
#include "support/SyntheticRows.h"
#include "ArchiveFormatKit.h"

namespace plimsa {
namespace {

using test::rowAt;
using test::errorOf;

// Reads four bytes, lowest first: 86 00 00 00 gives 134. The bytes are widened before shifting so
// that a high byte moved by 24 stays unsigned. The caller must make sure that at + 3 is inside the
// buffer.
std::uint32_t u32At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The raw bytes of one column of a sub-block encoded with `stored`.
Bytes columnOf(const Bytes& block, ArchiveColumn id) {
  // The true asks for the header checksum to be verified, so a block with an edited header must go
  // through fixHeaderChecksum first.
  const auto layout = ArchiveSubBlock::layout(block, "t", true);
  const auto* c = layout.column(id);
  // A column that is absent and one that is present with no bytes both give an empty result; a
  // test that must tell them apart asks the layout itself.
  if (c == nullptr) return {};
  return Bytes(block.begin() + static_cast<std::ptrdiff_t>(c->offset),
               block.begin() + static_cast<std::ptrdiff_t>(c->offset + c->length));
}

// The size is 8 bytes of frame and a header of 134: 21 one-byte fields, one byte for the number of
// columns, and 14 table entries of 8 bytes, so 8 + 22 + 112 = 142. A change to any of these sizes
// changes the stored format.
TEST(ArchiveSubBlockTest, TheEmptySubBlockIs142Bytes) {
  const Bytes bytes = ArchiveSubBlock::encode({}, 0, ColumnCodec::stored);
  ASSERT_EQ(bytes.size(), 142u);
  EXPECT_EQ(u32At(bytes, 0), 134u);
  const Bytes header(bytes.begin() + 8, bytes.end());
  EXPECT_EQ(u32At(bytes, 4), CRC32::checksumBytes(header));
  // A zero varint takes one byte, so the 21 fields in front of the column count fill indexes 0 to
  // 20 and the count lands at index 21.
  Bytes expected(22, 0);  // rows, date base, min, max, dated rows, 16 counts ...
  expected[21] = 14;      // ... and 14 columns
  for (std::uint8_t id = 1; id <= 14; ++id) {
    // An entry is the id, the codec byte, the raw length, the stored length and four checksum
    // bytes. They are zero after the id because the column is empty and the CRC32 of no bytes is
    // 0.
    for (const std::uint8_t b : {id, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                                 std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}}) {
      expected.push_back(b);
    }
  }
  EXPECT_EQ(header, expected);
  // The bytes were encoded for base 0 and are decoded for another one: the base is not in the
  // bytes but comes from the caller, who has to remember it.
  const SubBlock block = ArchiveSubBlock::decode(bytes, 8192 * 5, "t");
  EXPECT_EQ(block.count(), 0u);
  EXPECT_EQ(block.base, 8192 * 5);
}

TEST(ArchiveSubBlockTest, PackingKeepsItsWorkingMemoryUntilItIsGivenBackAndPacksTheSameBytesAfter) {
  std::vector<ArchiveRow> rows;
  // Steps of 3 leave a gap after each number, so 1000 rows make a present column with real content
  // instead of a single run.
  for (std::int64_t n = 0; n < 3000; n += 3) rows.push_back(rowAt(n));
  const Bytes first = ArchiveSubBlock::encode(rows, 0, ColumnCodecs::standard);
  // At least one, not exactly one, because tests run earlier in the same process may have left
  // kits of their own.
  EXPECT_GE(ArchiveSubBlock::keptPackKits(), 1u) << "kept for the next sub-block";
  IdleMemory::giveBack();
  EXPECT_EQ(ArchiveSubBlock::keptPackKits(), 0u);
  EXPECT_EQ(ArchiveSubBlock::encode(rows, 0, ColumnCodecs::standard), first);
  // Building and packing are separate steps here, so that the memory can be given back between
  // them. The columns belong to the caller and must come through that unharmed, and the pack that
  // follows has to start without a kept kit.
  ArchiveSubBlock::Columns columns;
  ArchiveSubBlock::build(columns, rows, 0);
  IdleMemory::giveBack();
  EXPECT_EQ(ArchiveSubBlock::pack(columns, ColumnCodecs::standard), first);
  // Exactly one this time, since giveBack brought the count to zero just before the single pack.
  EXPECT_EQ(ArchiveSubBlock::keptPackKits(), 1u);
}

TEST(ArchiveSubBlockTest, PresentColumnAlternatesGapsAndRuns) {
  std::vector<ArchiveRow> rows;
  for (const std::int64_t n : {0, 1, 2, 5, 8191}) rows.push_back(rowAt(n));
  const Bytes bytes = ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored);
  // The list starts with a gap: skip 0, take 3 (0, 1, 2), skip 2 (3, 4), take 1 (5), skip 8185 (6
  // to 8190), take 1 (8191). 8185 is 63 * 128 + 121, so its varint is 121 with the high bit set,
  // F9, and then 63, 3F.
  EXPECT_EQ(columnOf(bytes, ArchiveColumn::present), (Bytes{0, 3, 2, 1, 0xF9, 0x3F, 1}));  // 8185 = F9 3F
  EXPECT_EQ(ArchiveSubBlock::decode(bytes, 0, "t").numbers, (std::vector<std::int64_t>{0, 1, 2, 5, 8191}));
}

TEST(ArchiveSubBlockTest, RowsThatCannotBeStored) {
  // A base must be a multiple of 8192 and not negative: 24577 is one past a multiple, and -8192 is
  // a multiple but still refused. Sub-block 8192 takes the numbers 8192 to 16383, so 16384 is the
  // first one outside. A number below the base, such as 8191, is reported as out of order and not
  // as outside.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { ArchiveSubBlock::encode({}, 24577, ColumnCodec::stored); }, "sub-block base 24577 not aligned"},
      {[] { ArchiveSubBlock::encode({}, -8192, ColumnCodec::stored); }, "sub-block base -8192 not aligned"},
      {[] { ArchiveSubBlock::encode(std::vector{rowAt(8192), rowAt(8192)}, 8192, ColumnCodec::stored); },
       "number 8192 out of order or repeated"},
      {[] { ArchiveSubBlock::encode(std::vector{rowAt(16384)}, 8192, ColumnCodec::stored); },
       "number 16384 outside sub-block 8192"},
      {[] { ArchiveSubBlock::encode(std::vector{rowAt(8191)}, 8192, ColumnCodec::stored); },
       "number 8191 out of order or repeated"},
  };
  // Whole errors are compared, so both the kind and the exact text count as part of the interface.
  for (const auto& [f, text] : cases) EXPECT_EQ(errorOf(f), ArchiveError::badRows(text));
}

TEST(ArchiveSubBlockTest, ReferencesColumnOnlyWhenARowHasReferences) {
  std::vector<ArchiveRow> rows;
  for (std::int64_t n = 0; n < 8; ++n) rows.push_back(rowAt(n));
  // The column is missing from the table altogether, not merely empty, which is why the layout is
  // asked here and not columnOf.
  EXPECT_EQ(ArchiveSubBlock::layout(ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored), "t", true)
                .column(ArchiveColumn::references),
            nullptr);
  rows[5].references = "<r@x>";
  const Bytes bytes = ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored);
  // The first 5 stands for the row and the second for the length of the text, which happens to be
  // five bytes as well; the text follows without a terminator.
  EXPECT_EQ(columnOf(bytes, ArchiveColumn::references), (Bytes{5, 5, '<', 'r', '@', 'x', '>'}));
  const SubBlock block = ArchiveSubBlock::decode(bytes, 0, "t");
  EXPECT_EQ(block.references, (std::map<std::size_t, std::string>{{5, "<r@x>"}}));
  EXPECT_EQ(block.row(5).references, "<r@x>");
}

TEST(ArchiveSubBlockTest, SyntheticRowsRoundTripWithEveryCodec) {
  const auto stream = test::busyStream();
  auto rows = test::syntheticRows(stream, 8192 * 3 + 10, 3000);
  // The flag and the zero date go together: such a row is left out of datedRows, which is why the
  // count below is one short of the number of rows.
  rows[7].flags.insert(ArchiveFlags::unknownDate);
  rows[7].date = 0;
  // 4000000000 is above 2147483647, so it comes back wrong if a crosspost number passes through a
  // signed 32-bit value on the way.
  rows[8].crossposts = {1, 2, 4000000000u};
  rows[9].references = "<a@b> <c@d>";
  // An id without an @ has no domain to split off, and must still come back exactly as it was.
  rows[10].messageID = "<no-domain>";
  // Encoding with lzfse has to give a readable block too, although decoding refuses a column
  // marked with that codec (see ANewerCodecByteAndLzfse). The encoder therefore may not mark
  // columns with it where it is unavailable.
  for (const auto codec : {ColumnCodec::stored, ColumnCodec::zlib, ColumnCodec::lzma, ColumnCodec::brotli,
                           ColumnCodec::lz4, ColumnCodec::lzfse, ColumnCodec::zstd}) {
    const Bytes bytes = ArchiveSubBlock::encode(rows, 8192 * 3, codec);
    const SubBlock block = ArchiveSubBlock::decode(bytes, 8192 * 3, "t");
    EXPECT_EQ(block.rows(), rows) << ColumnCodecs::name(codec);
    EXPECT_EQ(block.datedRows, rows.size() - 1);
    EXPECT_EQ(block.counts.count(ArchiveFlags::archive), rows.size());
    // The filter answers only that a word may be there, so the check is made with words that are
    // known to be in the rows and never with absent ones.
    EXPECT_TRUE(block.tokens.mayContain(std::string_view("Big post big rar Poster")));
  }
}

TEST(ArchiveSubBlockTest, ColumnsThatDoNotShrinkAreStoredAsTheyAre) {
  // Brotli is asked for, but output longer than its input is never worth storing, so these tiny
  // columns must stay at their raw size.
  const Bytes bytes = ArchiveSubBlock::encode(std::vector{rowAt(3)}, 0, ColumnCodec::brotli);
  for (const auto& c : ArchiveSubBlock::layout(bytes, "t", true).columns) {
    // The limit of 2 comes from the present column: number 3 is written as skip 3, take 1, two
    // one-byte varints.
    EXPECT_LE(c.length, 2u) << int(c.id);  // one varint or nothing for a single empty row
  }
  EXPECT_EQ(ArchiveSubBlock::decode(bytes, 0, "t").rows(), std::vector{rowAt(3)});
}

TEST(ArchiveSubBlockTest, DecodingSomeColumnsLeavesTheOthersEmpty) {
  const auto stream = test::busyStream();
  auto rows = test::syntheticRows(stream, 8192 * 5 + 3, 2000);
  // Gives the crossposts column something to hold, so that its comparison below does not rest on
  // the synthetic rows having any.
  rows[4].crossposts = {7, 9};
  const Bytes bytes = ArchiveSubBlock::encode(rows, 8192 * 5, ColumnCodec::brotli);
  const SubBlock whole = ArchiveSubBlock::decode(bytes, 8192 * 5, "t");
  using C = ArchiveColumn;
  // The sets grow from the numbers alone to what a listing of rows needs, and the last one takes
  // columns that the others leave out.
  const std::vector<ArchiveColumns> cases = {
      {C::present},
      {C::present, C::tokens},
      {C::present, C::kind, C::setRef, C::flags, C::subject},
      {C::present, C::kind, C::setRef, C::flags, C::part, C::setPart, C::date, C::bytes, C::from},
      {C::present, C::lines, C::crossposts},
  };
  for (const ArchiveColumns& only : cases) {
    // decodeColumns leaves a column that was not asked for with no entries at all, whereas decode
    // fills it with one default per row. Code that takes the result of decodeColumns must not
    // index such a column.
    const SubBlock some = ArchiveSubBlock::decodeColumns(bytes, 8192 * 5, "t", only);
    // Numbers always; each column as the whole decode has it when asked for, else nothing.
    EXPECT_EQ(some.numbers, whole.numbers);
    const auto check = [&](ArchiveColumn c, const auto& got, const auto& all) {
      if (only.contains(c)) {
        EXPECT_EQ(got, all) << archiveColumnName(c);
      } else {
        EXPECT_TRUE(got.empty()) << archiveColumnName(c);
      }
    };
    check(C::date, some.dates, whole.dates);
    check(C::bytes, some.bytes, whole.bytes);
    check(C::lines, some.lines, whole.lines);
    check(C::setRef, some.setRefs, whole.setRefs);
    check(C::kind, some.kinds, whole.kinds);
    check(C::flags, some.flags, whole.flags);
    // For the text columns the ranges are compared, which shows the number of rows and where their
    // texts lie; the text itself is sampled below at the last row.
    check(C::subject, some.subjects.ranges, whole.subjects.ranges);
    check(C::from, some.froms.ranges, whole.froms.ranges);
    check(C::crossposts, some.crossposts.ends, whole.crossposts.ends);
    // The condition is needed because an unrequested column has no entry 1999 to read. Row 1999 is
    // the last of 2000, so a slip anywhere earlier in the column would move it.
    if (only.contains(C::subject)) EXPECT_EQ(some.subjects[1999], whole.subjects[1999]);
    if (only.contains(C::part)) EXPECT_EQ(some.partTotal(1999), whole.partTotal(1999));
    if (only.contains(C::setPart)) EXPECT_EQ(some.setTotal(1999), whole.setTotal(1999));
    EXPECT_EQ(some.tokens.empty(), !only.contains(C::tokens));
    // The plain decode of the same columns still fills the others with their defaults.
    const SubBlock filled = ArchiveSubBlock::decode(bytes, 8192 * 5, "t", only);
    EXPECT_EQ(filled.kinds.size(), rows.size());
    EXPECT_EQ(filled.froms.ranges.size(), rows.size());
  }
}

TEST(ArchiveSubBlockTest, DecodingIntoOneSubBlockAfterAnotherGivesWhatAFreshDecodeGives) {
  const auto stream = test::busyStream();
  // Sub-blocks of different sizes in turn, so that kept buffers both shrink and grow, with
  // every codec, one with references and crossposts.
  struct Case {
    std::int64_t base;
    std::size_t rows;
    ColumnCodec codec;
  };
  // The row counts go 3000, 40, 5000, 1 and on, so a buffer left too long by one block or too
  // short for the next would show up in the comparison.
  const std::vector<Case> cases = {{8192 * 2, 3000, ColumnCodec::brotli}, {8192 * 3, 40, ColumnCodec::brotli},
                                   {8192 * 4, 5000, ColumnCodec::lz4},    {8192 * 5, 1, ColumnCodec::zlib},
                                   {8192 * 6, 2000, ColumnCodec::lzma},   {8192 * 7, 4000, ColumnCodec::stored},
                                   {8192 * 8, 3500, ColumnCodec::brotli}};
  using C = ArchiveColumn;
  const ArchiveColumns probe{C::present, C::tokens};
  // The present column is left out on purpose: the second decode has to take the numbers that the
  // probe has just put into the same sub-block.
  const ArchiveColumns rest{C::kind, C::setRef, C::flags, C::subject, C::crossposts, C::references};
  ArchiveColumns both = probe;
  // A fresh decode does the work in one go, so it needs the union of the two sets to be comparable
  // with the two-step result.
  for (const C c : {C::kind, C::setRef, C::flags, C::subject, C::crossposts, C::references}) both.insert(c);
  ArchiveSubBlock::Scratch scratch;
  SubBlock into;
  for (const Case& c : cases) {
    auto rows = test::syntheticRows(stream, c.base + 1, static_cast<std::int64_t>(c.rows));
    rows.front().crossposts = {7, 9};
    // Row 10 exists only with 11 rows or more. The one-row block therefore has no references and
    // comes right after a block that has them, so old references must be cleared and not carried
    // over.
    if (c.rows > 10) rows[10].references = "<a@b>";
    const Bytes bytes = ArchiveSubBlock::encode(rows, c.base, c.codec);
    ArchiveSubBlock::decodeColumnsInto(into, bytes, c.base, "t", probe, scratch);
    ArchiveSubBlock::decodeColumnsInto(into, bytes, c.base, "t", rest, scratch);
    // Whole sub-blocks are compared, so anything left over from the block before makes this fail,
    // even in a column that the new block does not use.
    EXPECT_EQ(into, ArchiveSubBlock::decodeColumns(bytes, c.base, "t", both)) << c.rows;
    EXPECT_EQ(into.subjects[c.rows - 1], rows.back().subject);
  }
  // Above zero shows that the scratch really holds on to memory between decodes; the upper limit
  // shows that a large block cannot make it hold an unbounded amount.
  EXPECT_GT(scratch.codec.kept(), 0u);
  EXPECT_LE(scratch.codec.kept(), ColumnScratch::keptLimit);
}

TEST(ArchiveSubBlockTest, DecodingIntoLeavesColumnsNotAskedForAndChecksTheNumbersKept) {
  const auto stream = test::busyStream();
  const auto rows = test::syntheticRows(stream, 8192 + 1, 300);
  const Bytes bytes = ArchiveSubBlock::encode(rows, 8192, ColumnCodec::brotli);
  ArchiveSubBlock::Scratch scratch;
  SubBlock into;
  // Three values for a block of 300 rows cannot come from a decode, so finding them again proves
  // that the lines column was not touched.
  into.lines = {1, 2, 3};
  ArchiveSubBlock::decodeColumnsInto(into, bytes, 8192, "t", {ArchiveColumn::present, ArchiveColumn::date}, scratch);
  EXPECT_EQ(into.lines, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(into.dates.size(), rows.size());
  EXPECT_TRUE(into.kinds.empty());

  // Without the present column the numbers already there must be this sub-block's.
  const auto fewer = test::syntheticRows(stream, 8192 + 1, 200);
  const Bytes other = ArchiveSubBlock::encode(fewer, 8192, ColumnCodec::brotli);
  // Only the kind column is asked for, so nothing replaces the 300 numbers. Going on would pair
  // the kinds of one block with the numbers of another, and so the mismatch is reported as damage.
  const auto error = errorOf([&] { ArchiveSubBlock::decodeColumnsInto(into, other, 8192, "t", {ArchiveColumn::kind}, scratch); });
  EXPECT_EQ(error.kind(), ArchiveError::Kind::damaged);
}

// Gives each test a fresh block of 500 rows to damage. The members are initialised in the order
// they are declared, and bytes is made from rows and layout from bytes, so they must not be
// reordered.
class DamagedSubBlockTest : public ::testing::Test {
 protected:
  std::vector<ArchiveRow> rows = test::syntheticRows(test::busyStream(), 1, 500);
  Bytes bytes = ArchiveSubBlock::encode(rows, 0, ColumnCodec::lz4);
  ArchiveSubBlock::Layout layout = ArchiveSubBlock::layout(bytes, "t", true);

  // The column must be in the layout, since the result of the lookup is used without a test for
  // null.
  std::size_t offsetOf(ArchiveColumn id) { return layout.column(id)->offset; }
  // Makes an edited header pass its checksum, so that a test reaches the check behind it instead
  // of stopping at the header checksum. It reads the header length from the first four bytes, so
  // that length must be final before the call.
  void fixHeaderChecksum(Bytes& b) {
    const std::uint32_t h = u32At(b, 0);
    const std::uint32_t crc = CRC32::checksumRaw(b.data() + 8, h);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
};

TEST_F(DamagedSubBlockTest, AChangedColumnByteFailsThatColumnsChecksumOnly) {
  Bytes copy = bytes;
  // One flipped bit inside the column's bytes. The header is untouched, so its own checksum still
  // holds and only the subject's can notice.
  copy[offsetOf(ArchiveColumn::subject) + 3] ^= 0x01;
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(copy, 0, "block 12 sub-block 3"); }),
            ArchiveError::damaged("block 12 sub-block 3 subject: checksum"));
  // A column's checksum is looked at only when that column is asked for, so the numbers can still
  // be read from a block with damaged subjects. The subjects then hold their default, an empty
  // string for each row.
  const SubBlock numbersOnly = ArchiveSubBlock::decode(copy, 0, "t", ArchiveColumns{ArchiveColumn::present});
  EXPECT_EQ(numbersOnly.count(), rows.size());
  EXPECT_EQ(numbersOnly.subjects[0], "");
}

TEST_F(DamagedSubBlockTest, HeaderChecksumAndFrame) {
  Bytes copy = bytes;
  // Bytes 4 to 7 hold the checksum, so the header itself is intact here. That is why the layout
  // call with false below can still read it.
  copy[5] ^= 0x40;  // the header's checksum
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(copy, 0, "w"); }), ArchiveError::damaged("w: header checksum"));
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::layout(copy, "w", true); }), ArchiveError::damaged("w: header checksum"));
  EXPECT_NO_THROW(ArchiveSubBlock::layout(copy, "w", false));
  Bytes longer = bytes;
  // The stored lengths in the table must account for the whole buffer: one byte more is refused
  // just as one byte less is.
  longer.push_back(0);
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(longer, 0, "w"); }),
            ArchiveError::damaged("w: bytes after the last column"));
  Bytes shorter(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(shorter, 0, "w"); }), ArchiveError::damaged("w: cut short"));
  // Five bytes do not even hold the 8-byte frame, so the length must be checked before the frame
  // is read.
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(Bytes(bytes.begin(), bytes.begin() + 5), 0, "w"); }),
            ArchiveError::damaged("w: cut short"));
}

TEST_F(DamagedSubBlockTest, ANewerCodecByteAndLzfse) {
  // Re-encode with a column table whose codec bytes are easy to find: an all-stored block.
  Bytes plain = ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored);
  const auto plainLayout = ArchiveSubBlock::layout(plain, "t", true);
  // The entry of the kind column: id 10, codec 0, raw length n, stored length n.
  Bytes entry{10, 0};
  // Kinds take one byte per row, so raw and stored length are both 500, or F4 03 as a varint. The
  // pattern searched for is 0A 00 F4 03 F4 03.
  Varint::append(rows.size(), entry);
  Varint::append(rows.size(), entry);
  // The search begins after the 8 bytes of frame and stays in the header, so the same bytes inside
  // a column cannot be taken for the entry.
  const auto at = std::search(plain.begin() + 8, plain.begin() + static_cast<std::ptrdiff_t>(plainLayout.headerBytes),
                              entry.begin(), entry.end());
  // Must stop the test: without a match codecAt would point at some other byte, and the errors
  // below would mean nothing.
  ASSERT_NE(at, plain.begin() + static_cast<std::ptrdiff_t>(plainLayout.headerBytes));
  // One past the id, which is the codec byte of the entry.
  const std::size_t codecAt = static_cast<std::size_t>(at - plain.begin()) + 1;
  Bytes newer = plain;
  // An unknown codec value counts as a newer format and not as damage, and the error carries the
  // value. The checksum is mended first, since otherwise it would be reported instead.
  newer[codecAt] = 8;
  fixHeaderChecksum(newer);
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(newer, 0, "w"); }), ArchiveError::newerFormat(8));
  Bytes lzfse = plain;
  // This value is known but cannot be unpacked here, which is a different error from an unknown
  // one.
  lzfse[codecAt] = 2;
  fixHeaderChecksum(lzfse);
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(lzfse, 0, "w"); }), ArchiveError::codecUnavailable(2));
  // Not asking for the column leaves its codec alone.
  EXPECT_NO_THROW(ArchiveSubBlock::decode(lzfse, 0, "w", ArchiveColumns{ArchiveColumn::present}));
}

// The count is checked before anything after it is read: this header ends right after the count,
// so a later check would report a block cut short instead.
TEST_F(DamagedSubBlockTest, ARowCountAboveTheSpan) {
  // A header whose row count varint reads 8193.
  Bytes header;
  // 8193 is 64 * 128 + 1, so the whole header is the two bytes 81 40.
  Varint::append(8193, header);
  Bytes forged(8, 0);
  forged.insert(forged.end(), header.begin(), header.end());
  // The length has to be in place before the checksum is made, because fixHeaderChecksum reads
  // from it how many bytes to cover.
  for (int i = 0; i < 4; ++i) forged[i] = static_cast<std::uint8_t>(header.size() >> (8 * i));
  fixHeaderChecksum(forged);
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::decode(forged, 0, "w"); }), ArchiveError::damaged("w: count 8193 over 8192"));
}

TEST(ArchiveSubBlockTest, StoredSizesPerColumn) {
  const auto rows = test::syntheticRows(test::busyStream(), 1, 100);
  const Bytes bytes = ArchiveSubBlock::encode(rows, 0, ColumnCodec::brotli);
  const auto sizes = ArchiveSubBlock::storedSizes(bytes);
  // The sum must meet the block's size exactly, so the header's share has to include the 8 bytes
  // of length and checksum in front of it.
  std::size_t total = sizes.header;
  for (const auto& [id, size] : sizes.columns) total += size;
  EXPECT_EQ(total, bytes.size());
  EXPECT_EQ(sizes.columns.size(), 15u);  // 14 columns and the token filter
}

// The column table of a sub-block: each column's id, codec byte, raw and stored length.
struct TableEntry {
  std::uint8_t id = 0;
  std::uint8_t codec = 0;
  std::uint64_t raw = 0;
  std::uint64_t stored = 0;
};

// Reads the table without ArchiveSubBlock::layout and without checking any checksum, so the block
// must be well formed. If countsEnd is given, it receives the place where the column count begins,
// measured from the start of the header and not of the block.
std::vector<TableEntry> columnTable(const Bytes& block, std::size_t* countsEnd = nullptr) {
  const ByteView header(block.data() + 8, u32At(block, 0));
  std::size_t pos = 0;
  // The values are dropped; reading them is the only way past them, since a varint's length is
  // known only from its bytes.
  for (int i = 0; i < 21; ++i) Varint::read(header, pos);  // rows, four dates, dated rows, 16 counts
  if (countsEnd) *countsEnd = pos;
  // Parentheses are needed: the number read is the size of the vector, one entry for each column
  // that follows.
  std::vector<TableEntry> table(Varint::read(header, pos));
  for (auto& entry : table) {
    entry.id = header[pos++];
    entry.codec = header[pos++];
    entry.raw = Varint::read(header, pos);
    entry.stored = Varint::read(header, pos);
    // Steps over the entry's four-byte checksum, which is not a varint and has no field in
    // TableEntry.
    pos += 4;
  }
  return table;
}

// The counterpart of u32At, lowest byte first. The width is fixed, so the frame and the checksums
// keep their size whatever the value.
void appendU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A sub-block as the writer packed every one before the subject column had a codec of its
// own: each column that shrinks packed with `codec`, the word filter stored. Made from the
// all-stored encoding of the same rows, with its own column table and checksums.
Bytes packedAsBefore(const Bytes& allStored, ColumnCodec codec) {
  std::size_t countsEnd = 0;
  const auto table = columnTable(allStored, &countsEnd);
  // The counts and dates do not depend on how the columns are packed, so they are copied as they
  // stand; only the table after them is written anew.
  Bytes header(allStored.begin() + 8, allStored.begin() + 8 + static_cast<std::ptrdiff_t>(countsEnd));
  Varint::append(table.size(), header);
  Bytes body;
  // The columns begin right after the header and follow one another in table order, so adding up
  // the stored lengths is enough to find each one. In an all-stored block those bytes are also the
  // raw ones.
  std::size_t offset = 8 + u32At(allStored, 0);
  for (const auto& entry : table) {
    const ByteView raw(allStored.data() + offset, entry.stored);
    offset += entry.stored;
    const auto packed = entry.id == static_cast<std::uint8_t>(ArchiveColumn::tokens)
                            ? ColumnCompression::Compressed{ColumnCodec::stored, Bytes(raw.begin(), raw.end())}
                            : ColumnCompression::compress(raw, codec);
    header.push_back(entry.id);
    // The codec written is the one compress reports and not the one asked for, because a column
    // that does not shrink comes back stored.
    header.push_back(ColumnCodecs::rawValue(packed.codec));
    Varint::append(entry.raw, header);
    Varint::append(packed.bytes.size(), header);
    // The checksum covers the bytes as they are stored, after packing, so damage can be found
    // before anything is unpacked.
    appendU32(header, CRC32::checksumBytes(packed.bytes));
    body.insert(body.end(), packed.bytes.begin(), packed.bytes.end());
  }
  Bytes out;
  appendU32(out, static_cast<std::uint32_t>(header.size()));
  // The header's checksum also covers the table with the column checksums in it, so it can be made
  // only once the last entry has been added.
  appendU32(out, CRC32::checksumBytes(header));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::uint8_t codecOfColumn(const Bytes& block, ArchiveColumn id) {
  for (const auto& entry : columnTable(block)) {
    if (entry.id == static_cast<std::uint8_t>(id)) return entry.codec;
  }
  // Stands for a column that is not in the table. It differs from the codecs the tests compare
  // with, so a missing column fails the comparison.
  return 0xFF;
}

// Subjects of every kind a search tells apart: plain, accented, encoded, control bytes,
// bytes that are not UTF-8, and empty.
std::vector<ArchiveRow> mixedSubjectRows(std::int64_t base, std::size_t count) {
  static const char* const kSubjects[] = {"Beach sunset [1/8] - \"a.part01.rar\" yEnc (1/50)",
                                          "caf\xC3\xA9 BEACH", "=?UTF-8?Q?Caf=C3=A9?= sunset", "be\tach",
                                          "caf\xE9 sun-set", "", "\xC3\x85ngstr\xC3\xB6m =? ?="};
  auto rows = test::syntheticRows(test::busyStream(), base + 1, count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The index makes each subject different, so two rows that changed places cannot go unnoticed.
    // Row 7 takes the first text again but ends in 7, and row 5, whose text is empty, becomes a
    // space and a 5.
    rows[i].subject = std::string(kSubjects[i % std::size(kSubjects)]) + " " + std::to_string(i);
  }
  return rows;
}

// The standard codec packs every column with Zstandard, the word filter aside; other codecs
// pack every column alike.
TEST(ArchiveSubBlockTest, TheStandardCodecPacksEveryColumnWithZstandard) {
  const auto rows = mixedSubjectRows(8192 * 2, 3000);
  const Bytes standard = ArchiveSubBlock::encode(rows, 8192 * 2, ColumnCodecs::standard);
  // (The numbers of these rows, one run, take a few bytes that no codec shrinks.)
  for (const ArchiveColumn column : {ArchiveColumn::subject, ArchiveColumn::kind, ArchiveColumn::setRef,
                                     ArchiveColumn::flags, ArchiveColumn::from, ArchiveColumn::midLocal,
                                     ArchiveColumn::date}) {
    EXPECT_EQ(codecOfColumn(standard, column), ColumnCodecs::rawValue(ColumnCodec::zstd)) << int(column);
  }
  // The filter is kept out of the codec's hands, so it is stored even under the standard codec.
  EXPECT_EQ(codecOfColumn(standard, ArchiveColumn::tokens), ColumnCodecs::rawValue(ColumnCodec::stored));
  EXPECT_EQ(ArchiveSubBlock::decode(standard, 8192 * 2, "t").rows(), rows);
  for (const auto codec : {ColumnCodec::lz4, ColumnCodec::zlib}) {
    const Bytes bytes = ArchiveSubBlock::encode(rows, 8192 * 2, codec);
    EXPECT_EQ(codecOfColumn(bytes, ArchiveColumn::subject), ColumnCodecs::rawValue(codec));
  }
}

// The columns every search unpacks are packed at Zstandard's searched level, which gives
// them back faster, the others at its default: each stored column is exactly what its level
// makes of its raw bytes, and the subjects are smaller than the default level's.
TEST(ArchiveSubBlockTest, TheColumnsEverySearchReadsArePackedHarder) {
  constexpr std::int64_t base = 8192 * 3;
  const auto rows = test::syntheticRows(test::busyStream(), base + 1, 6000);
  const Bytes plain = ArchiveSubBlock::encode(rows, base, ColumnCodec::stored);
  const Bytes packed = ArchiveSubBlock::encode(rows, base, ColumnCodecs::standard);
  const auto rawLayout = ArchiveSubBlock::layout(plain, "t", true);
  const auto packedLayout = ArchiveSubBlock::layout(packed, "t", true);
  // Does the work of columnOf with a layout that is already parsed, and reports a missing column
  // as a failure. It uses EXPECT because ASSERT returns without a value, which a lambda returning
  // Bytes cannot do.
  const auto columnBytes = [](const Bytes& bytes, const ArchiveSubBlock::Layout& layout, ArchiveColumn id) {
    const auto* column = layout.column(id);
    EXPECT_NE(column, nullptr) << archiveColumnName(id);
    return column == nullptr ? Bytes()
                             : Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(column->offset),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(column->offset + column->length));
  };
  using Use = ColumnCompression::Use;
  const std::pair<ArchiveColumn, Use> cases[] = {
      {ArchiveColumn::subject, Use::searched},  {ArchiveColumn::present, Use::searched},
      {ArchiveColumn::kind, Use::searched},     {ArchiveColumn::setRef, Use::searched},
      {ArchiveColumn::flags, Use::searched},    {ArchiveColumn::from, Use::ordinary},
      {ArchiveColumn::midLocal, Use::ordinary}, {ArchiveColumn::date, Use::ordinary}};
  for (const auto& [id, use] : cases) {
    const Bytes raw = columnBytes(plain, rawLayout, id);
    // Packs the raw column again at the level expected for it and compares bytes, so a column
    // moved to the other level is noticed even though it would decode just as well. The two lists
    // of columns have to be changed together.
    EXPECT_EQ(columnBytes(packed, packedLayout, id),
              ColumnCompression::compress(raw, ColumnCodec::zstd, nullptr, use).bytes)
        << archiveColumnName(id);
  }
  const Bytes subjects = columnBytes(plain, rawLayout, ArchiveColumn::subject);
  // Strictly smaller: were the searched level the same as the default, the byte comparison above
  // would still pass, but this would not.
  EXPECT_LT(columnBytes(packed, packedLayout, ArchiveColumn::subject).size(),
            ColumnCompression::compress(subjects, ColumnCodec::zstd).bytes.size());
  EXPECT_EQ(ArchiveSubBlock::decode(packed, base, "t").rows(), rows);
}

// A sub-block an earlier build stored, Brotli in every column (kept as a seed of the
// sub-block fuzz target), reads as it did. packedAsBefore makes its column table again: the
// same columns, codecs and raw lengths, each Brotli stream now in a window that just holds
// its column (the earlier build used the largest for all) and so at most a byte apart.
TEST(ArchiveSubBlockTest, ASubBlockStoredByAnEarlierBuildReadsAsBefore) {
  std::ifstream file(test::sourceDir() + "/tests/fuzz/corpus/ArchiveSubBlock/rows-brotli", std::ios::binary);
  const Bytes earlier{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that cannot be opened reads as no bytes, so a wrong source directory stops the test
  // here with a clear cause.
  ASSERT_FALSE(earlier.empty());
  // Makes sure that the seed still is what the test is about; a file packed with another codec
  // would prove nothing about Brotli columns.
  ASSERT_EQ(codecOfColumn(earlier, ArchiveColumn::subject), ColumnCodecs::rawValue(ColumnCodec::brotli));
  constexpr std::int64_t base = 8192 * 7;
  const auto rows = ArchiveSubBlock::decode(earlier, base, "t").rows();
  ASSERT_FALSE(rows.empty());
  const Bytes again = packedAsBefore(ArchiveSubBlock::encode(rows, base, ColumnCodec::stored), ColumnCodec::brotli);
  const auto was = columnTable(earlier);
  const auto now = columnTable(again);
  ASSERT_EQ(now.size(), was.size());
  for (std::size_t i = 0; i < was.size(); ++i) {
    EXPECT_EQ(now[i].id, was[i].id) << i;
    EXPECT_EQ(now[i].codec, was[i].codec) << i;
    EXPECT_EQ(now[i].raw, was[i].raw) << i;
    // The lengths are unsigned, so 5 - 6 would wrap to a huge number; taking the smaller from the
    // larger gives the distance either way round.
    EXPECT_LE(std::max(now[i].stored, was[i].stored) - std::min(now[i].stored, was[i].stored), 1u) << i;
  }
  EXPECT_EQ(ArchiveSubBlock::decode(again, base, "t").rows(), rows);
  // The rows taken from the old bytes also have to survive being written in today's form, as
  // happens when a block is encoded again.
  EXPECT_EQ(ArchiveSubBlock::decode(ArchiveSubBlock::encode(rows, base, ColumnCodecs::standard), base, "t").rows(), rows);
}

// Sub-blocks written before, with Brotli in every column, read exactly as those written now:
// whole, column by column, and into a kept sub-block between new ones.
TEST(ArchiveSubBlockTest, SubBlocksPackedBeforeReadAsThoseWrittenNow) {
  const std::int64_t base = 8192 * 6;
  const auto rows = mixedSubjectRows(base, 2500);
  const Bytes before = packedAsBefore(ArchiveSubBlock::encode(rows, base, ColumnCodec::stored), ColumnCodec::brotli);
  ASSERT_EQ(codecOfColumn(before, ArchiveColumn::subject), ColumnCodecs::rawValue(ColumnCodec::brotli));
  const Bytes now = ArchiveSubBlock::encode(rows, base, ColumnCodecs::standard);
  EXPECT_EQ(ArchiveSubBlock::decode(before, base, "t").rows(), rows);
  const ArchiveColumns searched{ArchiveColumn::present, ArchiveColumn::subject, ArchiveColumn::kind,
                                ArchiveColumn::setRef, ArchiveColumn::flags};
  ArchiveSubBlock::Scratch scratch;
  SubBlock kept;
  // Alternating twice covers both changes, from Zstandard to Brotli and back, with the same
  // scratch and the same sub-block, so state left by one codec would disturb the other.
  for (const Bytes* bytes : {&now, &before, &now, &before}) {
    ArchiveSubBlock::decodeColumnsInto(kept, *bytes, base, "t", searched, scratch);
    const SubBlock fresh = ArchiveSubBlock::decodeColumns(now, base, "t", searched);
    // The text buffer is compared as well as the ranges, so both codecs must give the same bytes
    // laid out in the same way, not merely equal strings.
    EXPECT_EQ(kept.subjects.bytes, fresh.subjects.bytes);
    EXPECT_EQ(kept.subjects.ranges, fresh.subjects.ranges);
    EXPECT_EQ(kept.numbers, fresh.numbers);
    EXPECT_EQ(kept.flags, fresh.flags);
  }
}

// The filter holds every word of every subject and poster, however the posters' rows are
// interleaved or follow one another, whichever of them only a part counter tells apart, and
// wherever the next subject of a poster differs (the next file's name, a counter grown to a
// word, another post).
TEST(ArchiveSubBlockTest, TheWordFilterHoldsEveryWordOfTheRows) {
  std::vector<ArchiveRow> rows;
  std::int64_t number = 8192 * 4;
  // Part 14, for example, gives Ann the subject [01/13] - "AnnOther.part01.rar" yEnc (126/1080):
  // 14 divides by 7, the volume is 14 / 10, and the counter is 14 * 9. The counter first has three
  // digits, enough to be a word, at part 12 with 108.
  for (int part = 1; part <= 120; ++part) {
    for (const char* poster : {"Ann <ann@example.invalid>", "Bob <bob@example.invalid>"}) {
      ArchiveRow row = rowAt(++number);
      row.from = poster;
      const std::string file = std::string(poster).substr(0, 3) + (part % 7 == 0 ? "Other" : "Movie");
      const std::string volume = (part / 10 < 10 ? "0" : "") + std::to_string(part / 10);
      row.subject = "[" + volume + "/13] - \"" + file + ".part" + volume + ".rar\" yEnc (" + std::to_string(part * 9) +
                    "/1080)";
      // Replaces the whole subject, so a poster's next row shares nothing with the one before; at
      // part 77 this also wins over the name chosen for multiples of 7.
      if (part % 11 == 0) row.subject = "Notes " + std::to_string(part) + " of the trip";
      rows.push_back(std::move(row));
    }
    // Now and then one poster's rows follow one another.
    if (part % 4 == 0) {
      // The loop above ends with Bob, so this row puts two of his next to each other, with
      // subjects that have little in common.
      ArchiveRow row = rowAt(++number);
      row.from = "Bob <bob@example.invalid>";
      row.subject = "Bobs extra " + std::to_string(part) + " words";
      rows.push_back(std::move(row));
    }
  }
  // Gathers the words the slow way, from the full text of each row, so that a shortcut taken by
  // tokenFilter for similar subjects cannot hide a missing word.
  std::vector<std::uint64_t> words;
  for (const ArchiveRow& row : rows) {
    for (const std::string* text : {&row.subject, &row.from}) {
      TokenFilter::forEachToken(*text, [&](std::uint64_t h) { words.push_back(h); });
    }
  }
  // The same words come up in many rows; sorting brings equal hashes together, which unique needs
  // in order to leave each one once.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  // Comparing whole filters is stricter than asking mayContain for each word, which could answer
  // yes for a word that was never added.
  EXPECT_EQ(ArchiveSubBlock::tokenFilter(rows), TokenFilter::ofHashes(words));
}

// A filter built before (by staging the same rows) packs exactly what building it again
// packs, whatever else of the rows changed since: flags and message-ids are not words.
TEST(ArchiveSubBlockTest, AWordFilterGivenPacksTheSameBytesAsOneBuiltThere) {
  const auto stream = test::busyStream();
  const auto synthetic = test::syntheticRows(stream, 8192 * 4, 1500);
  // Rows whose texts hold no word long enough must give an empty filter, just as having no rows
  // does; only the first case has words.
  std::vector<ArchiveRow> wordless = {rowAt(8192 * 4 + 1, 5), rowAt(8192 * 4 + 2, 6)};
  wordless[0].subject = "a - b";  // words of fewer than three bytes count for nothing
  wordless[1].from = "x@y";
  const std::vector<std::vector<ArchiveRow>> cases = {synthetic, wordless, {}};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto& rows = cases[c];
    const TokenFilter filter = ArchiveSubBlock::tokenFilter(rows);
    EXPECT_EQ(filter.empty(), c != 0) << "case " << c;
    // The filter was made from the rows before this change. It may be used again because neither
    // flags nor message-ids go into it; a changed subject or poster would need a new one.
    auto changed = rows;
    for (auto& row : changed) {
      row.flags.insert(ArchiveFlags::complete);
      row.messageID.clear();
    }
    for (const auto codec : {ColumnCodec::stored, ColumnCodec::lz4, ColumnCodec::brotli}) {
      EXPECT_EQ(ArchiveSubBlock::encode(rows, 8192 * 4, codec, &filter), ArchiveSubBlock::encode(rows, 8192 * 4, codec))
          << "case " << c;
      EXPECT_EQ(ArchiveSubBlock::encode(changed, 8192 * 4, codec, &filter),
                ArchiveSubBlock::encode(changed, 8192 * 4, codec))
          << "case " << c;
    }
  }
  // Stored, the filter takes four bytes for each of its words and nothing else, with no count in
  // front.
  EXPECT_EQ(columnOf(ArchiveSubBlock::encode(synthetic, 8192 * 4, ColumnCodec::stored), ArchiveColumn::tokens).size(),
            4 * ArchiveSubBlock::tokenFilter(synthetic).words().size());
}

// Staging keeps the columns it built so that the seal packs them without building them
// again, after only flags changed and message-ids were cleared: brought up to date, they
// pack to exactly what encoding the changed rows gives.
TEST(ArchiveSubBlockTest, ColumnsBroughtUpToDatePackAsTheChangedRowsEncode) {
  const auto stream = test::busyStream();
  auto rows = test::syntheticRows(stream, 8192 * 5 + 3, 2000);
  rows[4].references = "<a@b>";
  const std::vector<std::pair<std::string, std::function<void(std::vector<ArchiveRow>&)>>> cases = {
      {"nothing", [](auto&) {}},
      {"complete marks", [](auto& r) {
         for (std::size_t i = 0; i < r.size(); i += 3) r[i].flags.insert(ArchiveFlags::complete);
       }},
      {"message-ids dropped", [](auto& r) {
         for (std::size_t i = 0; i < r.size() / 2; ++i) r[i].messageID.clear();
       }},
      {"the first dated row undated", [](auto& r) {
         r[0].flags.insert(ArchiveFlags::unknownDate);
         r[0].date = 0;
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // Made anew for each case, because refresh changes the columns in place and one case would
    // otherwise start from another's result.
    ArchiveSubBlock::Columns columns;
    ArchiveSubBlock::build(columns, rows, 8192 * 5);
    EXPECT_EQ(ArchiveSubBlock::pack(columns, ColumnCodec::lz4), ArchiveSubBlock::encode(rows, 8192 * 5, ColumnCodec::lz4));
    auto changed = rows;
    change(changed);
    ArchiveSubBlock::refresh(columns, changed);
    for (const auto codec : {ColumnCodec::stored, ColumnCodecs::standard}) {
      // The same columns are packed several times, here and before the refresh, so pack must leave
      // them as it found them.
      const Bytes packed = ArchiveSubBlock::pack(columns, codec);
      EXPECT_EQ(packed, ArchiveSubBlock::encode(changed, 8192 * 5, codec));
      EXPECT_EQ(ArchiveSubBlock::decode(packed, 8192 * 5, "t").rows(), changed);
    }
  }
  ArchiveSubBlock::Columns columns;
  ArchiveSubBlock::build(columns, rows, 8192 * 5);
  // The columns were built for one row more. Refresh only brings the same rows up to date, so
  // another count is an error and not a reason to build again.
  rows.pop_back();
  EXPECT_THROW(ArchiveSubBlock::refresh(columns, rows), ArchiveError);
}

// Stored bytes given other flags keep every other column's stored bytes and are what
// encoding the changed rows gives; rows that differ otherwise in what the header holds
// (their count, their dates) are left to be encoded.
TEST(ArchiveSubBlockTest, StoredBytesGivenOtherFlagsAreWhatTheChangedRowsEncode) {
  const auto stream = test::busyStream();
  const auto rows = test::syntheticRows(stream, 8192 * 5 + 3, 2000);
  using Change = std::function<void(std::vector<ArchiveRow>&)>;
  struct Case {
    std::string name;
    Change change;
    // Whether reflagged can reuse the stored bytes; if false, it gives back nothing and the caller
    // has to encode the rows.
    bool moved;
  };
  const std::vector<Case> cases = {
      {"nothing", [](auto&) {}, true},
      {"complete marks set and cleared", [](auto& r) {
         // Row 0 and each 15th row after it are first marked and then cleared, row 3 stays marked,
         // and row 5 is only cleared, so setting and removing are both covered.
         for (std::size_t i = 0; i < r.size(); i += 3) r[i].flags.insert(ArchiveFlags::complete);
         for (std::size_t i = 0; i < r.size(); i += 5) r[i].flags.remove(ArchiveFlags::complete);
       }, true},
      {"every flag but an unknown date on one row", [](auto& r) {
         // Replaces the flags with the lowest seven bits less the unknown date. That one is left
         // out because it would change the number of dated rows, which the header holds.
         r[7].flags = ArchiveFlags{0x7fu & ~ArchiveFlags::unknownDate.rawValue};
       }, true},
      {"the first dated row undated", [](auto& r) {
         r[0].flags.insert(ArchiveFlags::unknownDate);
         r[0].date = 0;
       }, false},
      {"a row fewer", [](auto& r) { r.pop_back(); }, false},
  };
  for (const auto codec : {ColumnCodecs::standard, ColumnCodec::lz4}) {
    const Bytes before = ArchiveSubBlock::encode(rows, 8192 * 5, codec);
    EXPECT_TRUE(ArchiveSubBlock::packedAs(before, codec));
    EXPECT_FALSE(ArchiveSubBlock::packedAs(before, codec == ColumnCodec::lz4 ? ColumnCodecs::standard : ColumnCodec::lz4));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto changed = rows;
      c.change(changed);
      const auto moved = ArchiveSubBlock::reflagged(before, changed, codec);
      // Has to stop the test on a mismatch, since the value is read right below.
      ASSERT_EQ(moved.has_value(), c.moved);
      if (!moved) continue;
      EXPECT_EQ(*moved, ArchiveSubBlock::encode(changed, 8192 * 5, codec));
      EXPECT_EQ(ArchiveSubBlock::decode(*moved, 8192 * 5, "t").rows(), changed);
      // Equal bytes here show that these columns were carried over as stored and that the new
      // flags did not reach them.
      for (const auto id : {ArchiveColumn::subject, ArchiveColumn::from, ArchiveColumn::midLocal, ArchiveColumn::date}) {
        EXPECT_EQ(columnOf(*moved, id), columnOf(before, id));
      }
    }
  }
  // Bytes packed with nothing compressed are not taken for any codec's.
  EXPECT_FALSE(ArchiveSubBlock::packedAs(ArchiveSubBlock::encode(rows, 8192 * 5, ColumnCodec::stored), ColumnCodec::lz4));
  Bytes damaged = ArchiveSubBlock::encode(rows, 8192 * 5, ColumnCodecs::standard);
  // The header starts at byte 8, and the row count 2000 takes two bytes there, D0 0F, so this
  // changes the count. A damaged header must raise an error; giving back nothing would tell the
  // caller just to encode the rows again.
  damaged[9] ^= 0x40;
  EXPECT_EQ(errorOf([&] { ArchiveSubBlock::reflagged(damaged, rows, ColumnCodecs::standard); }).kind(),
            ArchiveError::Kind::damaged);
}

}  // namespace
}  // namespace plimsa
