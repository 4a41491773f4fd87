// Synthetic: reproducible bytes, date lines, PNG pictures and overview lines, byte for byte.
#include "testsupport/Synthetic.h"

#include "tests/testsupport/TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

namespace plimsa::testsupport {
namespace {

std::uint32_t big32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
  std::string type;
  Bytes data;
  std::uint32_t crc;
};

// Splits a PNG file into its chunks, checking the signature and every length.
std::vector<Chunk> chunksOf(const Bytes& file) {
  const Bytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = big32(file, at);
    Chunk chunk;
    chunk.type.assign(file.begin() + at + 4, file.begin() + at + 8);
    chunk.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
    chunk.crc = big32(file, at + 8 + length);
    EXPECT_EQ(chunk.crc, test::zlibCrc32(ByteView(file.data() + at + 4, 4 + length))) << chunk.type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  EXPECT_EQ(at, file.size());
  return chunks;
}

// The raw scanlines (filter byte + RGB) of a PNG, through zlib's own inflater.
Bytes scanlines(const Bytes& file, std::size_t expected) {
  const auto chunks = chunksOf(file);
  EXPECT_EQ(chunks.size(), 3u);
  Bytes out(expected);
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, chunks[1].data.data(),
                       static_cast<uLong>(chunks[1].data.size())),
            Z_OK);
  EXPECT_EQ(length, expected);
  return out;
}

TEST(SyntheticBytes, AreReproduciblePrefixesOfOneStream) {
  EXPECT_TRUE(Synthetic::bytes(0, 1).empty());
  const Bytes longer = Synthetic::bytes(1000, 99);
  EXPECT_EQ(Synthetic::bytes(1000, 99), longer);
  const Bytes shorter = Synthetic::bytes(10, 99);
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
  EXPECT_NE(Synthetic::bytes(10, 98), shorter);
}

TEST(SyntheticBytes, FollowTheXorshiftRule) {
  // Worked by hand for seed 0: the state starts at 1 (0 times the constant, bit 0 set).
  std::uint64_t state = 1;
  Bytes expected;
  for (int i = 0; i < 4; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    expected.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  EXPECT_EQ(Synthetic::bytes(4, 0), expected);
  // 1 -> 0x2001 -> 0x2041 -> 0x40822041: bits 24..31 are 0x40.
  EXPECT_EQ(Synthetic::bytes(1, 0), Bytes{0x40});
  EXPECT_THAT(Synthetic::bytes(8, 1), ::testing::Not(::testing::Each(0)));
}

TEST(SyntheticDates, AreRfcLinesInUtc) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {86400 * 3 + 3600 * 9 + 60 * 5 + 7, "Sun, 04 Jan 1970 09:05:07 +0000"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 +0000"},
      {1767225600, "Thu, 01 Jan 2026 00:00:00 +0000"},
      {1763510399, "Tue, 18 Nov 2025 23:59:59 +0000"},
      {4102444800, "Fri, 01 Jan 2100 00:00:00 +0000"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 +0000"},
      {253402300800, "Sat, 01 Jan 10000 00:00:00 +0000"},
  };
  for (const auto& [seconds, line] : cases) EXPECT_EQ(Synthetic::rfcDate(seconds), line) << seconds;
}

TEST(SyntheticPng, OnePixelHoldsOneStoredBlockOfFourBytes) {
  const Bytes file = Synthetic::png(1, 1, Bytes{10, 20, 30});
  const auto chunks = chunksOf(file);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "IDAT");
  const Bytes image = {0, 10, 20, 30};
  Bytes zlib = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 10, 20, 30};
  const std::uint32_t adler = test::zlibAdler32(image);
  for (int shift = 24; shift >= 0; shift -= 8) zlib.push_back(static_cast<std::uint8_t>(adler >> shift));
  EXPECT_EQ(chunks[1].data, zlib);
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_TRUE(chunks[2].data.empty());
  EXPECT_EQ(chunks[2].crc, 0xAE426082u);
}

TEST(SyntheticPng, LargeImagesSplitIntoStoredBlocksOnlyTheLastFinal) {
  const std::uint32_t width = 200, height = 150;  // 150 * 601 = 90150 bytes of scanlines
  const Bytes file = Synthetic::png(width, height, std::uint64_t{5});
  const auto chunks = chunksOf(file);
  const Bytes& zlib = chunks[1].data;
  EXPECT_EQ(zlib[2], 0x00);
  EXPECT_EQ(zlib[3] | (zlib[4] << 8), 65535);
  const std::size_t second = 2 + 5 + 65535;
  EXPECT_EQ(zlib[second], 0x01);
  EXPECT_EQ(zlib[second + 1] | (zlib[second + 2] << 8), 90150 - 65535);

  const Bytes lines = scanlines(file, (width * 3 + 1) * height);
  const Bytes pixels = Synthetic::bytes(width * height * 3, 5);
  for (std::uint32_t row = 0; row < height; ++row) {
    ASSERT_EQ(lines[row * (width * 3 + 1)], 0);
    ASSERT_TRUE(std::equal(pixels.begin() + row * width * 3, pixels.begin() + (row + 1) * width * 3,
                           lines.begin() + row * (width * 3 + 1) + 1));
  }
}

TEST(SyntheticPng, BrightCheckerboardBrightensDownwards) {
  const Bytes lines = scanlines(Synthetic::brightPNG(40, 40), 121 * 40);
  auto pixel = [&](int row, int column) {
    const std::size_t at = row * 121 + 1 + column * 3;
    return std::vector<int>{lines[at], lines[at + 1], lines[at + 2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{250, 248, 240}));
  EXPECT_EQ(pixel(0, 20), (std::vector<int>{242, 244, 250}));
  EXPECT_EQ(pixel(20, 0), (std::vector<int>{242 + 4, 244 + 4, 250}));
  EXPECT_EQ(pixel(39, 39), (std::vector<int>{255, 253, 240}));
}

TEST(SyntheticPng, OpensInPythonWithItsCrcs) {
  const test::ScratchFolder folder("png");
  const auto path = folder.write("noise.png", Synthetic::png(70, 30, std::uint64_t{11}));
  const std::string script =
      "import struct,sys,zlib\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "i=8;idat=b''\n"
      "while i<len(d):\n"
      "  n,=struct.unpack('>I',d[i:i+4]);t=d[i+4:i+8];c=d[i+8:i+8+n]\n"
      "  crc,=struct.unpack('>I',d[i+8+n:i+12+n]);assert crc==zlib.crc32(t+c)\n"
      "  if t==b'IHDR': w,h,b,ct=struct.unpack('>IIBB',c[:10]);assert (w,h,b,ct)==(70,30,8,2)\n"
      "  if t==b'IDAT': idat+=c\n"
      "  i+=12+n\n"
      "raw=zlib.decompress(idat);assert len(raw)==30*(70*3+1)\n"
      "assert all(raw[r*211]==0 for r in range(30))\n";
  const auto scriptPath = folder.write("check.py", script);
  const std::string command = "python3 " + scriptPath.string() + " " + path.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(SyntheticOverview, LinesJoinEightFieldsAndCountLines) {
  const Bytes line = Synthetic::overviewLine(12, asBytes("Subj"), asBytes("A <a@b.invalid>"), 0,
                                             "id@x", 129, "<r@x>");
  EXPECT_EQ(std::string(line.begin(), line.end()),
            "12\tSubj\tA <a@b.invalid>\tThu, 01 Jan 1970 00:00:00 +0000\t<id@x>\t<r@x>\t129\t1");
  const Bytes big = Synthetic::overviewLine(1, {}, {}, 0, "i", 1300, "");
  EXPECT_THAT(std::string(big.begin(), big.end()), ::testing::EndsWith("\t\t1300\t10"));
}

}  // namespace
}  // namespace plimsa::testsupport
