/*
 * Turns a sorted stream of entries into three parallel columns, of keys, article numbers and flag
 * bytes, at offsets fixed by the entry count given up front. Entries gather in three buffers that
 * leave together once per chunk, while the chunk's checksum and its eight cell counts stay in
 * memory. Finishing writes the last short chunk, then the tables, then the header with the tables'
 * checksum. Callers construct, append exactly the announced number of entries in order, and finish
 * once; an entry is compared just with the one before it, so unsorted input would mark repeated
 * values as new.
 */
#include "core/archive/order/ArchiveSortWriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/LittleEndian.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

// Members are initialized in declaration order, so count and width are checked before the file is
// opened: a refused layout throws without truncating a file already at that path.
ArchiveSortWriter::ArchiveSortWriter(std::filesystem::path url, ArchiveSortOrder order, std::int64_t count,
                                     std::int64_t base, int numberWidth,
                                     std::vector<std::pair<std::int64_t, ArchiveSortFile::Fingerprint>> fingerprints)
    : url_(std::move(url)),
      name_(SortFileCalls::nameOf(url_)),
      order_(order),
      isText_(ArchiveSortOrders::isText(order)),
      count_(count),
      base_(base),
      numberWidth_(numberWidth),
      fingerprints_(std::move(fingerprints)),
      layout_(checkedLayout(count, fingerprints_.size(), numberWidth)),
      fd_(SortFileCalls::open(url_, O_RDWR | O_CREAT | O_TRUNC)) {
  SortFileCalls::resize(fd_.get(), layout_.length, name_);
  keys_.reserve(8 * ArchiveSortFile::chunk);
  numbers_.reserve(static_cast<std::size_t>(numberWidth) * ArchiveSortFile::chunk);
  flagBytes_.reserve(ArchiveSortFile::chunk);
}

ArchiveSortFile::Layout ArchiveSortWriter::checkedLayout(std::int64_t count, std::size_t blocks, int numberWidth) {
  if (count < 0 || static_cast<std::uint64_t>(count) > ArchiveSortFile::maxCount || (numberWidth != 4 && numberWidth != 8)) {
    throw ArchiveError::badRows("sort file: " + decimal(count) + " entries of width " + decimal(numberWidth));
  }
  return ArchiveSortFile::Layout::of(static_cast<std::uint64_t>(count), blocks, numberWidth);
}

int ArchiveSortWriter::widthFor(std::int64_t base, std::int64_t lastUnitBase) noexcept {
  // 128-bit arithmetic keeps the sum from overflowing. From base 0, a last unit at 4294959104 ends
  // at 4294967295 and takes 4 bytes; the next unit ends past 2^32 and needs 8, as does a negative
  // span.
  const __int128 span = static_cast<__int128>(lastUnitBase) + 8191 - base;
  return span >= 0 && span < (static_cast<__int128>(1) << 32) ? 4 : 8;
}

void ArchiveSortWriter::append(std::uint64_t key, std::int64_t number, std::span<const std::uint8_t> text,
                               std::uint8_t cell) {
  if (written_ >= count_) {
    throw ArchiveError::badRows("sort file: more than " + decimal(count_) + " entries");
  }
  std::uint8_t flag = cell & ArchiveSortFile::cellMask;
  // The first entry counts as new whatever its key, since prevKey_ starts at 0 and a real key may
  // be 0 too.
  bool same = written_ > 0 && key == prevKey_;
  if (isText_) {
    if (text.size() > 8) flag |= ArchiveSortFile::longText;
    same = same && std::ranges::equal(text, prevText_);
    prevText_.assign(text.begin(), text.end());
  }
  if (!same) flag |= ArchiveSortFile::newValue;
  prevKey_ = key;
  LittleEndian::append(keys_, key);
  if (numberWidth_ == 4) {
    // A number outside the window would be stored as another article: refuse it.
    const __int128 offset = static_cast<__int128>(number) - base_;
    if (offset < 0 || offset > 0xFFFFFFFF) {
      throw ArchiveError::badRows("sort file: article " + decimal(number) + " outside the numbers from " +
                                  decimal(base_));
    }
    LittleEndian::append(numbers_, static_cast<std::uint32_t>(offset));
  } else {
    LittleEndian::append(numbers_, number);
  }
  flagBytes_.push_back(flag);
  ++current_[cell & ArchiveSortFile::cellMask];
  ++written_;
  if (static_cast<std::int64_t>(flagBytes_.size()) == ArchiveSortFile::chunk) flush();
}

void ArchiveSortWriter::flush() {
  if (flagBytes_.empty()) return;
  // written_ already includes the buffered entries: with 100 written and 30 buffered, this chunk
  // starts at entry 70, its keys 560 bytes into their column.
  const std::int64_t first = written_ - static_cast<std::int64_t>(flagBytes_.size());
  SortFileCalls::writeAt(fd_.get(), keys_, layout_.keysAt + 8 * first, name_);
  SortFileCalls::writeAt(fd_.get(), numbers_, layout_.numbersAt + numberWidth_ * first, name_);
  SortFileCalls::writeAt(fd_.get(), flagBytes_, layout_.flagsAt + first, name_);
  // One checksum runs on through keys, numbers and flags, so a reader has to feed the columns in
  // this order.
  std::uint32_t crc = CRC32::checksumBytes(keys_);
  crc = CRC32::checksumBytes(numbers_, crc);
  crcs_.push_back(CRC32::checksumBytes(flagBytes_, crc));
  // Eight counts are added even when some are zero, so those of chunk n begin at index 8 * n.
  cellCounts_.insert(cellCounts_.end(), current_.begin(), current_.end());
  current_ = {};
  keys_.clear();
  numbers_.clear();
  flagBytes_.clear();
}

void ArchiveSortWriter::finish() {
  if (written_ != count_) {
    throw ArchiveError::badRows("sort file: " + decimal(written_) + " entries written of " + decimal(count_));
  }
  flush();
  std::vector<std::uint8_t> tables;
  tables.reserve(static_cast<std::size_t>(layout_.crcsAt - ArchiveSortFile::headerSize) + 4 * crcs_.size());
  for (const auto& [id, print] : fingerprints_) {
    LittleEndian::append(tables, id);
    LittleEndian::append(tables, print.crc);
    LittleEndian::append(tables, print.sets);
  }
  for (const auto value : cellCounts_) LittleEndian::append(tables, value);
  for (const auto value : crcs_) LittleEndian::append(tables, value);
  SortFileCalls::writeAt(fd_.get(), tables, ArchiveSortFile::headerSize, name_);

  std::vector<std::uint8_t> header{'P', 'L', 'S', 'O'};
  LittleEndian::append(header, std::uint16_t{1});
  header.push_back(ArchiveSortOrders::rawValue(order_));
  header.push_back(static_cast<std::uint8_t>(numberWidth_));
  LittleEndian::append(header, static_cast<std::uint64_t>(count_));
  LittleEndian::append(header, base_);
  LittleEndian::append(header, static_cast<std::uint32_t>(ArchiveSortFile::chunk));
  LittleEndian::append(header, static_cast<std::uint32_t>(fingerprints_.size()));
  LittleEndian::append(header, CRC32::checksumBytes(tables));
  // The fields so far fill 36 bytes; zeros pad them to 60 and the header's own checksum takes the
  // last four, 64 in all.
  header.resize(60, 0);
  LittleEndian::append(header, CRC32::checksumBytes(header));
  SortFileCalls::writeAt(fd_.get(), header, 0, name_);
  SortFileCalls::sync(fd_.get(), name_);
}

}  // namespace plimsa
