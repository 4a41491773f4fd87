#include "core/archive/format/ColumnCoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/format/ColumnCodec.h"

namespace plimsa {
namespace {

ColumnError::Kind kindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ColumnError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no ColumnError";
  return ColumnError::Kind::damaged;
}

TEST(VarintTest, EncodesEdgeValues) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {std::uint64_t{1} << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes out;
    Varint::append(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
    std::size_t pos = 0;
    EXPECT_EQ(Varint::read(out, pos), c.value);
    EXPECT_EQ(pos, out.size());
  }
}

TEST(VarintTest, ReadingFailsOnShortageAndOnATenthByteAboveOne) {
  struct Case {
    Bytes bytes;
    ColumnError::Kind kind;
  };
  const Case cases[] = {
      {{}, ColumnError::Kind::truncated},
      {{0x80}, ColumnError::Kind::truncated},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ColumnError::Kind::truncated},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, ColumnError::Kind::overflow},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81}, ColumnError::Kind::overflow},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(kindOf([&] { Varint::read(c.bytes, pos); }), c.kind) << c.bytes.size();
  }
}

TEST(ZigZagTest, MapsSmallNumbersOfEitherSignToSmallCodes) {
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2, 4},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max() - 1},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [n, u] : cases) {
    EXPECT_EQ(ZigZag::encode(n), u) << n;
    EXPECT_EQ(ZigZag::decode(u), n) << u;
  }
}

TEST(IntColumnTest, EncodesFromABaseAndAsDeltas) {
  EXPECT_EQ(IntColumn::encodeFromBase(std::vector<std::int64_t>{5, 3}, 4), (Bytes{0x02, 0x01}));
  EXPECT_EQ(IntColumn::decodeFromBase(Bytes{0x02, 0x01}, 2, 4), (std::vector<std::int64_t>{5, 3}));
  EXPECT_EQ(IntColumn::encodeDeltas(std::vector<std::int64_t>{10, 12, 11}, 10), (Bytes{0x00, 0x04, 0x01}));
  EXPECT_EQ(IntColumn::decodeDeltas(Bytes{0x00, 0x04, 0x01}, 3, 10), (std::vector<std::int64_t>{10, 12, 11}));
  // Wrapping arithmetic carries the extremes through.
  const std::vector<std::int64_t> extremes = {std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max(), 0, -1};
  EXPECT_EQ(IntColumn::decodeFromBase(IntColumn::encodeFromBase(extremes, 77), 4, 77), extremes);
  EXPECT_EQ(IntColumn::decodeDeltas(IntColumn::encodeDeltas(extremes, -5), 4, -5), extremes);
}

TEST(IntColumnTest, ReadsExactlyTheCountAskedFor) {
  const Bytes bytes{0x02, 0x01};
  EXPECT_EQ(kindOf([&] { IntColumn::decodeFromBase(bytes, 1, 4); }), ColumnError::Kind::countMismatch);
  EXPECT_EQ(kindOf([&] { IntColumn::decodeFromBase(bytes, 3, 4); }), ColumnError::Kind::truncated);
  EXPECT_EQ(kindOf([&] { IntColumn::decodeFromBase(bytes, 0, 4); }), ColumnError::Kind::countMismatch);
  EXPECT_TRUE(IntColumn::decodeFromBase(Bytes{}, 0, 4).empty());
  // A count far beyond the bytes fails without reserving room for it.
  EXPECT_EQ(kindOf([&] { IntColumn::decodeDeltas(bytes, std::size_t{1} << 60, 0); }), ColumnError::Kind::truncated);
}

TEST(ByteColumnTest, EncodesLengthsBeforeBytes) {
  const std::vector<std::string> strings = {"ab", ""};
  const Bytes bytes = ByteColumn::encode(strings);
  EXPECT_EQ(bytes, (Bytes{0x02, 0x61, 0x62, 0x00}));
  EXPECT_EQ(ByteColumn::ranges(bytes, 2), (std::vector<ColumnRange>{{1, 3}, {4, 4}}));
  EXPECT_EQ(ByteColumn::decode(bytes, 2), (std::vector<Bytes>{{0x61, 0x62}, {}}));
  EXPECT_EQ(kindOf([&] { ByteColumn::ranges(bytes, 1); }), ColumnError::Kind::countMismatch);
  EXPECT_EQ(kindOf([&] { ByteColumn::ranges(bytes, 3); }), ColumnError::Kind::truncated);
  // A length larger than what follows is a shortage, not a count mismatch.
  EXPECT_EQ(kindOf([&] { ByteColumn::ranges(Bytes{0x05, 0x61}, 1); }), ColumnError::Kind::truncated);
}

// Strings appended all at once come out as appended one by one, after what the bytes held,
// with lengths of one, two and three varint bytes.
TEST(ByteColumnTest, AppendingManyAtOnceMatchesOneByOne) {
  std::vector<std::string> strings;
  for (const std::size_t length : {0, 1, 127, 128, 300, 16383, 16384, 5}) strings.emplace_back(length, 'a' + length % 26);
  Bytes each = {0x07};
  for (const std::string& text : strings) ByteColumn::append(text, each);
  Bytes many = {0x07};
  ByteColumn::appendEach(strings.size(), [&](std::size_t i) { return std::string_view(strings[i]); }, many);
  EXPECT_EQ(many, each);
  EXPECT_EQ(ByteColumn::decode(ByteView(many).subspan(1), strings.size()).back(), (Bytes(5, 'a' + 5)));
}

TEST(ColumnCodecTest, ByteValuesAndUnknownBytes) {
  for (const auto codec : ColumnCodecs::allCases) {
    EXPECT_EQ(ColumnCodecs::from(ColumnCodecs::rawValue(codec)), codec);
  }
  EXPECT_EQ(ColumnCodecs::fromRaw(1), std::nullopt);
  EXPECT_EQ(ColumnCodecs::fromRaw(7), ColumnCodec::zstd);
  EXPECT_EQ(ColumnCodecs::fromRaw(8), std::nullopt);
  for (const std::uint8_t raw : {1, 8, 255}) {
    try {
      ColumnCodecs::from(raw);
      ADD_FAILURE() << int(raw);
    } catch (const ColumnError& e) {
      EXPECT_EQ(e, ColumnError(ColumnError::Kind::unknownCodec, raw));
    }
  }
}

Bytes sampleColumn() {
  Bytes raw;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = "Big post " + std::to_string(i / 40) + " - \"big.part" + std::to_string(i % 12) + ".rar\"";
    ByteColumn::append(text, raw);
  }
  return raw;
}

TEST(ColumnCompressionTest, EveryWritableCodecRoundTripsAndShrinks) {
  const Bytes raw = sampleColumn();
  for (const auto codec : {ColumnCodec::zlib, ColumnCodec::lzma, ColumnCodec::brotli, ColumnCodec::lz4, ColumnCodec::zstd}) {
    const auto packed = ColumnCompression::compress(raw, codec);
    EXPECT_EQ(packed.codec, codec) << ColumnCodecs::name(codec);
    EXPECT_LT(packed.bytes.size(), raw.size() / 4) << ColumnCodecs::name(codec);
    EXPECT_EQ(ColumnCompression::decompress(packed.bytes, codec, raw.size()), raw) << ColumnCodecs::name(codec);
    // Into bytes grown without zeroes, whole and as a front: every byte is the decoder's.
    RawBytes whole(3, 0xEE), front;
    ColumnCompression::decompressInto(packed.bytes, codec, raw.size(), whole);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), raw.begin(), raw.end())) << ColumnCodecs::name(codec);
    ColumnCompression::decompressFront(packed.bytes, codec, raw.size(), 1000, front);
    EXPECT_TRUE(std::equal(front.begin(), front.end(), raw.begin(), raw.begin() + 1000)) << ColumnCodecs::name(codec);
  }
}

TEST(ColumnCompressionTest, ColumnsThatDoNotShrinkAndLzfseAreStored) {
  const Bytes one{0x42};
  for (const auto codec : ColumnCodecs::allCases) {
    EXPECT_EQ(ColumnCompression::compress(one, codec), (ColumnCompression::Compressed{ColumnCodec::stored, one}));
    EXPECT_EQ(ColumnCompression::compress({}, codec).codec, ColumnCodec::stored);
  }
  // LZFSE has no encoder here: even zeros stay stored rather than being written with it.
  const Bytes zeros(4096, 0);
  EXPECT_EQ(ColumnCompression::compress(zeros, ColumnCodec::lzfse).codec, ColumnCodec::stored);
  EXPECT_LT(ColumnCompression::compress(zeros, ColumnCodec::brotli).bytes.size(), 4096u);
}

TEST(ColumnCompressionTest, DecompressingChecksTheRecordedLength) {
  for (const auto codec : ColumnCodecs::allCases) {
    EXPECT_TRUE(ColumnCompression::decompress({}, codec, 0).empty()) << ColumnCodecs::name(codec);
    if (codec != ColumnCodec::stored) {
      EXPECT_EQ(kindOf([&] { ColumnCompression::decompress({}, codec, 5); }), ColumnError::Kind::damaged);
      EXPECT_EQ(kindOf([&] { ColumnCompression::decompress(Bytes{1}, codec, 0); }), ColumnError::Kind::damaged);
    }
  }
  EXPECT_EQ(kindOf([&] { ColumnCompression::decompress(Bytes{1, 2}, ColumnCodec::stored, 3); }),
            ColumnError::Kind::damaged);
  const Bytes raw = sampleColumn();
  for (const auto codec : {ColumnCodec::zlib, ColumnCodec::lzma, ColumnCodec::brotli, ColumnCodec::lz4, ColumnCodec::zstd}) {
    const auto packed = ColumnCompression::compress(raw, codec);
    // A stream that unpacks to one byte more, or one less, than recorded.
    EXPECT_EQ(kindOf([&] { ColumnCompression::decompress(packed.bytes, codec, raw.size() - 1); }),
              ColumnError::Kind::damaged) << ColumnCodecs::name(codec);
    EXPECT_EQ(kindOf([&] { ColumnCompression::decompress(packed.bytes, codec, raw.size() + 1); }),
              ColumnError::Kind::damaged) << ColumnCodecs::name(codec);
    // A forged length of a gigabyte costs no gigabyte: the stream runs out first.
    EXPECT_EQ(kindOf([&] { ColumnCompression::decompress(packed.bytes, codec, std::size_t{1} << 30); }),
              ColumnError::Kind::damaged) << ColumnCodecs::name(codec);
    // Cut streams and streams with a byte after their end.
    Bytes cut(packed.bytes.begin(), packed.bytes.end() - 1);
    EXPECT_EQ(kindOf([&] { ColumnCompression::decompress(cut, codec, raw.size()); }), ColumnError::Kind::damaged)
        << ColumnCodecs::name(codec);
  }
}

TEST(ColumnCompressionTest, UnpackingIntoAKeptBufferGivesExactlyTheColumnAndStillChecksItsLength) {
  const Bytes large = sampleColumn();
  const Bytes small(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(large.size() / 3));
  for (const auto codec : {ColumnCodec::stored, ColumnCodec::zlib, ColumnCodec::lzma, ColumnCodec::brotli, ColumnCodec::lz4,
                           ColumnCodec::zstd}) {
    const auto name = ColumnCodecs::name(codec);
    const auto packedLarge = ColumnCompression::compress(large, codec);
    const auto packedSmall = ColumnCompression::compress(small, codec);
    ColumnScratch scratch;
    Bytes out;
    // Large, small, large again: the buffer shrinks to each column and grows back.
    for (const auto* column : {&large, &small, &large}) {
      const auto& packed = column == &large ? packedLarge : packedSmall;
      ColumnCompression::decompressInto(packed.bytes, packed.codec, column->size(), out, &scratch);
      EXPECT_EQ(out, *column) << name;
    }
    // A buffer already larger than the column must not hide output beyond the recorded length.
    if (codec != ColumnCodec::stored) {
      EXPECT_EQ(kindOf([&] { ColumnCompression::decompressInto(packedLarge.bytes, codec, large.size() - 1, out, &scratch); }),
                ColumnError::Kind::damaged) << name;
      EXPECT_EQ(kindOf([&] { ColumnCompression::decompressInto(packedSmall.bytes, codec, small.size() + 1, out, &scratch); }),
                ColumnError::Kind::damaged) << name;
    }
    ColumnCompression::decompressInto(packedSmall.bytes, packedSmall.codec, small.size(), out, &scratch);
    EXPECT_EQ(out, small) << name;
    ColumnCompression::decompressInto({}, codec, 0, out, &scratch);
    EXPECT_TRUE(out.empty()) << name;
  }
}

// The front of a column: its first bytes exactly, whatever the codec; a stream cut short,
// or lying about its length, before the front is out is damage all the same.
TEST(ColumnCompressionTest, TheFrontOfAColumnIsItsFirstBytes) {
  const Bytes raw = sampleColumn();
  for (const auto codec : {ColumnCodec::stored, ColumnCodec::zlib, ColumnCodec::lzma, ColumnCodec::brotli, ColumnCodec::lz4,
                           ColumnCodec::zstd}) {
    const auto name = ColumnCodecs::name(codec);
    const auto packed = ColumnCompression::compress(raw, codec);
    Bytes out(7, 0xEE);  // reused: what it held before must not show
    for (const std::size_t wanted : {std::size_t{0}, std::size_t{1}, std::size_t{4000}, raw.size() - 1, raw.size(),
                                     raw.size() + 10}) {
      ColumnCompression::decompressFront(packed.bytes, packed.codec, raw.size(), wanted, out);
      EXPECT_EQ(out, Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, raw.size()))))
          << name << " " << wanted;
    }
    if (codec == ColumnCodec::stored) continue;
    const Bytes cut(packed.bytes.begin(), packed.bytes.begin() + static_cast<std::ptrdiff_t>(packed.bytes.size() / 4));
    EXPECT_EQ(kindOf([&] { ColumnCompression::decompressFront(cut, codec, raw.size(), raw.size() - 1, out); }),
              ColumnError::Kind::damaged) << name;
    // A stream shorter than the length recorded, asked for more than it holds.
    EXPECT_EQ(kindOf([&] { ColumnCompression::decompressFront(packed.bytes, codec, raw.size() + 100, raw.size() + 50, out); }),
              ColumnError::Kind::damaged) << name;
  }
}

TEST(ColumnCompressionTest, BrotliKeepsItsWorkingMemoryInTheScratchWithinItsLimit) {
  const Bytes raw = sampleColumn();
  const auto packed = ColumnCompression::compress(raw, ColumnCodec::brotli);
  ColumnScratch scratch;
  EXPECT_EQ(scratch.kept(), 0u);
  Bytes out;
  ColumnCompression::decompressInto(packed.bytes, ColumnCodec::brotli, raw.size(), out, &scratch);
  ColumnCompression::decompressInto(packed.bytes, ColumnCodec::brotli, raw.size(), out, &scratch);
  // The first column's needs are kept for the second, which then needs no more.
  const std::size_t kept = scratch.kept();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, ColumnScratch::keptLimit);
  for (int i = 0; i < 3; ++i) {
    ColumnCompression::decompressInto(packed.bytes, ColumnCodec::brotli, raw.size(), out, &scratch);
    EXPECT_EQ(out, raw);
  }
  EXPECT_EQ(scratch.kept(), kept);
}

TEST(ColumnCompressionTest, BrotliPackingInAScratchGivesTheSameBytesAsWithout) {
  const Bytes sample = sampleColumn();
  Bytes large;  // beyond one of the encoder's input blocks, so its ring buffer fills
  while (large.size() < (std::size_t{3} << 20)) large.insert(large.end(), sample.begin(), sample.end());
  Bytes noise(70000);
  std::uint32_t seed = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  const Bytes zeros(4096, 0);
  const Bytes one{0x42};
  const Bytes small(sample.begin(), sample.begin() + 300);
  ColumnScratch scratch(ColumnScratch::encoderKeptLimit);
  // One after another in one scratch: each column finds the memory the one before left.
  const std::vector<const Bytes*> columns{&sample, &large, &small, &noise, &zeros, &one, &large, &sample};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Bytes& raw = *columns[i];
    const auto plain = ColumnCompression::compress(raw, ColumnCodec::brotli);
    EXPECT_EQ(ColumnCompression::compress(raw, ColumnCodec::brotli, &scratch), plain) << "column " << i;
  }
  EXPECT_EQ(ColumnCompression::compress(noise, ColumnCodec::brotli, &scratch).codec, ColumnCodec::stored);
  // The memory is kept within the writer's limit and not grown again by columns it has seen.
  const std::size_t kept = scratch.kept();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, ColumnScratch::encoderKeptLimit);
  ColumnCompression::compress(large, ColumnCodec::brotli, &scratch);
  ColumnCompression::compress(sample, ColumnCodec::brotli, &scratch);
  EXPECT_EQ(scratch.kept(), kept);
  // Other codecs do not touch it.
  ColumnScratch untouched;
  EXPECT_EQ(ColumnCompression::compress(sample, ColumnCodec::lz4, &untouched),
            ColumnCompression::compress(sample, ColumnCodec::lz4));
  EXPECT_EQ(untouched.kept(), 0u);
}

TEST(ColumnCompressionTest, BrotliPacksAColumnInTheSmallestWindowThatHoldsIt) {
  // {raw bytes, window bits}: a window of b bits holds (1 << b) - 16 bytes.
  const std::vector<std::pair<std::size_t, int>> windows{
      {0, 16},       {1, 16},         {20000, 16},     {65520, 16},     {65521, 17},
      {131056, 17},  {131057, 18},    {400000, 19},    {4194288, 22},   {4194289, 22},
      {std::size_t{1} << 30, 22}};
  for (const auto& [size, bits] : windows) EXPECT_EQ(ColumnCompression::brotliWindowBits(size), bits) << size;

  // What a writer's scratch keeps after packing a column twice (the second finds the first's
  // memory): the encoder's ring buffer follows the window, not the archive's largest.
  const Bytes sample = sampleColumn();
  Bytes wide;
  while (wide.size() < 400000) wide.insert(wide.end(), sample.begin(), sample.end());
  const Bytes narrow(sample.begin(), sample.begin() + 20000);
  // Beyond the encoder's first input block of 64 KB, so the ring buffer is the window's.
  const Bytes middling(wide.begin(), wide.begin() + 100000);
  // {column, most memory kept}
  const std::vector<std::pair<const Bytes*, std::size_t>> columns{{&narrow, std::size_t{5} << 18},
                                                                  {&sample, std::size_t{2} << 20},
                                                                  {&middling, std::size_t{5} << 19},
                                                                  {&wide, std::size_t{4} << 20}};
  for (const auto& [raw, most] : columns) {
    ColumnScratch scratch(ColumnScratch::encoderKeptLimit);
    const auto once = ColumnCompression::compress(*raw, ColumnCodec::brotli, &scratch);
    const auto twice = ColumnCompression::compress(*raw, ColumnCodec::brotli, &scratch);
    EXPECT_EQ(twice, once) << raw->size();
    EXPECT_EQ(once, ColumnCompression::compress(*raw, ColumnCodec::brotli)) << raw->size();
    EXPECT_EQ(once.codec, ColumnCodec::brotli) << raw->size();
    EXPECT_LE(scratch.kept(), most) << raw->size();
    EXPECT_EQ(ColumnCompression::decompress(once.bytes, ColumnCodec::brotli, raw->size()), *raw) << raw->size();
  }
}

TEST(ColumnCompressionTest, LzfseReadsAsUnavailableNotDamaged) {
  try {
    ColumnCompression::decompress(Bytes{1, 2, 3}, ColumnCodec::lzfse, 10);
    FAIL();
  } catch (const ColumnError& e) {
    EXPECT_EQ(e, ColumnError(ColumnError::Kind::unavailable, 2));
  }
}

}  // namespace
}  // namespace plimsa
