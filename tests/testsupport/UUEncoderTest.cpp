// UUEncoder: begin line, 45-byte lines with their length character, grave accents for zero.
#include "testsupport/UUEncoder.h"

#include "testsupport/Synthetic.h"

#include "core/download/UUDecode.h"
#include "support/BytesText.h"

#include <gtest/gtest.h>

namespace plimsa::testsupport {
namespace {

using plimsa::test::text;

TEST(UUEncoder, EmptyFileHasOnlyTheFramingLines) {
  EXPECT_EQ(text(UUEncoder::encode({}, "e.txt")), "begin 644 e.txt\r\n`\r\nend\r\n");
}

TEST(UUEncoder, KnownShortInputs) {
  const std::string cat = "Cat";
  EXPECT_EQ(text(UUEncoder::encode(asBytes(cat), "c")), "begin 644 c\r\n#0V%T\r\n`\r\nend\r\n");
  const Bytes zeros = {0, 0, 0};
  EXPECT_EQ(text(UUEncoder::encode(zeros, "z")), "begin 644 z\r\n#````\r\n`\r\nend\r\n");
  const Bytes one = {'A'};
  EXPECT_EQ(text(UUEncoder::encode(one, "a")), "begin 644 a\r\n!00``\r\n`\r\nend\r\n");
}

TEST(UUEncoder, FortyFiveBytesMakeOneFullLine) {
  const Bytes data = Synthetic::bytes(46, 2);
  const std::string out = text(UUEncoder::encode(data, "f"));
  const auto first = out.find("\r\n") + 2;
  EXPECT_EQ(out[first], 'M');
  EXPECT_EQ(out.find("\r\n", first) - first, 1u + 60u);
  EXPECT_EQ(out[out.find("\r\n", first) + 2], '!');
}

// Decodes the lines back with the classic rule to check every group of bits.
TEST(UUEncoder, RoundTripsThroughTheClassicRule) {
  for (std::size_t size : {1u, 2u, 44u, 45u, 46u, 90u, 1000u}) {
    const Bytes data = Synthetic::bytes(size, size);
    const std::string out = text(UUEncoder::encode(data, "r"));
    Bytes back;
    std::size_t at = out.find("\r\n") + 2;
    for (;;) {
      const std::size_t end = out.find("\r\n", at);
      const std::string line = out.substr(at, end - at);
      at = end + 2;
      if (line == "`") break;
      const std::size_t count = static_cast<std::size_t>((line[0] - 32) & 0x3F);
      auto v = [&](std::size_t i) { return static_cast<unsigned>((line[i] - 32) & 0x3F); };
      Bytes decoded;
      for (std::size_t g = 1; g + 3 < line.size(); g += 4) {
        decoded.push_back(static_cast<std::uint8_t>(v(g) << 2 | v(g + 1) >> 4));
        decoded.push_back(static_cast<std::uint8_t>(v(g + 1) << 4 | v(g + 2) >> 2));
        decoded.push_back(static_cast<std::uint8_t>(v(g + 2) << 6 | v(g + 3)));
      }
      ASSERT_GE(decoded.size(), count);
      back.insert(back.end(), decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(back, data) << size;
    EXPECT_EQ(out.substr(at), "end\r\n");
  }
}

TEST(UUEncoder, DecodesWithTheReadersDecoder) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 89u, 90u, 1000u, 65537u}) {
    const Bytes data = Synthetic::bytes(size, size + 5);
    const auto result = UUDecode::decode(UUEncoder::encode(data, "file name.bin"));
    EXPECT_TRUE(result.sawBegin) << size;
    EXPECT_TRUE(result.sawEnd) << size;
    EXPECT_EQ(result.name, "file name.bin");
    EXPECT_EQ(result.data, data) << size;
  }
}

}  // namespace
}  // namespace plimsa::testsupport
