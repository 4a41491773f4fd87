// The stream decoders over in-memory readers and writers: gzip members, bzip2 streams,
// LZMA with and without its end marker, xz with what may follow it.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "unpack/Streams.h"
#include "unpack/Zip.h"
#include "unpack/ZipBuilder.h"

namespace plimsa::unpack::test {
namespace {

struct Decoded {
  // Kept beside the output because data holds whatever the writer was given, even when decoding
  // ended in damage.
  DecodeResult result;
  std::string data;
};

// Captures both arguments by reference, so bytes and at must outlive the Reader. Ten bytes read
// with a capacity of 4 come back as 4, 4, 2 and then 0, which is how the end shows.
Reader readerOf(const std::string& bytes, std::size_t& at) {
  return [&bytes, &at](std::uint8_t* buffer, std::uint64_t capacity) -> std::int64_t {
    // at never passes bytes.size(), so the subtraction cannot wrap.
    const std::size_t n = std::min<std::size_t>(capacity, bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return static_cast<std::int64_t>(n);
  };
}

// Runs any decoder that takes a Reader and a Writer over bytes held in memory. The writer collects
// everything and always asks for more; the test of stopping therefore calls its decoders directly.
template <typename Decoder>
Decoded run(const std::string& bytes, Decoder decoder) {
  Decoded out;
  std::size_t at = 0;
  const Reader reader = readerOf(bytes, at);
  const Writer writer = [&](const std::uint8_t* data, std::size_t length) {
    out.data.append(reinterpret_cast<const char*>(data), length);
    return true;
  };
  out.result = decoder(reader, writer);
  return out;
}

// Binds the method and size so that decode fits the two-argument form run expects. Without a size,
// the decoder has to find the end from the data itself.
Decoded runMethod(int method, const std::string& bytes, std::uint64_t size = kUnknownSize) {
  return run(bytes, [&](const Reader& r, const Writer& w) { return decode(method, r, w, size); });
}

// The same seed gives the same text on every platform, since the standard fixes the output of
// mt19937. Five words in random order compress well without collapsing to one repeated pattern.
std::string text(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon "};
  while (s.size() < size) s += words[rng() % 5];
  // The loop overshoots by part of a word; this cuts the text to the exact size.
  s.resize(size);
  return s;
}

std::string bzip2Of(const std::string& data) {
  // Room for the worst case, as bzip2 may grow its input slightly: 200,000 bytes get 202,700. The
  // call below takes length as the capacity and leaves the compressed size in it.
  unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 700);
  std::string out(length, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                           0, 0);
  out.resize(length);
  return out;
}

std::string xzOf(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  // Advanced by the encoder to the number of bytes written, to which the string is then cut.
  std::size_t position = 0;
  lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &position, out.size());
  out.resize(position);
  return out;
}

// An LZMA entry as ZIP stores it: version, properties size, properties, LZMA data with or
// without its end marker.
std::string zipLzmaOf(const std::string& data, bool endMarker, std::uint16_t propertiesSize = 5) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  // Without the flag the encoder writes no end marker, and only a declared size can tell the
  // decoder where to stop.
  options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t position = 0;
  lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                         reinterpret_cast<std::uint8_t*>(out.data()), &position, out.size());
  out.resize(position);
  std::uint8_t properties[5];
  // The same options give the five property bytes: one for the literal and position bits, then the
  // dictionary size in four, lowest byte first.
  lzma_filter plain = {LZMA_FILTER_LZMA1, &options};
  lzma_properties_encode(&plain, properties);
  // propertiesSize changes only the claim, low byte first; five property bytes follow whatever it
  // says. The brace form keeps its zero high byte, at which a C string would end.
  std::string header = {9, 20, static_cast<char>(propertiesSize & 0xFF), static_cast<char>(propertiesSize >> 8)};
  return header + std::string(reinterpret_cast<const char*>(properties), 5) + out;
}

TEST(Streams, GzipMembersAllDecodeAndWhatFollowsThemIsIgnored) {
  const std::string a = text(300'000, 1), b = text(1000, 2);
  EXPECT_EQ(run(gzipOf(a, 6) + gzipOf(b, 6), gunzip).data, a + b);
  EXPECT_EQ(run(gzipOf(a, 6) + gzipOf(b, 6), gunzip).result, DecodeResult::done);
  // Zeros are no gzip signature, so decoding ends well after the first member and b, though
  // intact, is not reached. The xz test below expects the opposite of its padding.
  const Decoded padded = run(gzipOf(a, 6) + std::string(512, '\0') + gzipOf(b, 6), gunzip);
  EXPECT_EQ(padded.result, DecodeResult::done);
  EXPECT_EQ(padded.data, a);
  const std::string member = gzipOf(a, 6);
  // Nine bytes take the whole 8-byte trailer, with its checksum and length, and the last byte of
  // the deflate data.
  EXPECT_EQ(run(member.substr(0, member.size() - 9), gunzip).result, DecodeResult::damaged);
  std::string corrupt = member;
  corrupt[member.size() / 2] ^= 0x55;
  // Whether the flipped bits break the deflate data or only the checksum, the result is the same.
  EXPECT_EQ(run(corrupt, gunzip).result, DecodeResult::damaged);
  EXPECT_EQ(run(std::string("not gzip at all"), gunzip).result, DecodeResult::damaged);
}

TEST(Streams, Bzip2StreamsAllDecodeButAZipEntryHoldsOne) {
  const std::string a = text(200'000, 3), b = text(5000, 4);
  const std::string two = bzip2Of(a) + bzip2Of(b);
  EXPECT_EQ(run(two, bunzip).data, a + b);
  // Method 12 must stop after the first stream and still report done, with b's stream left unread
  // behind it.
  const Decoded entry = runMethod(12, two);
  EXPECT_EQ(entry.result, DecodeResult::done);
  EXPECT_EQ(entry.data, a);
  const std::string one = bzip2Of(a);
  EXPECT_EQ(run(one.substr(0, one.size() / 2), bunzip).result, DecodeResult::damaged);
}

TEST(Streams, LzmaEntriesEndAtTheirMarkerOrTheirDeclaredSize) {
  const std::string data = text(150'000, 5);
  const Decoded marked = runMethod(14, zipLzmaOf(data, true));
  EXPECT_EQ(marked.result, DecodeResult::done);
  EXPECT_EQ(marked.data, data);
  // With no marker in the data, the declared 150,000 bytes are what ends it.
  const Decoded unmarked = runMethod(14, zipLzmaOf(data, false), data.size());
  EXPECT_EQ(unmarked.result, DecodeResult::done);
  EXPECT_EQ(unmarked.data, data);
  // Without its marker and without a size the data simply runs out.
  EXPECT_EQ(runMethod(14, zipLzmaOf(data, false)).result, DecodeResult::damaged);
  // A properties size other than five is a form not handled, hence unsupported and not damaged.
  EXPECT_EQ(runMethod(14, zipLzmaOf(data, true, 4)).result, DecodeResult::unsupported);
  // Only the two version bytes, so the header breaks off before its properties size.
  EXPECT_EQ(runMethod(14, std::string("\x09\x14", 2)).result, DecodeResult::damaged);
}

// A header may claim a dictionary of almost 4 GiB for a few bytes of data; the entry's own
// size is all the dictionary it can use, so that is all that is allocated.
TEST(Streams, AnLzmaDictionaryIsNeverLargerThanTheEntry) {
  const std::string data = text(10'000, 9);
  std::string entry = zipLzmaOf(data, true);
  // The dictionary size starts at offset 5, after four header bytes and the first property byte.
  // Its highest byte comes last, so this writes 0xF0000000, or 3.75 GiB.
  for (int i = 0; i < 4; ++i) entry[4 + 1 + i] = static_cast<char>(i == 3 ? 0xF0 : 0);
  // The marker alone would end the data; the size is passed because it is what bounds the
  // dictionary.
  const Decoded decoded = runMethod(14, entry, data.size());
  EXPECT_EQ(decoded.result, DecodeResult::done);
  EXPECT_EQ(decoded.data, data);
}

TEST(Streams, XzStreamsPaddingAndTrailingBytes) {
  const std::string a = text(100'000, 6), b = text(3000, 7);
  EXPECT_EQ(run(xzOf(a) + xzOf(b), unxz).data, a + b);
  // Padding between xz streams comes in multiples of four bytes, so eight zeros are passed over
  // and b is decoded too.
  const Decoded padded = run(xzOf(a) + std::string(8, '\0') + xzOf(b), unxz);
  EXPECT_EQ(padded.result, DecodeResult::done);
  EXPECT_EQ(padded.data, a + b);
  const Decoded garbage = run(xzOf(a) + "trailing garbage", unxz);
  EXPECT_EQ(garbage.result, DecodeResult::done);
  EXPECT_EQ(garbage.data, a);
  const std::string one = xzOf(a);
  // This takes the 12-byte footer and part of the index before it. The loss lies behind the
  // compressed data and must still be reported.
  EXPECT_EQ(run(one.substr(0, one.size() - 20), unxz).result, DecodeResult::damaged);
  // The same kind of bytes is ignored behind a complete stream, but at the start there is no
  // stream to be done with.
  EXPECT_EQ(run(std::string("garbage"), unxz).result, DecodeResult::damaged);
  EXPECT_EQ(runMethod(95, one).data, a);
}

TEST(Streams, StoredAndUnknownMethods) {
  EXPECT_EQ(runMethod(0, "as it is").data, "as it is");
  for (const int method : {0, 8, 9, 12, 14, 95}) EXPECT_TRUE(codecKnown(method)) << method;
  for (const int method : {1, 6, 93, 98, 99, 97}) {
    EXPECT_FALSE(codecKnown(method)) << method;
    // codecKnown and decode have to agree: a method the first denies must be refused by the
    // second, whatever the data.
    EXPECT_EQ(runMethod(method, "x").result, DecodeResult::unsupported);
  }
}

TEST(Streams, AWriterThatSaysStopStopsEveryDecoder) {
  const std::string data = text(100'000, 8);
  // std::function lets the three decoders share one array with their inputs.
  const std::pair<std::string, std::function<DecodeResult(const Reader&, const Writer&)>> decoders[] = {
      {gzipOf(data, 6), gunzip}, {bzip2Of(data), bunzip}, {xzOf(data), unxz}};
  for (const auto& [bytes, decoder] : decoders) {
    std::size_t at = 0;
    const Reader reader = readerOf(bytes, at);
    // The writer refuses its first piece, and the result must be stopped, which a caller can tell
    // from both done and damaged.
    EXPECT_EQ(decoder(reader, [](const std::uint8_t*, std::size_t) { return false; }), DecodeResult::stopped);
  }
}

TEST(Streams, GarbageBreaksEveryCompressedMethodLongBeforeTheStretchThatProvesAZipPassword) {
  // A wrong ZIP password that passes the check decrypts the data to random bytes. Fed to each
  // compressed method in reads of 256 bytes, no decoder takes in kHeldTogether of them: a
  // damaged entry whose decoder did has the right password.
  std::mt19937_64 random(2024);
  // Stored data is left out, since any bytes are valid there. The generator has a fixed seed and
  // runs on across methods, so each run of the test sees the same streams.
  for (const int method : {8, 9, 12, 14, 95}) {
    std::uint64_t longest = 0;
    for (int stream = 0; stream < 1000; ++stream) {
      std::uint64_t handed = 0;
      const Reader reader = [&](std::uint8_t* buffer, std::uint64_t capacity) -> std::int64_t {
        // The last term ends the input at twice kHeldTogether, so a decoder that never objects
        // still finishes and then fails the check below. It also keeps handed from passing that
        // total, so the subtraction cannot wrap.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({capacity, 256, 2 * kHeldTogether - handed}));
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>(random());
        handed += n;
        return static_cast<std::int64_t>(n);
      };
      // A declared size of 1 GiB keeps the size from ending a stream before its garbage does. The
      // result is not looked at; only the bytes handed over count.
      decode(method, reader, [](const std::uint8_t*, std::size_t) { return true; }, std::uint64_t{1} << 30);
      longest = std::max(longest, handed);
    }
    EXPECT_LT(longest, kHeldTogether) << method;
  }
}

}  // namespace
}  // namespace plimsa::unpack::test
