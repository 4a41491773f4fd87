/*
 * Moves one position, pos_, over borrowed bytes. Fixed-width reads go through take(), which checks
 * the length before it advances; varints the inline code does not finish come to longVarint().
 * That one works on pos_ itself, so readMany() stores its local position before the call and loads
 * it again after.
 */
#include "core/archive/format/ArchiveReader.h"

#include "core/base/text/Decimal.h"

namespace plimsa {

std::string ArchiveReader::whereabouts() const {
  std::string text(where_);
  text += suffix_;
  return text;
}

ArchiveError ArchiveReader::error(std::string_view ending) const {
  std::string text = whereabouts();
  text += ending;
  return ArchiveError::damaged(std::move(text));
}

void ArchiveReader::fail(std::string_view ending) const { throw error(ending); }

ByteView ArchiveReader::take(std::int64_t n) {
  if (n < 0 || static_cast<std::uint64_t>(n) > remaining()) fail(": cut short");
  const ByteView slice = bytes_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return slice;
}

std::uint8_t ArchiveReader::byte() { return take(1)[0]; }

std::uint32_t ArchiveReader::uint32() {
  const ByteView b = take(4);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint64_t ArchiveReader::uint64() {
  const ByteView b = take(8);
  std::uint64_t value = 0;
  // The last byte is the highest: 01 02 and six zeros give 0x0201, 513.
  for (int i = 7; i >= 0; --i) value = value << 8 | b[static_cast<std::size_t>(i)];
  return value;
}

std::uint64_t ArchiveReader::longVarint() {
  std::uint64_t value;
  // A 64-bit varint fills at most ten bytes, and readInWords() is given no end, so it is tried
  // only with ten left; a length of 0 leaves the number to tryRead().
  if (bytes_.size() - pos_ >= 10) {
    if (const std::size_t length = Varint::readInWords(bytes_.data() + pos_, value); length != 0) {
      pos_ += length;
      return value;
    }
  }
  switch (Varint::tryRead(bytes_, pos_, value)) {
    case Varint::ReadResult::ok: return value;
    case Varint::ReadResult::overflow: fail(": number too long");
    case Varint::ReadResult::truncated: break;
  }
  pos_ = bytes_.size();
  fail(": cut short");
}

void ArchiveReader::failCount(std::uint64_t value, std::uint64_t limit) const {
  fail(": count " + decimal(value) + " over " + decimal(limit));
}

}  // namespace plimsa
