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

std::vector<std::uint8_t> ArchiveSortRun::encode(ArchiveSortOrder order, std::span<const ArchiveSortRunEntry> entries,
                                                 std::span<const std::uint8_t> texts) {
  const bool isText = ArchiveSortOrders::isText(order);
  std::vector<std::uint8_t> out{'P', 'L', 'S', 'R', 1, ArchiveSortOrders::rawValue(order)};
  out.reserve(headSize + entries.size() * (isText ? 21 : 17) + (isText ? texts.size() : 0) + 4);
  LittleEndian::append(out, static_cast<std::int64_t>(entries.size()));
  for (const auto& entry : entries) {
    LittleEndian::append(out, entry.key);
    LittleEndian::append(out, entry.number);
    out.push_back(entry.cell);
    if (isText) {
      LittleEndian::append(out, entry.textLen);
      const auto text = texts.subspan(entry.textAt, entry.textLen);
      out.insert(out.end(), text.begin(), text.end());
    }
  }
  LittleEndian::append(out, CRC32::checksumBytes(out));
  return out;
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
  left_ = status.st_size - 4;
  buffer_.resize(bufferSize);
  std::uint8_t head[headSize];
  take(head, headSize);
  if (std::memcmp(head, "PLSR", 4) != 0 || head[4] != 1 || head[5] != ArchiveSortOrders::rawValue(order)) {
    throw ArchiveError::damaged(name_ + ": not a run");
  }
  count_ = LittleEndian::read<std::int64_t>(head + 6);
  // Every entry takes at least 17 bytes, so a count the file cannot hold is refused now
  // rather than trusted by whoever sizes the merge from it.
  if (count_ < 0) throw ArchiveError::damaged(name_ + ": not a run");
  if (count_ > (status.st_size - headSize - 4) / 17) throw ArchiveError::damaged(name_ + ": cut short");
}

void ArchiveSortRunReader::refill() {
  if (left_ == 0) throw ArchiveError::damaged(name_ + ": cut short");
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, bufferSize));
  const auto got = SortFileCalls::readAt(fd_.get(), buffer_.data(), want, offset_, name_);
  if (got == 0) throw ArchiveError::io(EIO, "read " + name_);
  crc_ = CRC32::checksumRaw(buffer_.data(), got, crc_);
  offset_ += static_cast<std::int64_t>(got);
  left_ -= static_cast<std::int64_t>(got);
  at_ = 0;
  end_ = got;
}

void ArchiveSortRunReader::take(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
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
      text_.resize(size);
      take(text_.data(), size);
    }
    ++taken_;
    return true;
  }
  if (left_ == 0 && at_ == end_ && crc_ == expected_) return false;
  throw ArchiveError::damaged(name_ + ": checksum");
}

}  // namespace plimsa
