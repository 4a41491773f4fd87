// The byte codings every column of the header archive is made of: unsigned LEB128 numbers
// (Varint), zigzag mapping of signed numbers (ZigZag), columns of 64-bit integers
// (IntColumn) and columns of byte strings (ByteColumn). Pure functions over plain bytes;
// every reader either returns exactly the values asked for or throws one ColumnError.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/Error.h"
#include "core/base/text/Utf8.h"

namespace plimsa {

using Bytes = std::vector<std::uint8_t>;

// An allocator whose elements are left as they are when a vector grows by resize(): for bytes
// a decoder then writes every one of (zeroes written first would be a second pass over them).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
// Bytes a decoder fills whole, grown without zeroes.
using RawBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// The failure of a column reader. It has no user sentence of its own: the sub-block reader
// turns it into an ArchiveError in its own words, other callers get it as it is.
class ColumnError : public Error {
 public:
  enum class Kind {
    unknownCodec,   // a codec byte that names no codec
    unavailable,    // a codec this build cannot decode (LZFSE)
    truncated,      // the bytes end before the values asked for
    overflow,       // a LEB128 number wider than 64 bits
    countMismatch,  // bytes left after the values asked for
    damaged,        // a compressed column that does not unpack to its recorded length
  };

  explicit ColumnError(Kind kind, std::uint8_t codec = 0);
  Kind kind() const noexcept { return kind_; }
  // The codec byte of unknownCodec and unavailable.
  std::uint8_t codec() const noexcept { return codec_; }

  friend bool operator==(const ColumnError& a, const ColumnError& b) {
    return a.kind_ == b.kind_ && a.codec_ == b.codec_;
  }

 private:
  Kind kind_;
  std::uint8_t codec_;
};

// A half-open range [lower, upper) of byte offsets into a column.
struct ColumnRange {
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
  constexpr std::size_t size() const noexcept { return upper - lower; }
  friend constexpr bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

namespace Varint {

// At most ten bytes: seven bits a byte, low group first, bit 7 set on all but the last.
// Inlined where it is used: columns append a number or two a row, most of one byte.
[[gnu::always_inline]] inline void append(std::uint64_t value, Bytes& out) {
  if (value < 0x80) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Eight bytes' low seven bits, lowest first, as one 56-bit number.
constexpr std::uint64_t packGroups(std::uint64_t word) noexcept {
  word &= 0x7F7F7F7F7F7F7F7Fu;
  word = (word & 0x007F007F007F007Fu) | (word & 0x7F007F007F007F00u) >> 1;
  word = (word & 0x00003FFF00003FFFu) | (word & 0x3FFF00003FFF0000u) >> 2;
  return (word & 0x000000000FFFFFFFu) | (word & 0x0FFFFFFF00000000u) >> 4;
}

// One number at `at`, of which ten bytes may be read, without a branch on its length
// (keys are hashes, nine or ten bytes each at random): its length, or 0 where it is too
// long, for the byte-by-byte reading to say so.
inline std::size_t readInWords(const std::uint8_t* at, std::uint64_t& value) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  const std::uint64_t ends = ~word & 0x8080808080808080u;
  if (ends != 0) {
    const auto length = static_cast<std::size_t>(__builtin_ctzll(ends) / 8 + 1);
    value = packGroups(length == 8 ? word : word & ((std::uint64_t{1} << (8 * length)) - 1));
    return length;
  }
  const std::uint64_t ninth = at[8];
  const std::uint64_t tenth = at[9];
  const std::uint64_t ten = ninth >> 7;
  if (ten != 0 && tenth > 1) return 0;
  value = packGroups(word) | (ninth & 0x7F) << 56 | (tenth & (0 - ten)) << 63;
  return 9 + ten;
}

// Outcome of the one LEB128 reading rule that every archive reader shares.
enum class ReadResult { ok, truncated, overflow };

// Reads one number at `pos` and moves `pos` past it. On `truncated` the position is left
// at the end of the bytes; on `overflow` (a tenth byte above 1) just before that byte.
inline ReadResult tryRead(ByteView bytes, std::size_t& pos, std::uint64_t& value) noexcept {
  const std::size_t size = bytes.size();
  if (pos >= size) return ReadResult::truncated;
  std::uint8_t byte = bytes[pos];
  if (byte < 0x80) {  // the common one-byte number
    ++pos;
    value = byte;
    return ReadResult::ok;
  }
  std::uint64_t result = 0;
  unsigned shift = 0;
  for (;;) {
    byte = bytes[pos];
    if (shift == 63 && byte > 1) return ReadResult::overflow;
    result |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    ++pos;
    if ((byte & 0x80) == 0) {
      value = result;
      return ReadResult::ok;
    }
    shift += 7;
    if (pos >= size) return ReadResult::truncated;
  }
}

// The same, failing with ColumnError truncated or overflow.
std::uint64_t read(ByteView bytes, std::size_t& pos);

}  // namespace Varint

namespace ZigZag {
constexpr std::uint64_t encode(std::int64_t n) noexcept {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
constexpr std::int64_t decode(std::uint64_t u) noexcept {
  return static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1)));
}
}  // namespace ZigZag

namespace IntColumn {

// LEB128(ZigZag(v - base)) for every value, in wrapping 64-bit arithmetic.
Bytes encodeFromBase(std::span<const std::int64_t> values, std::int64_t base);
// Exactly `count` values; bytes left over are countMismatch.
std::vector<std::int64_t> decodeFromBase(ByteView bytes, std::size_t count, std::int64_t base);
// The same into `values` (its memory reused); it holds anything when this throws.
void decodeFromBaseInto(ByteView bytes, std::size_t count, std::int64_t base, std::vector<std::int64_t>& values);
// Each value as the difference to the one before, the first to `base`.
Bytes encodeDeltas(std::span<const std::int64_t> values, std::int64_t base);
std::vector<std::int64_t> decodeDeltas(ByteView bytes, std::size_t count, std::int64_t base);

}  // namespace IntColumn

namespace ByteColumn {

// LEB128(length) and the bytes, for one string.
inline void append(std::string_view text, Bytes& out) {
  Varint::append(text.size(), out);
  if (text.empty()) return;
  // Grown and copied into, rather than inserted: the range insert's general path was a
  // good part of building every sub-block's text columns.
  const std::size_t at = out.size();
  out.resize(at + text.size());
  std::memcpy(out.data() + at, text.data(), text.size());
}

// The strings text(0) ... text(n - 1) as above, in order, with the room for all of them
// made at once: growing the bytes string by string (a call, and zeroes written, for each of
// a sub-block's thousands of rows) was a good part of building its text columns.
template <class Text>
void appendEach(std::size_t n, const Text& text, Bytes& out) {
  std::size_t room = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t length = text(i).size();
    room += length + 1;
    for (; length >= 0x80; length >>= 7) ++room;
  }
  const std::size_t at = out.size();
  out.resize(at + room);
  std::uint8_t* to = out.data() + at;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = text(i);
    std::size_t length = t.size();
    for (; length >= 0x80; length >>= 7) *to++ = static_cast<std::uint8_t>(length | 0x80);
    *to++ = static_cast<std::uint8_t>(length);
    if (!t.empty()) std::memcpy(to, t.data(), t.size());
    to += t.size();
  }
}

// Every string of the sequence as above, in order.
template <class Strings>
Bytes encode(const Strings& strings) {
  Bytes out;
  for (const auto& s : strings) append(std::string_view(reinterpret_cast<const char*>(std::data(s)), std::size(s)), out);
  return out;
}

// Where each of `count` strings lies in the bytes (which must be below 4 GiB); the last
// must end exactly at the end of the bytes.
std::vector<ColumnRange> ranges(ByteView bytes, std::size_t count);
// The same into `out` (its memory reused); it holds anything when this throws.
void rangesInto(ByteView bytes, std::size_t count, std::vector<ColumnRange>& out);
// The strings themselves.
std::vector<Bytes> decode(ByteView bytes, std::size_t count);

}  // namespace ByteColumn

}  // namespace plimsa
