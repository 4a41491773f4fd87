// ArchiveReader: the bounded cursor every archive reader goes through. It never reads
// outside the bytes it was given; every shortage or malformed number becomes
// ArchiveError::damaged with the reader's whereabouts (which piece of the archive was
// being read) followed by a fixed ending.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ColumnCoding.h"

namespace plimsa {

class ArchiveReader {
 public:
  // The whereabouts is `where` followed by `suffix` (both must outlive the reader).
  ArchiveReader(ByteView bytes, std::string_view where, std::string_view suffix = {}) noexcept
      : bytes_(bytes), where_(where), suffix_(suffix) {}

  // The next n bytes; ": cut short" when n is below zero or fewer remain.
  ByteView take(std::int64_t n);
  std::uint8_t byte();
  std::uint32_t uint32();
  std::uint64_t uint64();
  std::int64_t int64() { return static_cast<std::int64_t>(uint64()); }
  // One LEB128 number: ": number too long" for a tenth byte above 1, ": cut short" when the
  // bytes end (the position is then at the end).
  std::uint64_t varint() {
    // Most numbers are one byte, read in place: a state walk or a column reads millions.
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) return bytes_[pos_++];
    return longVarint();
  }
  // A varint of at most `limit`: ": count <value> over <limit>".
  std::uint64_t count(std::uint64_t limit) {
    const std::uint64_t value = varint();
    if (value > limit) failCount(value, limit);
    return value;
  }
  std::int64_t zigzag() { return ZigZag::decode(varint()); }
  // `n` numbers into `out`, as `n` calls of varint() or zigzag() would read them and failing
  // where they would. A column of thousands is read with its cursor held in a register
  // (stores through `out` could otherwise be the cursor's own), eight one-byte numbers at a
  // time where they come in a row, and a longer one from a word.
  void varints(std::uint64_t* out, std::size_t n) { readMany(out, n, [](std::uint64_t v) { return v; }); }
  void zigzags(std::int64_t* out, std::size_t n) { readMany(out, n, ZigZag::decode); }

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  bool atEnd() const noexcept { return pos_ >= bytes_.size(); }

  // ArchiveError::damaged with the whereabouts and the ending.
  [[noreturn]] void fail(std::string_view ending) const;
  ArchiveError error(std::string_view ending) const;
  std::string whereabouts() const;

 private:
  template <class T, class Decode>
  void readMany(T* out, std::size_t n, Decode decode) {
    const std::uint8_t* const data = bytes_.data();
    const std::size_t size = bytes_.size();
    std::size_t pos = pos_;
    std::size_t i = 0;
    while (i < n) {
      if (n - i >= 8 && size - pos >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + pos, sizeof word);
        if ((word & 0x8080808080808080u) == 0) {
          for (std::size_t k = 0; k < 8; ++k) out[i + k] = decode(data[pos + k]);
          i += 8;
          pos += 8;
          continue;
        }
      }
      if (pos < size && data[pos] < 0x80) {
        out[i++] = decode(data[pos++]);
        continue;
      }
      if (size - pos >= 10) {
        std::uint64_t value;
        const std::size_t length = Varint::readInWords(data + pos, value);
        if (length != 0) {
          out[i++] = decode(value);
          pos += length;
          continue;
        }
      }
      pos_ = pos;
      out[i++] = decode(longVarint());
      pos = pos_;
    }
    pos_ = pos;
  }
  std::uint64_t longVarint();
  [[noreturn]] void failCount(std::uint64_t value, std::uint64_t limit) const;

  ByteView bytes_;
  std::size_t pos_ = 0;
  std::string_view where_;
  std::string_view suffix_;
};

}  // namespace plimsa
