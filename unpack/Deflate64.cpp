/*
 * Decodes a raw bit stream block by block into a 128 KiB ring that serves both as output buffer
 * and as the history copies read from. Input bytes pass through feed() into a bit buffer, low bits
 * first; symbol() and bits() take from it, and put() adds to the ring and hands it to the writer
 * when full. A compressed block first builds the two Huffman tables, then codes() turns symbols
 * into literals and copies. The bit buffer, ring and counters carry over from block to block, so
 * one Inflater serves one stream.
 */
#include "unpack/Deflate64.h"

#include <array>
#include <memory>
#include <vector>

namespace plimsa::unpack {
namespace {

constexpr std::size_t kWindow = 64 * 1024;
constexpr std::size_t kRing = 2 * kWindow;
constexpr int kMaxBits = 15;
constexpr int kLookupBits = 10;
// Zero bytes fed after the input ended: a few are normal (a symbol is looked up 15 bits at a
// time); more than this means the data was cut.
constexpr int kOverrunLimit = 8;

// Indexed by symbol minus 257: the length is the base plus the value of the extra bits. Symbol 266
// gives index 9, base 13 and one extra bit, so 13 or 14; index 28 gives 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical code table. `symbols` is ordered by code length, then by symbol value, and `count`
// says how many belong to each length. A `lookup` entry packs the length into the top 4 bits and
// the symbol into the low 12; since a real length is at least 1, zero means no code of up to 10
// bits matches.
struct Huffman {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 288> symbols{};
  std::array<std::uint16_t, 1 << kLookupBits> lookup{};

  // False when the lengths over-subscribe some code length; incomplete sets are accepted.
  bool build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    lookup.fill(0);
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    // `left` is the number of unused codes at the current length, doubling with each added bit.
    // Three symbols of length 1 give 2 - 3 = -1, more codes than one bit can hold.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, 16> offset{};
    for (int len = 1; len < kMaxBits; ++len) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    for (int s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbols[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    // Canonical codes, shortest first; each code of up to 10 bits fills every lookup entry
    // whose low bits are the code read backwards (Deflate packs codes from their top bit).
    unsigned code = 0;
    int index = 0;
    for (int len = 1; len <= kLookupBits; ++len) {
      for (int k = 0; k < count[len]; ++k, ++index, ++code) {
        unsigned reversed = 0;
        // Code 110 of length 3 becomes 011, so entries 3, 11, 19 and so on, 128 in all, lead to
        // the same symbol whatever bits follow.
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        const auto entry = static_cast<std::uint16_t>(len << 12 | symbols[index]);
        for (unsigned j = reversed; j < lookup.size(); j += 1u << len) lookup[j] = entry;
      }
      code <<= 1;
    }
    return true;
  }
};

class Inflater {
 public:
  Inflater(const Reader& reader, const Writer& writer)
      : reader_(reader), writer_(writer), input_(kInputBuffer), ring_(kRing) {}

  DecodeResult run() {
    for (;;) {
      const unsigned final = bits(1);
      const unsigned type = bits(2);
      DecodeResult r;
      if (type == 0) {
        r = stored();
      } else if (type == 1) {
        r = fixed();
      } else if (type == 2) {
        r = dynamic();
      } else {
        return DecodeResult::damaged;
      }
      if (r != DecodeResult::done) return r;
      if (final) break;
    }
    // Zeros made up after the end are the last bits to enter the buffer, so the stream is complete
    // only if they are all still there. With two such bytes, 16 held bits are fine, while 15 mean
    // that a made-up bit was decoded as data.
    if (held_ < 8 * overrun_) return DecodeResult::damaged;
    if (position_ > 0 && !writer_(ring_.data(), position_)) return DecodeResult::stopped;
    return DecodeResult::done;
  }

 private:
  // Appends one byte above the bits already held. Once the input has ended the reader is not
  // called again, and zero bytes are counted in `overrun_`, so callers need no end check of their
  // own but must test overran() in their loops.
  void feed() {
    if (next_ == filled_ && !ended_) {
      const std::int64_t n = reader_(input_.data(), input_.size());
      next_ = 0;
      filled_ = n > 0 ? static_cast<std::size_t>(n) : 0;
      // A read error counts as the end of the input.
      if (n <= 0) ended_ = true;
    }
    std::uint64_t byte = 0;
    if (next_ < filled_) {
      byte = input_[next_++];
    } else {
      ++overrun_;
    }
    buffer_ |= byte << held_;
    held_ += 8;
  }

  void need(int n) {
    while (held_ < n) feed();
  }

  unsigned bits(int n) {
    need(n);
    const auto value = static_cast<unsigned>(buffer_ & ((std::uint64_t{1} << n) - 1));
    buffer_ >>= n;
    held_ -= n;
    return value;
  }

  bool overran() const { return overrun_ > kOverrunLimit; }

  // The next symbol, or -1 for a code that is not in the table.
  int symbol(const Huffman& h) {
    need(kMaxBits);
    const std::uint16_t entry = h.lookup[buffer_ & ((1u << kLookupBits) - 1)];
    if (entry != 0) {
      const int len = entry >> 12;
      buffer_ >>= len;
      held_ -= len;
      return entry & 0x0FFF;
    }
    // The code is longer than 10 bits or does not exist. It is rebuilt one bit at a time: `first`
    // is the lowest code of the current length and `index` the position of its symbol, so a code
    // less than `count` above `first` is a match.
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((buffer_ >> (len - 1)) & 1);
      const int count = h.count[len];
      if (code - first < count) {
        buffer_ >>= len;
        held_ -= len;
        return h.symbols[index + (code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  bool put(std::uint8_t byte) {
    ring_[position_++] = byte;
    ++produced_;
    // The ring is written out only when full, and its bytes stay in place afterwards, so later
    // copies can still reach back across the wrap. What remains at the end is written by run().
    if (position_ == kRing) {
      position_ = 0;
      return writer_(ring_.data(), kRing);
    }
    return true;
  }

  DecodeResult stored() {
    // Stored data starts on a byte boundary. Bits arrive in whole bytes, so the remainder is the
    // unread part of the current byte: of 13 held bits 5 go, and the 8 kept are the first byte of
    // the length field.
    const int drop = held_ % 8;
    buffer_ >>= drop;
    held_ -= drop;
    const unsigned length = bits(16);
    const unsigned complement = bits(16);
    if (length != (~complement & 0xFFFFu)) return DecodeResult::damaged;
    for (unsigned i = 0; i < length; ++i) {
      if (!put(static_cast<std::uint8_t>(bits(8)))) return DecodeResult::stopped;
      if (overran()) return DecodeResult::damaged;
    }
    return DecodeResult::done;
  }

  DecodeResult fixed() {
    std::array<std::uint8_t, 288> lengths{};
    for (int s = 0; s < 144; ++s) lengths[s] = 8;
    for (int s = 144; s < 256; ++s) lengths[s] = 9;
    for (int s = 256; s < 280; ++s) lengths[s] = 7;
    for (int s = 280; s < 288; ++s) lengths[s] = 8;
    std::array<std::uint8_t, 32> distances{};
    distances.fill(5);
    literals_.build(lengths.data(), 288);
    distances_.build(distances.data(), 32);
    return codes();
  }

  // Reads the block's own tables, which are themselves Huffman coded. `literals_` first holds the
  // small code for the code lengths and is rebuilt for literals only after the last length has
  // been read.
  DecodeResult dynamic() {
    const int hlit = static_cast<int>(bits(5));
    const int hdist = static_cast<int>(bits(5));
    const int hclen = static_cast<int>(bits(4));
    if (hlit > 29) return DecodeResult::damaged;
    const int nlen = 257 + hlit;
    const int ndist = hdist + 1;
    std::array<std::uint8_t, 19> codeLengths{};
    for (int i = 0; i < hclen + 4; ++i) codeLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    if (!literals_.build(codeLengths.data(), 19)) return DecodeResult::damaged;
    std::array<std::uint8_t, 288 + 32> lengths{};
    int index = 0;
    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second. The check on `repeat` keeps it inside: at most 286 + 32 = 318 entries of the
    // 320.
    while (index < nlen + ndist) {
      const int sym = symbol(literals_);
      if (sym < 0 || overran()) return DecodeResult::damaged;
      if (sym < 16) {
        lengths[index++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat;
      if (sym == 16) {
        if (index == 0) return DecodeResult::damaged;
        value = lengths[index - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (index + repeat > nlen + ndist) return DecodeResult::damaged;
      while (repeat-- > 0) lengths[index++] = value;
    }
    // Symbol 256 ends the block; without a code for it codes() could never finish normally.
    if (lengths[256] == 0) return DecodeResult::damaged;
    if (!literals_.build(lengths.data(), nlen)) return DecodeResult::damaged;
    if (!distances_.build(lengths.data() + nlen, ndist)) return DecodeResult::damaged;
    return codes();
  }

  DecodeResult codes() {
    for (;;) {
      const int sym = symbol(literals_);
      if (sym < 0) return DecodeResult::damaged;
      if (sym < 256) {
        if (!put(static_cast<std::uint8_t>(sym))) return DecodeResult::stopped;
      } else if (sym == 256) {
        return overran() ? DecodeResult::damaged : DecodeResult::done;
      } else if (sym > 285) {
        return DecodeResult::damaged;
      } else {
        const int code = sym - 257;
        std::uint32_t length = kLengthBase[code];
        if (kLengthExtra[code] > 0) length += bits(kLengthExtra[code]);
        const int dsym = symbol(distances_);
        if (dsym < 0 || dsym > 31) return DecodeResult::damaged;
        std::uint32_t distance = kDistanceBase[dsym];
        if (kDistanceExtra[dsym] > 0) distance += bits(kDistanceExtra[dsym]);
        // `produced_` counts the whole output, so a copy cannot reach before the first byte and
        // pick up ring contents that were never decoded.
        if (distance > kWindow || distance > produced_) return DecodeResult::damaged;
        // Adding kRing first keeps the unsigned subtraction from wrapping: position 10 and
        // distance 20 give 131062, ten bytes before the ring's end.
        std::size_t from = (position_ + kRing - distance) % kRing;
        for (std::uint32_t i = 0; i < length; ++i) {
          // One byte at a time, so an overlapping copy repeats what it has just written.
          const std::uint8_t byte = ring_[from];
          from = (from + 1) % kRing;
          if (!put(byte)) return DecodeResult::stopped;
        }
      }
      // Made-up zeros may keep decoding as valid symbols, so without this check a cut stream could
      // produce output without end.
      if (overran()) return DecodeResult::damaged;
    }
  }

  // Held by reference: the reader and writer must outlive the Inflater.
  const Reader& reader_;
  const Writer& writer_;
  std::vector<std::uint8_t> input_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  std::uint64_t buffer_ = 0;
  int held_ = 0;
  int overrun_ = 0;
  std::vector<std::uint8_t> ring_;
  std::size_t position_ = 0;
  std::uint64_t produced_ = 0;
  Huffman literals_;
  Huffman distances_;
};

}  // namespace

DecodeResult inflate64(const Reader& reader, const Writer& writer) {
  auto inflater = std::make_unique<Inflater>(reader, writer);
  return inflater->run();
}

}  // namespace plimsa::unpack
