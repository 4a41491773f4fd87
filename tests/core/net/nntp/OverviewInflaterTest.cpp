/*
 * Compresses overview text with zlib and checks that the inflater gives the same text back however
 * the input is cut up. Two ways in are covered: feed takes a chunk and returns the text made and
 * any bytes past the stream, while give queues input that pump then turns into text in bounded
 * steps until ended() is true. A stream must both pass zlib's own checks and carry text ending in
 * a lone dot line; the two failures have different kinds.
 */
#include "core/net/nntp/OverviewInflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace plimsa {
namespace {

// Gives a zlib stream, with header and checksum trailer, not raw Deflate. compress2 takes the
// buffer's capacity in size and writes the real length back, so the final resize cuts off the
// unused tail.
std::vector<std::uint8_t> deflateText(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// Uses one inflater for the whole input, so state must carry over between chunks. chunk must not
// be zero, or the loop never advances; the last chunk may be shorter. A Failure from feed passes
// through to the caller.
std::string inflateAll(const std::vector<std::uint8_t>& z, std::size_t chunk, std::string* rest = nullptr) {
  OverviewInflater inf;
  std::string text;
  for (std::size_t i = 0; i < z.size(); i += chunk) {
    auto out = inf.feed(ByteView(z).subspan(i, std::min(chunk, z.size() - i)));
    text.append(asChars(out.text));
    if (rest) rest->append(asChars(out.rest));
  }
  return text;
}

TEST(OverviewInflater, OneByteChunksGiveTheSameTextAsOneChunk) {
  std::string text;
  for (int i = 1; i <= 500; ++i) text += std::to_string(i) + "\tSubject " + std::to_string(i) + "\tposter\r\n";
  text += ".\r\n";
  const auto z = deflateText(text);
  EXPECT_EQ(inflateAll(z, z.size()), text);
  // One byte at a time also splits the zlib header, the trailer and each CR LF pair.
  EXPECT_EQ(inflateAll(z, 1), text);
  EXPECT_EQ(inflateAll(z, 7), text);
}

TEST(OverviewInflater, BytesAfterTheStreamAreGivenBack) {
  auto z = deflateText("1\tx\r\n.\r\n");
  const std::string after = "211 1 1 1 g\r\n";
  z.insert(z.end(), after.begin(), after.end());
  std::string rest;
  // Input goes on being fed after the stream has ended, so rest is joined from the tail of the
  // chunk holding the end, if any, and the whole chunks after it.
  EXPECT_EQ(inflateAll(z, 3, &rest), "1\tx\r\n.\r\n");
  EXPECT_EQ(rest, after);
}

TEST(OverviewInflater, TerminatorForms) {
  struct Case { std::string text; bool ok; };
  // The dot must stand alone on its line, at the very start or after a line end, and a bare LF
  // counts as one. "x.\r\n" has its dot mid-line and "..\r\n" is a line of two dots, so neither
  // ends the text.
  const std::vector<Case> cases = {
      {".\r\n", true}, {"1\tx\r\n.\r\n", true}, {"1\tx\n.\n", true},
      {"1\tx\r\n", false}, {"", false}, {"x.\r\n", false}, {"\r\n..\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto z = deflateText(c.text);
    if (c.ok) {
      EXPECT_EQ(inflateAll(z, 2), c.text);
    } else {
      try {
        inflateAll(z, 2);
        ADD_FAILURE();
      } catch (const OverviewInflater::Failure& f) {
        EXPECT_EQ(f.kind(), OverviewInflater::Failure::Kind::endedWithoutTerminator);
      }
    }
  }
}

TEST(OverviewInflater, RawDeflateOrGarbageIsADataFailure) {
  const std::string garbage = "this is not a zlib stream";
  OverviewInflater inf;
  try {
    // The first two bytes, 0x74 0x68, make 29800, which is not a multiple of 31 as a zlib header
    // must be, so the first feed already fails.
    inf.feed(asBytes(garbage));
    ADD_FAILURE();
  } catch (const OverviewInflater::Failure& f) {
    EXPECT_EQ(f.kind(), OverviewInflater::Failure::Kind::data);
  }
}

// The trailer's checksum is what tells text bent in a way the Deflate stream does not show.
TEST(OverviewInflater, AStreamWhoseChecksumDoesNotMatchItsTextIsADataFailure) {
  std::string text;
  for (int i = 1; i <= 300; ++i) text += std::to_string(i) + "\tSubject " + std::to_string(i) + "\r\n";
  text += ".\r\n";
  const auto good = deflateText(text);
  // The last four bytes hold the Adler-32 checksum; these offsets are its last and first byte,
  // leaving the compressed data intact.
  for (const std::size_t flipped : {good.size() - 1, good.size() - 4}) {
    auto bad = good;
    bad[flipped] ^= 0x01;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, bad.size()}) {
      SCOPED_TRACE(testing::Message() << "byte " << flipped << ", chunks of " << chunk);
      // Reading the good stream with the same chunk size shows that the failure below comes from
      // the flipped bit alone.
      EXPECT_EQ(inflateAll(good, chunk), text);
      try {
        inflateAll(bad, chunk);
        ADD_FAILURE();
      } catch (const OverviewInflater::Failure& f) {
        EXPECT_EQ(f.kind(), OverviewInflater::Failure::Kind::data);
      }
    }
  }
}

TEST(OverviewInflater, PumpBoundsTheTextMadePerStep) {
  // 64 MiB of zeros compresses to about 64 KiB; each step may make only about 1 MiB.
  std::string text(64u << 20, '0');
  text += "\r\n.\r\n";
  const auto z = deflateText(text);
  OverviewInflater inf;
  inf.give(z);
  std::size_t total = 0, steps = 0;
  while (!inf.ended()) {
    auto out = inf.pump(1u << 20);
    // The limit may be overshot by up to one scratch buffer.
    EXPECT_LE(out.text.size(), (1u << 20) + OverviewInflater::scratchSize);
    total += out.text.size();
    ++steps;
    // About 65 steps are enough; the cap makes a pump that stops advancing fail instead of looping
    // forever.
    ASSERT_LT(steps, 1000u);
  }
  EXPECT_EQ(total, text.size());
  EXPECT_FALSE(inf.hasQueuedInput());
}


TEST(OverviewInflater, PiecesHandedOnAreTheTextInOrderAndTheEndLineIsSeenAcrossThem) {
  // Three bytes past whole pieces: the end line's ".\r\n" is a piece of its own, its CR LF
  // before it the last bytes of the piece before.
  std::string text;
  for (int i = 1; text.size() < 3 * OverviewInflater::scratchSize; ++i) {
    text += std::to_string(i) + "\tSubject " + std::to_string(i) + "\tposter\r\n";
  }
  // The loop ran to at least three pieces, so this only cuts. Two bytes short of three pieces plus
  // the five added next leaves three over.
  text.resize(3 * OverviewInflater::scratchSize - 2, 'x');
  text += "\r\n.\r\n";
  ASSERT_EQ(text.size() % OverviewInflater::scratchSize, 3u);
  const auto z = deflateText(text);
  OverviewInflater inf;
  inf.give(z);
  std::string made;
  std::vector<std::size_t> pieces;
  std::size_t steps = 0;
  while (!inf.ended()) {
    const auto rest = inf.pump(OverviewInflater::scratchSize, [&](ByteView piece) {
      pieces.push_back(piece.size());
      made.append(asChars(piece));
    });
    EXPECT_TRUE(rest.empty());
    ASSERT_LT(++steps, 100u);
  }
  EXPECT_EQ(made, text);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back(), 3u);
  for (const std::size_t size : pieces) EXPECT_LE(size, OverviewInflater::scratchSize);
  EXPECT_TRUE(inf.terminatorSeen());
}

}  // namespace
}  // namespace plimsa
