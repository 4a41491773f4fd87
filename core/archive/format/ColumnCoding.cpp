#include "core/archive/format/ColumnCoding.h"

#include <algorithm>
#include <limits>

namespace plimsa {
namespace {

const char* textOf(ColumnError::Kind kind) {
  switch (kind) {
    case ColumnError::Kind::unknownCodec: return "column: unknown codec";
    case ColumnError::Kind::unavailable: return "column: codec not available";
    case ColumnError::Kind::truncated: return "column: cut short";
    case ColumnError::Kind::overflow: return "column: number too long";
    case ColumnError::Kind::countMismatch: return "column: bytes after the last value";
    case ColumnError::Kind::damaged: return "column: does not unpack";
  }
  return "column error";
}

[[noreturn]] void fail(Varint::ReadResult result) {
  throw ColumnError(result == Varint::ReadResult::overflow ? ColumnError::Kind::overflow
                                                           : ColumnError::Kind::truncated);
}

template <bool Deltas>
void decodeInts(ByteView bytes, std::size_t count, std::int64_t base, std::vector<std::int64_t>& values) {
  // Every value takes at least one byte, so no more than the bytes can be asked for: the
  // room never trusts a count beyond them, and the values are written into it in place (a
  // search fills this for every row).
  const std::size_t room = std::min(count, bytes.size());
  values.resize(room);
  std::int64_t* const to = values.data();
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  std::uint64_t previous = static_cast<std::uint64_t>(base);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t raw;
    if (pos < size && data[pos] < 0x80) {
      raw = data[pos++];
    } else {
      const auto result = Varint::tryRead(bytes, pos, raw);
      if (result != Varint::ReadResult::ok) fail(result);
    }
    const std::uint64_t value = previous + static_cast<std::uint64_t>(ZigZag::decode(raw));
    // Never past the room: reading a value beyond the bytes fails above first.
    to[i] = static_cast<std::int64_t>(value);
    if constexpr (Deltas) previous = value;
  }
  if (pos != size) throw ColumnError(ColumnError::Kind::countMismatch);
}

}  // namespace

ColumnError::ColumnError(Kind kind, std::uint8_t codec) : Error(textOf(kind)), kind_(kind), codec_(codec) {}

std::uint64_t Varint::read(ByteView bytes, std::size_t& pos) {
  std::uint64_t value;
  const auto result = tryRead(bytes, pos, value);
  if (result != ReadResult::ok) fail(result);
  return value;
}

Bytes IntColumn::encodeFromBase(std::span<const std::int64_t> values, std::int64_t base) {
  Bytes out;
  out.reserve(values.size() * 2);
  for (const std::int64_t v : values) {
    Varint::append(ZigZag::encode(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) -
                                                            static_cast<std::uint64_t>(base))),
                   out);
  }
  return out;
}

std::vector<std::int64_t> IntColumn::decodeFromBase(ByteView bytes, std::size_t count, std::int64_t base) {
  std::vector<std::int64_t> values;
  decodeInts<false>(bytes, count, base, values);
  return values;
}

void IntColumn::decodeFromBaseInto(ByteView bytes, std::size_t count, std::int64_t base,
                                   std::vector<std::int64_t>& values) {
  decodeInts<false>(bytes, count, base, values);
}

Bytes IntColumn::encodeDeltas(std::span<const std::int64_t> values, std::int64_t base) {
  Bytes out;
  out.reserve(values.size() + 8);
  std::uint64_t previous = static_cast<std::uint64_t>(base);
  for (const std::int64_t v : values) {
    Varint::append(ZigZag::encode(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - previous)), out);
    previous = static_cast<std::uint64_t>(v);
  }
  return out;
}

std::vector<std::int64_t> IntColumn::decodeDeltas(ByteView bytes, std::size_t count, std::int64_t base) {
  std::vector<std::int64_t> values;
  decodeInts<true>(bytes, count, base, values);
  return values;
}

std::vector<ColumnRange> ByteColumn::ranges(ByteView bytes, std::size_t count) {
  std::vector<ColumnRange> out;
  rangesInto(bytes, count, out);
  return out;
}

void ByteColumn::rangesInto(ByteView bytes, std::size_t count, std::vector<ColumnRange>& out) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw ColumnError(ColumnError::Kind::countMismatch);
  // Every string takes at least its one length byte, so no more than the bytes can be asked
  // for: the room never trusts a count beyond them, and the ranges are written into it in
  // place (a search fills this for every row).
  out.resize(std::min(count, bytes.size()));
  ColumnRange* const to = out.data();
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t length;
    if (pos < size && data[pos] < 0x80) {
      length = data[pos++];
    } else {
      const auto result = Varint::tryRead(bytes, pos, length);
      if (result != Varint::ReadResult::ok) fail(result);
    }
    if (length > size - pos) throw ColumnError(ColumnError::Kind::truncated);
    // Never past the room: reading a length beyond the bytes fails above first.
    to[i] = {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(pos + length)};
    pos += length;
  }
  if (pos != size) throw ColumnError(ColumnError::Kind::countMismatch);
}

std::vector<Bytes> ByteColumn::decode(ByteView bytes, std::size_t count) {
  const auto where = ranges(bytes, count);
  std::vector<Bytes> out;
  out.reserve(where.size());
  for (const auto& r : where) out.emplace_back(bytes.begin() + r.lower, bytes.begin() + r.upper);
  return out;
}

}  // namespace plimsa
