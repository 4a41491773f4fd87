// The Deflate64 inflater: hand-made streams for the edges of the format, and streams 7zz
// writes for everyday data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "unpack/Deflate64.h"
#include "unpack/HelperRun.h"
#include "unpack/ZipBuilder.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;

// Deflate bits: fields least significant bit first, Huffman codes from their top bit.
class BitWriter {
 public:
  // Writes the lowest count bits of value, lowest first: bits(2, 2) puts out 0, then 1.
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  // Writes a Huffman code from its top bit, the reverse of bits(): code(1, 2) puts out 0, then 1.
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  // The four ranges have codes of 8, 9, 7 and 8 bits. For example, 'a' (97) becomes 0x91 in 8
  // bits, 256 (end of block) becomes seven zero bits, and 285 becomes 0xC5 in 8 bits.
  void literal(int symbol) {  // fixed literal/length code
    if (symbol < 144) {
      code(0x30 + symbol, 8);
    } else if (symbol < 256) {
      code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
      code(symbol - 256, 7);
    } else {
      code(0xC0 + symbol - 280, 8);
    }
  }
  // Fixed distance codes are the symbol itself in five bits. Symbols 30 and 31 have a meaning only
  // in Deflate64.
  void distance(int symbol) { code(symbol, 5); }
  void fixedHeader(bool final) {
    bits(final ? 1 : 0, 1);
    bits(1, 2);
  }
  // Starts on a byte boundary, as the format demands, so a partly filled byte is padded with zeros
  // after the three header bits. The length and its complement fill four whole bytes, which is why
  // data can then be appended directly. The length field has 16 bits, so data may hold at most
  // 65535 bytes.
  void stored(const std::string& data, bool final, bool badComplement = false) {
    bits(final ? 1 : 0, 1);
    bits(0, 2);
    if (used_ > 0) {
      bytes_ += static_cast<char>(pending_);
      pending_ = 0;
      used_ = 0;
    }
    const auto length = static_cast<std::uint32_t>(data.size());
    bits(length, 16);
    bits((~length & 0xFFFF) ^ (badComplement ? 1 : 0), 16);
    bytes_ += data;
  }
  // Pads the last byte with zeros and keeps the collected bytes, so a second call returns the same
  // stream.
  std::string finish() {
    if (used_ > 0) bytes_ += static_cast<char>(pending_);
    used_ = 0;
    pending_ = 0;
    return bytes_;
  }

 private:
  // Fills pending_ from its lowest bit up. Between calls used_ is 0 to 7, and a full byte moves to
  // bytes_ at once.
  void bit(std::uint32_t b) {
    pending_ |= static_cast<std::uint8_t>(b << used_);
    if (++used_ == 8) {
      bytes_ += static_cast<char>(pending_);
      pending_ = 0;
      used_ = 0;
    }
  }
  std::string bytes_;
  std::uint8_t pending_ = 0;
  int used_ = 0;
};

struct Inflated {
  DecodeResult result;
  std::string data;
  // The length of each call to the writer, in order, to check how the output was cut up.
  std::vector<std::size_t> pieces;
};

// Runs the inflater over a stream held in memory. With stopAtOnce the writer refuses to go on
// after its first piece, which is still recorded.
Inflated inflate(const std::string& stream, bool stopAtOnce = false) {
  Inflated out;
  std::size_t at = 0;
  const Reader reader = [&](std::uint8_t* buffer, std::uint64_t capacity) -> std::int64_t {
    // Once the stream is used up this is 0, which the reader returns as the end of the input.
    const std::size_t n = std::min<std::size_t>(capacity, stream.size() - at);
    std::memcpy(buffer, stream.data() + at, n);
    at += n;
    return static_cast<std::int64_t>(n);
  };
  const Writer writer = [&](const std::uint8_t* data, std::size_t length) {
    out.data.append(reinterpret_cast<const char*>(data), length);
    out.pieces.push_back(length);
    return !stopAtOnce;
  };
  out.result = inflate64(reader, writer);
  return out;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  return data;
}

// The match is two bytes longer than its distance, so its last two bytes copy what the match
// itself wrote first. The output is 65536 + 65538 = 131074 bytes: one full piece of 131072 and a
// rest of 2.
TEST(Deflate64, TheLongestMatchAtTheLongestDistance) {
  const std::string first = randomBytes(65536, 1);
  BitWriter w;
  // Two blocks, because 65536 bytes are one more than a stored block can hold.
  w.stored(first.substr(0, 65535), false);
  w.stored(first.substr(65535), false);
  w.fixedHeader(true);
  w.literal(285);
  w.bits(0xFFFF, 16);  // length 3 + 65535 = 65538
  w.distance(31);
  w.bits(16383, 14);   // distance 49153 + 16383 = 65536
  w.literal(256);
  const Inflated out = inflate(w.finish());
  ASSERT_EQ(out.result, DecodeResult::done);
  EXPECT_EQ(out.data, first + first + first.substr(0, 2));
  EXPECT_EQ(out.pieces, (std::vector<std::size_t>{131072, 2}));
}

TEST(Deflate64, TheFarDistanceCodesNeedThatMuchOutputFirst) {
  // With 49152 bytes written, distance 49153 points one byte before the start of the output. With
  // one byte more it reaches exactly the first byte.
  for (const std::size_t produced : {std::size_t{49152}, std::size_t{49153}}) {
    BitWriter w;
    w.stored(std::string(produced, 'x'), false);
    w.fixedHeader(true);
    w.literal(257);  // length 3
    w.distance(31);
    w.bits(0, 14);   // distance 49153
    w.literal(256);
    const Inflated out = inflate(w.finish());
    EXPECT_EQ(out.result, produced >= 49153 ? DecodeResult::done : DecodeResult::damaged) << produced;
  }
  BitWriter w;  // code 30: distance 32769
  w.stored(std::string(32769, 'y'), false);
  w.fixedHeader(true);
  // Symbol 258 is length 4, so 32769 + 4 = 32773 bytes come out.
  w.literal(258);
  w.distance(30);
  w.bits(0, 14);
  w.literal(256);
  EXPECT_EQ(inflate(w.finish()).data, std::string(32773, 'y'));
}

TEST(Deflate64, AStoredBlockWithAWrongComplementIsDamaged) {
  BitWriter w;
  w.stored("abc", true, true);
  EXPECT_EQ(inflate(w.finish()).result, DecodeResult::damaged);
}

TEST(Deflate64, DynamicBlockHeaders) {
  {  // more literal/length codes than there are
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    // The field counts from 257, so 30 asks for 287 lengths where the format has 286.
    w.bits(30, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    EXPECT_EQ(inflate(w.finish()).result, DecodeResult::damaged);
  }
  // Code-length codes: symbols 1 and 18, one bit each (1 is "0", 18 is "1"); then literal 0
  // gets length 1 and the next 138 symbols none.
  auto header = [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);   // 257 literal/length lengths
    w.bits(0, 5);   // 1 distance length
    w.bits(14, 4);  // 18 code-length lengths, in the format's order: 18 is third, 1 is 18th
    for (int i = 0; i < 18; ++i) w.bits(i == 2 || i == 17 ? 1 : 0, 3);
    w.code(0, 1);    // literal 0: length 1
    w.code(1, 1);
    // Symbol 18 repeats zero 11 times plus its 7 extra bits: 11 + 127 = 138. The header has now
    // given 139 of the 258 lengths, and each caller writes the other 119.
    w.bits(127, 7);  // 138 zeros
  };
  {  // the end-of-block symbol has no code
    BitWriter w;
    header(w);
    w.code(1, 1);
    w.bits(108, 7);  // 119 zeros: 258 lengths in all
    EXPECT_EQ(inflate(w.finish()).result, DecodeResult::damaged);
  }
  {  // the same with a code for 256 decodes
    BitWriter w;
    header(w);
    w.code(1, 1);
    // 139 + 117 = 256, so the next length belongs to symbol 256. Literal 0 and symbol 256 then
    // share one-bit codes, "0" and "1" in symbol order.
    w.bits(106, 7);  // 117 zeros
    w.code(0, 1);    // 256: length 1
    w.code(0, 1);    // distance 0: length 1
    w.code(0, 1);    // literal 0
    w.code(0, 1);    // literal 0
    w.code(1, 1);    // end of block
    const Inflated out = inflate(w.finish());
    EXPECT_EQ(out.result, DecodeResult::done);
    EXPECT_EQ(out.data, std::string(2, '\0'));
  }
}

TEST(Deflate64, ACutStreamIsDamagedAWholeOneIsDone) {
  BitWriter w;
  w.fixedHeader(true);
  for (int i = 0; i < 200; ++i) w.literal('a' + i % 26);
  w.literal(256);
  const std::string whole = w.finish();
  EXPECT_EQ(inflate(whole).result, DecodeResult::done);
  EXPECT_EQ(inflate(whole).data.size(), 200u);
  // The stream has 3 + 200 * 8 + 7 = 1610 bits in 202 bytes. Cutting one byte leaves 1608, so all
  // the letters are there and only two bits of the end-of-block code are gone. That must still
  // count as damaged.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, whole.size() / 2, std::size_t{10}})
    EXPECT_EQ(inflate(whole.substr(0, whole.size() - cut)).result, DecodeResult::damaged) << cut;
  EXPECT_EQ(inflate("").result, DecodeResult::damaged);
}

TEST(Deflate64, OutputReachesTheWriterInPiecesOf128KiB) {
  const std::string data = randomBytes(300 * 1024, 2);
  BitWriter w;
  // Blocks of 60 KiB fit the 16-bit length and do not line up with the pieces, so a piece spans
  // several blocks. 300 KiB is 307200 bytes: two pieces of 131072 and a rest of 45056.
  for (std::size_t at = 0; at < data.size(); at += 60 * 1024)
    w.stored(data.substr(at, 60 * 1024), at + 60 * 1024 >= data.size());
  const Inflated out = inflate(w.finish());
  EXPECT_EQ(out.result, DecodeResult::done);
  EXPECT_EQ(out.data, data);
  EXPECT_EQ(out.pieces, (std::vector<std::size_t>{131072, 131072, 45056}));
  const Inflated stopped = inflate(w.finish(), true);
  EXPECT_EQ(stopped.result, DecodeResult::stopped);
}

// What 7zz writes as Deflate64 in a ZIP entry inflates to the file it packed.
TEST(Deflate64, StreamsWrittenBy7zz) {
  ScratchFolder scratch;
  std::string text;
  std::mt19937 rng(3);
  const char* words[] = {"plimsa ", "unpack ", "deflate ", "sixty-four ", "window ", "\n", "archive ", "entry "};
  while (text.size() < (512 << 10)) text += words[rng() % 8];
  // Far repeats and long matches: the distance codes and the length code only Deflate64 has.
  const std::string far = randomBytes(40'000, 4);
  // The second copy of far lies 50,000 bytes after the first, beyond Deflate's 32 KiB but within
  // the 64 KiB of Deflate64. The run of z allows matches far longer than Deflate's 258 bytes.
  text += far + randomBytes(10'000, 5) + far + std::string(300'000, 'z');
  writeFile(scratch.file("data.txt"), text);
  ASSERT_EQ(runTool({"/usr/bin/7zz", "a", "-tzip", "-mm=Deflate64", "-mx=5", scratch.file("d.zip"), scratch.file("data.txt")},
                    scratch.file("log")),
            0);
  const std::string zip = readFile(scratch.file("d.zip"));
  ASSERT_GT(zip.size(), 30u);
  ASSERT_EQ(zip[8] | zip[9] << 8, 9);  // method 9 in the local header
  // Reads two bytes, low one first. The casts keep bytes above 127 from turning negative where
  // char is signed.
  const auto le = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(zip[at]) | static_cast<std::uint8_t>(zip[at + 1]) << 8);
  };
  // The local header has 30 fixed bytes, followed by the name and the extra field, whose lengths
  // stand at 26 and 28.
  const std::size_t start = 30 + le(26) + le(28);
  // The rest of the ZIP follows the packed data here, so the inflater has to end by itself at the
  // final block.
  const Inflated out = inflate(zip.substr(start));
  EXPECT_EQ(out.result, DecodeResult::done);
  // Compared inside EXPECT_TRUE so that a failure does not print both texts, each over 900,000
  // bytes.
  EXPECT_TRUE(out.data == text);
}

}  // namespace
}  // namespace plimsa::unpack::test
