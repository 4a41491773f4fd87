/*
 * Writes sorted entries as a checksummed run file and streams them back one at a time. One
 * routine, emit, defines the byte layout for both the in-memory and the file form. The reader
 * takes its bytes through a single buffer that refill loads and checksums, so header and entries
 * are verified by the same path. Since the checksum is known only at the end, entries are handed
 * out before the file is proven whole, and a caller must call next until it returns false before
 * relying on them.
 */
#include "core/archive/order/ArchiveSortRun.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/LittleEndian.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/base/CRC32.h"

namespace plimsa {

namespace {
constexpr std::int64_t headSize = 14;
}

namespace {

// Hands the run's bytes to `sink` in pieces, the CRC of everything before it last.
template <class Sink>
void emit(ArchiveSortOrder order, std::span<const ArchiveSortRunEntry> entries, std::span<const std::uint8_t> texts,
          Sink&& sink) {
  const bool isText = ArchiveSortOrders::isText(order);
  std::uint32_t crc = 0;
  const auto out = [&](std::span<const std::uint8_t> bytes) {
    // The running value is passed back in, so the checksum does not depend on how the bytes are
    // cut into pieces, and the reader may use different pieces.
    crc = CRC32::checksumRaw(bytes.data(), bytes.size(), crc);
    sink(bytes);
  };
  std::uint8_t head[headSize] = {'P', 'L', 'S', 'R', 1, ArchiveSortOrders::rawValue(order)};
  LittleEndian::put(head + 6, static_cast<std::int64_t>(entries.size()));
  out(head);
  // Eight bytes of key, eight of number, one of cell and four of text length; orders without text
  // write only the first 17.
  std::uint8_t fixed[21];
  for (const auto& entry : entries) {
    LittleEndian::put(fixed, entry.key);
    LittleEndian::put(fixed + 8, entry.number);
    fixed[16] = static_cast<std::uint8_t>(entry.cell);
    if (!isText) {
      out({fixed, 17});
      continue;
    }
    LittleEndian::put(fixed + 17, static_cast<std::uint32_t>(entry.textLen));
    out(fixed);
    out(texts.subspan(entry.textAt, entry.textLen));
  }
  std::uint8_t tail[4];
  LittleEndian::put(tail, crc);
  // Goes straight to the sink, because sending it through out would fold the checksum into itself.
  sink(std::span<const std::uint8_t>(tail));
}

}  // namespace

std::vector<std::uint8_t> ArchiveSortRun::encode(ArchiveSortOrder order, std::span<const ArchiveSortRunEntry> entries,
                                                 std::span<const std::uint8_t> texts) {
  std::vector<std::uint8_t> out;
  emit(order, entries, texts, [&](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
  return out;
}

void ArchiveSortRun::write(const std::filesystem::path& url, ArchiveSortOrder order,
                           std::span<const ArchiveSortRunEntry> entries, std::span<const std::uint8_t> texts) {
  // Streamed through a small buffer: a run's bytes are never held whole beside its entries.
  constexpr std::size_t bufferBytes = 1048576;
  const auto name = SortFileCalls::nameOf(url);
  auto fd = SortFileCalls::open(url, O_WRONLY | O_CREAT | O_TRUNC);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(bufferBytes);
  std::int64_t at = 0;
  const auto flush = [&] {
    SortFileCalls::writeAt(fd.get(), buffer, at, name);
    at += static_cast<std::int64_t>(buffer.size());
    buffer.clear();
  };
  emit(order, entries, texts, [&](std::span<const std::uint8_t> bytes) {
    // Flushing before the insert keeps the buffer within its reserved size. A single text larger
    // than the limit meets an empty buffer, is held whole there and leaves with the next flush.
    if (buffer.size() + bytes.size() > bufferBytes && !buffer.empty()) flush();
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  });
  if (!buffer.empty()) flush();
  SortFileCalls::sync(fd.get(), name);
}

ArchiveSortRunReader::ArchiveSortRunReader(const std::filesystem::path& url, ArchiveSortOrder order)
    : url_(url),
      name_(SortFileCalls::nameOf(url)),
      fd_(SortFileCalls::open(url, O_RDONLY)),
      isText_(ArchiveSortOrders::isText(order)) {
  struct stat status {};
  if (::fstat(fd_.get(), &status) < 0 || status.st_size < headSize + 4) {
    throw ArchiveError::damaged(name_ + ": too short");
  }
  std::uint8_t tail[4];
  if (SortFileCalls::readAt(fd_.get(), tail, 4, status.st_size - 4, name_) < 4) {
    throw ArchiveError::damaged(name_ + ": cut short");
  }
  expected_ = LittleEndian::read<std::uint32_t>(tail);
  // Leaves out the trailing checksum, so refill can never pass those four bytes to the parser or
  // count them in crc_.
  left_ = status.st_size - 4;
  buffer_.resize(bufferSize);
  std::uint8_t head[headSize];
  // Reading the header through take also brings it into the running checksum, which starts at the
  // first byte of the file.
  take(head, headSize);
  if (std::memcmp(head, "PLSR", 4) != 0 || head[4] != 1 || head[5] != ArchiveSortOrders::rawValue(order)) {
    throw ArchiveError::damaged(name_ + ": not a run");
  }
  count_ = LittleEndian::read<std::int64_t>(head + 6);
  // Every entry takes at least 17 bytes, so a count the file cannot hold is refused now
  // rather than trusted by whoever sizes the merge from it.
  if (count_ < 0) throw ArchiveError::damaged(name_ + ": not a run");
  // A file of 52 bytes leaves 52 - 14 - 4 = 34 for entries, so a count of 3 is refused and 2 is
  // accepted. Text orders need more per entry, so for them this is only an upper bound.
  if (count_ > (status.st_size - headSize - 4) / 17) throw ArchiveError::damaged(name_ + ": cut short");
}

void ArchiveSortRunReader::refill() {
  if (left_ == 0) throw ArchiveError::damaged(name_ + ": cut short");
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, bufferSize));
  const auto got = SortFileCalls::readAt(fd_.get(), buffer_.data(), want, offset_, name_);
  // A short read is fine, since the next refill goes on from offset_. Zero bytes while left_ says
  // there are more means the file no longer delivers what fstat reported, which is raised as an
  // I/O error and not as damage.
  if (got == 0) throw ArchiveError::io(EIO, "read " + name_);
  crc_ = CRC32::checksumRaw(buffer_.data(), got, crc_);
  offset_ += static_cast<std::int64_t>(got);
  left_ -= static_cast<std::int64_t>(got);
  at_ = 0;
  end_ = got;
}

void ArchiveSortRunReader::take(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // Refilling only when the buffer is used up lets a value span two fills: the loop copies the
    // tail of one and the start of the next.
    if (at_ == end_) refill();
    const std::size_t n = std::min(size, end_ - at_);
    std::memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    out += n;
    size -= n;
  }
}

bool ArchiveSortRunReader::next() {
  if (taken_ < count_) {
    std::uint8_t fixed[17];
    take(fixed, sizeof fixed);
    key_ = LittleEndian::read<std::uint64_t>(fixed);
    number_ = LittleEndian::read<std::int64_t>(fixed + 8);
    cell_ = fixed[16];
    if (isText_) {
      std::uint8_t length[4];
      take(length, 4);
      const auto size = LittleEndian::read<std::uint32_t>(length);
      // A length past what the file still holds is damage, found before any allocation.
      if (static_cast<std::int64_t>(size) > left_ + static_cast<std::int64_t>(end_ - at_)) {
        throw ArchiveError::damaged(name_ + ": cut short");
      }
      // The vector is reused between entries, so a reference from text() shows the new entry after
      // the next call. For orders without text it stays empty.
      text_.resize(size);
      take(text_.data(), size);
    }
    ++taken_;
    return true;
  }
  // crc_ covers the whole content only once left_ is 0, and at_ equal to end_ shows that no bytes
  // follow the last entry in the buffer.
  if (left_ == 0 && at_ == end_ && crc_ == expected_) return false;
  throw ArchiveError::damaged(name_ + ": checksum");
}

}  // namespace plimsa
