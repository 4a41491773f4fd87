/*
 * Turns the rows of one block into its stored bytes and back. On the way in, encode cuts the
 * ascending rows into eight spans and encodeSubBlocks makes the bytes of each sub-block, gathers
 * counts and dates, then writes the header and appends the sub-blocks in order. On the way out,
 * Header::parse must come first: subBlock and subBlockBytes find their bytes through the entries
 * it has checked. Nothing is kept between calls.
 */
#include "core/archive/format/ArchiveBlock.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "core/archive/format/ArchiveReader.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

// Writes the low `width` bytes of the value, lowest first, whatever the host's byte order. Signed
// values come in cast to unsigned, so a date before 1970 keeps its two's complement bits and reads
// back negative.
void put(std::uint8_t* at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::string ArchiveBlock::whereabouts(std::int64_t id, int index) {
  return "block " + decimal(id) + " sub-block " + decimal(index);
}

Bytes ArchiveBlock::encode(std::int64_t id, std::span<const ArchiveRow> rows, ColumnCodec codec, const EachOf& each) {
  // The unsigned compare refuses negative ids too: -1 becomes 2^64 - 1, far above maxID.
  if (static_cast<std::uint64_t>(id) > static_cast<std::uint64_t>(maxID)) {
    throw ArchiveError::badRows("block id " + decimal(id));
  }
  const std::int64_t first = firstNumber(id);
  const std::int64_t last = lastNumber(id);
  // Only the two ends are looked at, which is enough for ascending rows; a stray number in the
  // middle is left to the cutting below.
  if (!rows.empty() && (rows.front().number < first || rows.front().number > last || rows.back().number < first ||
                        rows.back().number > last)) {
    throw ArchiveError::badRows("rows outside block " + decimal(id));
  }
  SubBlockSpans subRows;
  std::size_t at = 0;
  for (int i = 0; i < subBlocks; ++i) {
    // With 8192 numbers to a sub-block, block 1 starts at 65536 and its sub-block 0 ends at 65536
    // + 8192 - 1 = 73727. A gap in the numbers simply leaves an empty span.
    const std::int64_t bound = first + (i + 1) * ArchiveSubBlock::span - 1;
    const std::size_t start = at;
    while (at < rows.size() && rows[at].number <= bound) ++at;
    subRows[static_cast<std::size_t>(i)] = rows.subspan(start, at - start);
  }
  // The last bound is the block's last number and the last row lies within it, so a row left over
  // means that a larger number stands before a smaller one.
  if (at < rows.size()) {
    // The sub-blocks' own failures come first, as they always have.
    encodeSubBlocks(id, subRows, codec, each);
    throw ArchiveError::badRows("rows out of order in block " + decimal(id));
  }
  return encodeSubBlocks(id, subRows, codec, each);
}

Bytes ArchiveBlock::encodeSubBlocks(std::int64_t id, const SubBlockSpans& subRows, ColumnCodec codec, const EachOf& each,
                                    const SubBlockFilters& filters, const SubBlockColumns& columns,
                                    const SubBlockPacked& packed, const SubBlockRead& read) {
  if (static_cast<std::uint64_t>(id) > static_cast<std::uint64_t>(maxID)) {
    throw ArchiveError::badRows("block id " + decimal(id));
  }
  const std::int64_t first = firstNumber(id);

  // A sub-block given as columns offers only numbers, flags and dates here, not enough to encode
  // from, so its stored bytes must come along. Its rows must be empty, or the counts could come
  // from two differing sources.
  for (std::size_t k = 0; k < subBlocks; ++k) {
    const SubBlock* given = read[k];
    if (given == nullptr) continue;
    if (packed[k] == nullptr) {
      throw ArchiveError::badRows("sub-block " + decimal(static_cast<std::int64_t>(k)) +
                                  " given as columns without its stored bytes");
    }
    if (!subRows[k].empty() || given->flags.size() != given->count() || given->dates.size() != given->count()) {
      throw ArchiveError::badRows("sub-block " + decimal(static_cast<std::int64_t>(k)) +
                                  " given both as rows and as columns, or with columns short of its rows");
    }
  }
  const auto rowsOf = [&](std::size_t k) { return read[k] != nullptr ? read[k]->count() : subRows[k].size(); };
  std::array<Bytes, subBlocks> subs;
  FilterCounts counts;
  std::size_t rowCount = 0;
  for (std::size_t k = 0; k < subBlocks; ++k) {
    if (read[k] != nullptr) {
      for (const ArchiveFlags flags : read[k]->flags) counts.add(flags);
    } else {
      for (const ArchiveRow& row : subRows[k]) counts.add(row.flags);
    }
    rowCount += rowsOf(k);
  }
  // The sub-blocks are encoded apart, so side by side when the caller can; the first
  // failure in sub-block order is the one reported, as a loop would report it.
  std::array<std::exception_ptr, subBlocks> failed;
  // Each call writes only subs[k] and failed[k], so calls for different k may run at once. An
  // exception is kept rather than let out through the caller's `each`. An empty sub-block leaves
  // no bytes, and subBlock reads length 0 back as empty.
  const auto encodeOne = [&](std::size_t k) {
    if (rowsOf(k) == 0) return;
    try {
      const std::int64_t base = first + static_cast<std::int64_t>(k) * ArchiveSubBlock::span;
      // Stored bytes win over built columns, and those over plain rows; a filter is used only in
      // the last case.
      if (Bytes* stored = packed[k]) {
        if (ArchiveSubBlock::layout(*stored, whereabouts(id, static_cast<int>(k)), true).rows != rowsOf(k)) {
          throw ArchiveError::badRows("stored sub-block " + decimal(base) + " differs from its rows");
        }
        // The caller's buffer is given up here, even if another sub-block fails and the whole call
        // then throws.
        subs[k] = std::move(*stored);
      } else if (const ArchiveSubBlock::Columns* built = columns[k]) {
        if (built->base != base || built->rows != subRows[k].size()) {
          throw ArchiveError::badRows("columns of sub-block " + decimal(base) + " differ from its rows");
        }
        subs[k] = ArchiveSubBlock::pack(*built, codec);
      } else {
        subs[k] = ArchiveSubBlock::encode(subRows[k], base, codec, filters[k]);
      }
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  if (each) {
    each(subBlocks, encodeOne);
  } else {
    for (std::size_t k = 0; k < subBlocks; ++k) encodeOne(k);
  }
  for (const auto& failure : failed) {
    if (failure) std::rethrow_exception(failure);
  }

  // Rows of unknown date are left out, so the size of this list becomes the header's dated rows
  // and may be below the row count.
  std::vector<std::int64_t> dates;
  dates.reserve(rowCount);
  for (std::size_t k = 0; k < subBlocks; ++k) {
    if (const SubBlock* columns = read[k]) {
      for (std::size_t i = 0; i < columns->count(); ++i) {
        if (!columns->flags[i].contains(ArchiveFlags::unknownDate)) dates.push_back(columns->dates[i]);
      }
    } else {
      for (const ArchiveRow& row : subRows[k]) {
        if (!row.flags.contains(ArchiveFlags::unknownDate)) dates.push_back(row.date);
      }
    }
  }
  // Only the smallest, the middle and the largest are wanted: no full sort.
  std::int64_t dateMin = 0, dateMedian = 0, dateMax = 0;
  // After nth_element nothing before the middle is larger and nothing after it smaller, so each
  // end is sought in its own half. An even count takes the upper middle: 10, 20, 30, 40 gives 30.
  // Without dated rows all three stay 0.
  if (!dates.empty()) {
    const auto middle = dates.begin() + static_cast<std::ptrdiff_t>(dates.size() / 2);
    std::nth_element(dates.begin(), middle, dates.end());
    dateMedian = *middle;
    dateMin = *std::min_element(dates.begin(), middle + 1);
    dateMax = *std::max_element(middle, dates.end());
  }

  // Summed in 64 bits so that it can't wrap before the check; offsets and lengths are stored in
  // 32.
  std::uint64_t total = headerSize;
  for (const auto& s : subs) total += s.size();
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw ArchiveError::badRows("block " + decimal(id) + " too large");
  }

  Bytes out(headerSize);
  out.reserve(total);
  std::memcpy(out.data(), "PLBK", 4);
  out[4] = format;
  put(&out[8], static_cast<std::uint64_t>(id), 8);
  put(&out[16], rowCount, 4);
  put(&out[20], dates.size(), 4);
  put(&out[24], static_cast<std::uint64_t>(dateMin), 8);
  put(&out[32], static_cast<std::uint64_t>(dateMedian), 8);
  put(&out[40], static_cast<std::uint64_t>(dateMax), 8);
  for (std::size_t c = 0; c < FilterCounts::size; ++c) put(&out[48 + 4 * c], counts.values[c], 4);
  // Offsets count from the block's first byte: if sub-block 0 takes 1000 bytes, sub-block 1 starts
  // at 212 + 1000 = 1212.
  std::uint64_t offset = headerSize;
  for (std::size_t i = 0; i < subBlocks; ++i) {
    put(&out[112 + 12 * i], offset, 4);
    put(&out[116 + 12 * i], subs[i].size(), 4);
    put(&out[120 + 12 * i], rowsOf(i), 4);
    offset += subs[i].size();
  }
  // Must come after every other header field, since it covers them all. It doesn't cover the
  // sub-blocks' bytes.
  put(&out[208], CRC32::checksumRaw(out.data(), 208), 4);
  for (const auto& s : subs) out.insert(out.end(), s.begin(), s.end());
  return out;
}

ArchiveBlock::Header ArchiveBlock::Header::parse(ByteView bytes, std::int64_t blockLength,
                                                 std::optional<std::int64_t> expectedID) {
  const std::string where =
      "block " + (expectedID ? decimal(*expectedID) : std::string("?")) + " header";
  auto fail = [&](std::string_view ending) { throw ArchiveError::damaged(where + std::string(ending)); };
  if (bytes.size() < headerSize) fail(": cut short");
  if (std::memcmp(bytes.data(), "PLBK", 4) != 0) fail(": not a block");
  ArchiveReader r(bytes.first(headerSize), where);
  r.take(4);
  Header h;
  h.format = r.byte();
  r.take(3);
  std::uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + 208, 4);  // little-endian host
  // Checked before the format, so a damaged format byte is reported as damage and not as a newer
  // format.
  if (CRC32::checksumRaw(bytes.data(), 208) != stored) fail(": checksum");
  if (h.format > ArchiveBlock::format) throw ArchiveError::newerFormat(h.format);
  h.id = r.int64();
  if (expectedID && h.id != *expectedID) fail(": holds block " + decimal(h.id));
  h.rows = r.uint32();
  h.datedRows = r.uint32();
  h.dateMin = r.int64();
  h.dateMedian = r.int64();
  h.dateMax = r.int64();
  for (auto& v : h.counts.values) v = r.uint32();
  std::int64_t sum = 0;
  for (auto& e : h.subs) {
    e.offset = r.uint32();
    e.length = r.uint32();
    e.rows = r.uint32();
    // The fields were read as 32-bit values into 64-bit ones, so offset plus length can't
    // overflow.
    if (e.offset < static_cast<std::int64_t>(headerSize) || e.offset + e.length > blockLength ||
        e.rows > ArchiveSubBlock::span) {
      fail(": sub-block outside the block");
    }
    sum += e.rows;
  }
  // Counter 0 must equal the number of rows.
  if (h.rows != sum || h.rows < h.datedRows || h.counts.values[0] != h.rows) fail(": counts disagree");
  return h;
}

SubBlock ArchiveBlock::subBlock(int index, ByteView block, const Header& header, std::optional<ArchiveColumns> only) {
  // Wrapping arithmetic: a header read without an expected id may name any id.
  const auto base = static_cast<std::int64_t>(static_cast<std::uint64_t>(header.id) * span +
                                              static_cast<std::uint64_t>(index) * ArchiveSubBlock::span);
  const Entry& e = header.subs.at(static_cast<std::size_t>(index));
  if (e.length < 1) return ArchiveSubBlock::empty(base);
  const std::string where = whereabouts(header.id, index);
  SubBlock sub = ArchiveSubBlock::decode(subBlockBytes(index, block, header), base, where, only);
  if (static_cast<std::int64_t>(sub.count()) != e.rows) throw ArchiveError::damaged(where + ": row count");
  return sub;
}

// The view points into `block`, which must outlive it.
ByteView ArchiveBlock::subBlockBytes(int index, ByteView block, const Header& header) {
  const Entry& e = header.subs.at(static_cast<std::size_t>(index));
  if (e.length < 1) return {};
  // The header was checked against the length the caller gave; the bytes at hand decide.
  if (static_cast<std::uint64_t>(e.offset) + static_cast<std::uint64_t>(e.length) > block.size()) {
    throw ArchiveError::damaged(whereabouts(header.id, index) + ": cut short");
  }
  return block.subspan(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.length));
}

std::vector<ArchiveRow> ArchiveBlock::rows(ByteView block, std::optional<std::int64_t> expectedID) {
  const Header header = Header::parse(block, static_cast<std::int64_t>(block.size()), expectedID);
  std::vector<ArchiveRow> out;
  // parse has matched this count to the sum of eight bounded entries, so a damaged header can't
  // ask for a huge reservation.
  out.reserve(static_cast<std::size_t>(header.rows));
  for (int i = 0; i < subBlocks; ++i) {
    const SubBlock sub = subBlock(i, block, header);
    for (std::size_t k = 0; k < sub.count(); ++k) out.push_back(sub.row(k));
  }
  return out;
}

}  // namespace plimsa
