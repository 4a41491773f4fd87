// YEncEncoder: data lines and bodies byte for byte, escapes, parts and CRCs.
#include "testsupport/YEncEncoder.h"

#include "testsupport/FakeNNTPServerImpl.h"
#include "testsupport/Synthetic.h"
#include "tests/testsupport/TestHelpers.h"

#include "core/download/YEnc.h"
#include "support/BytesText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plimsa::testsupport {
namespace {

using plimsa::test::text;

// The input byte that encodes to the given output character.
std::uint8_t source(std::uint8_t output) { return static_cast<std::uint8_t>(output - 42); }

TEST(YEncLines, CriticalCharactersAreAlwaysEscaped) {
  for (std::uint8_t critical : {0x00, 0x0A, 0x0D, 0x3D}) {
    const Bytes in = {source('a'), source(critical), source('b')};
    const std::string expected = std::string("a=") + static_cast<char>(critical + 64) + "b\r\n";
    EXPECT_EQ(text(YEncEncoder::lines(in, 128)), expected) << int(critical);
  }
}

TEST(YEncLines, SpacesAndTabsAreEscapedOnlyAtLineEdgesAndAtTheEnd) {
  const std::uint8_t space = source(' ');  // 0xF6
  EXPECT_EQ(space, 0xF6);
  const std::uint8_t tab = source('\t');
  struct Case {
    Bytes in;
    std::size_t lineLength;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{space, source('x')}, 128, "=`x\r\n"},                 // column 0
      {{source('x'), space, source('y')}, 128, "x y\r\n"},   // inside
      {{source('x'), space}, 128, "x=`\r\n"},                // last input byte
      {{source('x'), tab, source('y')}, 128, "x\ty\r\n"},
      {{source('x'), source('y'), space, source('z')}, 3, "xy=`\r\nz\r\n"},  // column L-1
      {{source('x'), space, source('z')}, 3, "x z\r\n"},    // column 1 of 3 is inside
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(text(YEncEncoder::lines(cases[i].in, cases[i].lineLength)), cases[i].out) << i;
  }
}

TEST(YEncLines, LinesBreakAtTheLengthAndMayRunOneOverWithAnEscape) {
  const Bytes plain = {source('a'), source('b'), source('c'), source('d'), source('e')};
  EXPECT_EQ(text(YEncEncoder::lines(plain, 2)), "ab\r\ncd\r\ne\r\n");
  EXPECT_EQ(text(YEncEncoder::lines(plain, 5)), "abcde\r\n");
  const Bytes escaped = {source('a'), source('='), source('b')};
  EXPECT_EQ(text(YEncEncoder::lines(escaped, 2)), "a=}\r\nb\r\n");
  EXPECT_TRUE(YEncEncoder::lines({}, 128).empty());
  EXPECT_EQ(text(YEncEncoder::lines(plain, 0)), "a\r\nb\r\nc\r\nd\r\ne\r\n") << "taken as 1";
}

TEST(YEncLines, DotsAreNeverEscaped) {
  const Bytes in = {source('.'), source('.')};
  EXPECT_EQ(text(YEncEncoder::lines(in, 1)), ".\r\n.\r\n");
}

TEST(YEncBodies, EmptyFileGivesOneBodyWithZeroCrc) {
  const auto bodies = YEncEncoder::encode({}, "empty.bin", 100, 128);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(text(bodies[0]),
            "=ybegin line=128 size=0 name=empty.bin\r\n=yend size=0 crc32=00000000\r\n");
}

TEST(YEncBodies, SinglePartCarriesTheFileCrc) {
  const Bytes data = {source('h'), source('i')};
  const auto bodies = YEncEncoder::encode(data, "a b.txt", 2, 128);
  ASSERT_EQ(bodies.size(), 1u);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", test::zlibCrc32(data));
  EXPECT_EQ(text(bodies[0]), std::string("=ybegin line=128 size=2 name=a b.txt\r\nhi\r\n=yend size=2 crc32=") + crc + "\r\n");
}

TEST(YEncBodies, TwoAndAHalfPartSizesGiveThreeBodies) {
  const Bytes data = Synthetic::bytes(250, 3);
  const auto bodies = YEncEncoder::encode(data, "f.bin", 100, 64);
  ASSERT_EQ(bodies.size(), 3u);
  char fileCrc[9];
  std::snprintf(fileCrc, sizeof fileCrc, "%08x", test::zlibCrc32(data));
  for (std::size_t k = 1; k <= 3; ++k) {
    const std::size_t begin = (k - 1) * 100, end = std::min<std::size_t>(k * 100, 250);
    const ByteView slice = ByteView(data).subspan(begin, end - begin);
    char partCrc[9];
    std::snprintf(partCrc, sizeof partCrc, "%08x", test::zlibCrc32(slice));
    const std::string expected =
        "=ybegin part=" + std::to_string(k) + " total=3 line=64 size=250 name=f.bin\r\n" +
        "=ypart begin=" + std::to_string(begin + 1) + " end=" + std::to_string(end) + "\r\n" +
        text(YEncEncoder::lines(slice, 64)) + "=yend size=" + std::to_string(end - begin) +
        " part=" + std::to_string(k) + " pcrc32=" + partCrc + " crc32=" + fileCrc + "\r\n";
    EXPECT_EQ(text(bodies[k - 1]), expected) << k;
  }
  EXPECT_THAT(text(bodies[2]), ::testing::HasSubstr("=ypart begin=201 end=250\r\n"));
}

// Every byte value in every column: the encoder's bodies decode with the download engine's
// decoder, straight and as the NNTP client receives them (dot-stuffed, CR LF), to the file.
TEST(YEncRoundTrip, BodiesDecodeToTheOriginalBytesOverManySizesAndLineLengths) {
  const std::vector<std::size_t> sizes = {0, 1, 2, 3, 127, 128, 129, 255, 256, 1000, 4097, 65536, 100003};
  const std::vector<std::size_t> lineLengths = {1, 2, 3, 4, 63, 64, 127, 128, 129, 997};
  for (std::size_t size : sizes) {
    // Every byte value at least once, the rest pseudo-random.
    Bytes data = Synthetic::bytes(size, size + 1);
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 256); ++i) data[i] = static_cast<std::uint8_t>(i);
    for (std::size_t lineLength : lineLengths) {
      for (std::size_t partSize : {std::max<std::size_t>(size, 1), std::max<std::size_t>(size / 3, 1), std::size_t{1000}}) {
        const auto bodies = YEncEncoder::encode(data, "round trip.bin", partSize, lineLength);
        Bytes joined(size);
        std::size_t covered = 0;
        for (std::size_t k = 0; k < bodies.size(); ++k) {
          SCOPED_TRACE("size " + std::to_string(size) + " line " + std::to_string(lineLength) +
                       " part size " + std::to_string(partSize) + " part " + std::to_string(k + 1));
          const YEncPart part = YEnc::decode(bodies[k]);
          ASSERT_TRUE(part.ok());
          EXPECT_EQ(part.name, "round trip.bin");
          EXPECT_EQ(part.fileSize, static_cast<std::int64_t>(size));
          EXPECT_EQ(part.actualCRC, test::zlibCrc32(part.data));
          const Bytes wire = dotStuffed(bodies[k]);
          const YEncPart received = YEnc::decodeBuffer(wire.data(), static_cast<std::ptrdiff_t>(wire.size()));
          EXPECT_EQ(received.data, part.data);
          ASSERT_LE(static_cast<std::size_t>(part.offset()) + part.data.size(), size);
          std::copy(part.data.begin(), part.data.end(), joined.begin() + part.offset());
          covered += part.data.size();
          if (bodies.size() > 1) {
            EXPECT_EQ(part.part, static_cast<std::int64_t>(k + 1));
            EXPECT_EQ(part.total, static_cast<std::int64_t>(bodies.size()));
          }
        }
        EXPECT_EQ(covered, size);
        EXPECT_EQ(joined, data) << "size " << size << " line " << lineLength;
      }
    }
  }
}

}  // namespace
}  // namespace plimsa::testsupport
