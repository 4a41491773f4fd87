/*
 * Opens a finished sort file through a memory mapping and reads its entries in place. Opening
 * checks the header, the length and the tables; entries are checked chunk by chunk, when
 * checkChunk is first called for a chunk. Readers therefore call checkChunk before key, number or
 * flags, which check nothing themselves. The verified flags and the read counter are atomics, so
 * this state is shared between threads without a lock.
 */
#include "core/archive/order/ArchiveSortFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/LittleEndian.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

// Sections follow each other as header, 16 bytes per block, 32 bytes of counts per chunk, 4 bytes
// of checksum per chunk, then keys, numbers and flags. Each entry field has its own column: 10
// entries of width 4 take 80 + 40 + 10 bytes from keysAt on.
ArchiveSortFile::Layout ArchiveSortFile::Layout::of(std::uint64_t count, std::uint64_t blocks, int width) noexcept {
  Layout layout;
  const std::uint64_t chunks = (count + chunk - 1) / chunk;
  const std::uint64_t countsAt = headerSize + 16 * blocks;
  const std::uint64_t crcsAt = countsAt + 32 * chunks;
  // Rounded up to a multiple of 8 for the 8-byte keys: checksums that end at 100 put the keys at
  // 104.
  const std::uint64_t keysAt = (crcsAt + 4 * chunks + 7) / 8 * 8;
  const std::uint64_t numbersAt = keysAt + 8 * count;
  const std::uint64_t flagsAt = numbersAt + static_cast<std::uint64_t>(width) * count;
  layout.countsAt = static_cast<std::int64_t>(countsAt);
  layout.crcsAt = static_cast<std::int64_t>(crcsAt);
  layout.keysAt = static_cast<std::int64_t>(keysAt);
  layout.numbersAt = static_cast<std::int64_t>(numbersAt);
  layout.flagsAt = static_cast<std::int64_t>(flagsAt);
  layout.length = static_cast<std::int64_t>(flagsAt + count);
  return layout;
}

ArchiveSortFile::ArchiveSortFile(const std::filesystem::path& url)
    : url_(url), mapped_(std::make_unique<SortFileCalls::MappedFile>(url, headerSize)) {
  const std::string name = SortFileCalls::nameOf(url);
  stamp_ = mapped_->stamp();
  map_ = mapped_->data();
  const std::size_t size = mapped_->size();
  const auto damaged = [&](const char* reason) { return ArchiveError::damaged(name + ": " + reason); };
  if (std::memcmp(map_, "PLSO", 4) != 0) throw damaged("not a sort file");
  // Comes before the fields are used, so that a damaged count or width is reported as a bad
  // checksum and not acted on.
  if (CRC32::checksumRaw(map_, 60) != LittleEndian::read<std::uint32_t>(map_ + 60)) throw damaged("header checksum");
  if (LittleEndian::read<std::uint16_t>(map_ + 4) != 1) throw damaged("version");
  const auto order = ArchiveSortOrders::fromRawValue(map_[6]);
  if (!order) throw damaged("order");
  order_ = *order;
  const int width = map_[7];
  const auto count = LittleEndian::read<std::uint64_t>(map_ + 8);
  // The count is bounded before the layout is computed, because Layout::of multiplies it without
  // looking for overflow.
  if ((width != 4 && width != 8) || LittleEndian::read<std::uint32_t>(map_ + 24) != chunk || count > maxCount) {
    throw damaged("header");
  }
  const auto blocks = LittleEndian::read<std::uint32_t>(map_ + 28);
  layout_ = Layout::of(count, blocks, width);
  // The exact length is what keeps the later offsets inside the mapping, so it has to be settled
  // before the tables are read.
  if (static_cast<std::uint64_t>(layout_.length) != size) throw damaged("length");
  chunks_ = static_cast<std::int64_t>((count + chunk - 1) / chunk);
  const auto tablesEnd = static_cast<std::size_t>(layout_.crcsAt + 4 * chunks_);
  const std::uint32_t tables = CRC32::checksumRaw(map_ + headerSize, tablesEnd - headerSize);
  if (tables != LittleEndian::read<std::uint32_t>(map_ + 32)) throw damaged("tables checksum");
  numberWidth_ = width;
  count_ = static_cast<std::int64_t>(count);
  base_ = LittleEndian::read<std::int64_t>(map_ + 16);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint8_t* at = map_ + headerSize + 16 * static_cast<std::size_t>(b);
    // Keyed by the 8-byte number that starts each record; the two 4-byte values after it are the
    // fingerprint.
    fingerprints_[LittleEndian::read<std::int64_t>(at)] = {LittleEndian::read<std::uint32_t>(at + 8),
                                                           LittleEndian::read<std::uint32_t>(at + 12)};
  }
  const auto flags = static_cast<std::size_t>(std::max<std::int64_t>(chunks_, 1));
  // The empty parentheses set each flag to 0, so no chunk counts as verified at first. A file
  // without entries still gets one flag.
  verified_.reset(new std::atomic<std::uint8_t>[flags]());
}

ArchiveSortFile::~ArchiveSortFile() = default;

std::unique_ptr<ArchiveSortFile> ArchiveSortFile::open(const std::filesystem::path& folder, ArchiveSortOrder order) {
  const auto url = folder / ArchiveSortOrders::fileName(order);
  struct stat status {};
  // Only a missing file gives null here. Other stat errors fall through to the constructor, which
  // meets the problem itself and throws.
  if (::stat(url.c_str(), &status) < 0 && errno == ENOENT) return nullptr;
  try {
    return std::make_unique<ArchiveSortFile>(url);
  } catch (const ArchiveError& e) {
    // Gone between the look and the open: the same as never there.
    if (e.kind() == ArchiveError::Kind::io && e.code() == ENOENT) return nullptr;
    throw;
  }
}

// The index is not checked: it must be from 0 up to, but not including, the entry count.
std::uint64_t ArchiveSortFile::key(std::int64_t i) const noexcept {
  return LittleEndian::read<std::uint64_t>(map_ + layout_.keysAt + 8 * i);
}

std::int64_t ArchiveSortFile::number(std::int64_t i) const noexcept {
  // Width 4 stores the distance from the base: base 5000 and a stored 12 give 5012. Width 8 stores
  // the number itself, so the base is not added.
  if (numberWidth_ == 4) return base_ + LittleEndian::read<std::uint32_t>(map_ + layout_.numbersAt + 4 * i);
  return LittleEndian::read<std::int64_t>(map_ + layout_.numbersAt + 8 * i);
}

std::uint8_t ArchiveSortFile::flags(std::int64_t i) const noexcept { return map_[layout_.flagsAt + i]; }

// These counts lie in the tables, whose checksum was compared at opening, so they can be read
// without checkChunk.
std::array<std::uint32_t, 8> ArchiveSortFile::cellCounts(std::int64_t k) const noexcept {
  std::array<std::uint32_t, 8> counts{};
  for (int cell = 0; cell < 8; ++cell) {
    counts[cell] = LittleEndian::read<std::uint32_t>(map_ + layout_.countsAt + 32 * k + 4 * cell);
  }
  return counts;
}

bool ArchiveSortFile::isVerified(std::int64_t k) const noexcept {
  // Acquire pairs with the release store in checkChunk.
  return verified_[static_cast<std::size_t>(k)].load(std::memory_order_acquire) != 0;
}

void ArchiveSortFile::checkChunk(std::int64_t k) const {
  // An entry takes 8 bytes of key, 1 of flags and 4 or 8 of number. A full chunk is counted on
  // every call, verified or not, since the caller is about to read it either way.
  const std::int64_t bytes = chunk * (9 + numberWidth_);
  // fetch_add returns the value before the addition, hence the second plus. The counter guards no
  // other data, so relaxed order is enough.
  if (readSinceRelease_.fetch_add(bytes, std::memory_order_relaxed) + bytes >= residentBudget) {
    readSinceRelease_.store(0, std::memory_order_relaxed);
    // Covers the entry columns only, leaving out the header and tables. The mapping stays in use
    // afterwards, as the reads below show.
    mapped_->release(static_cast<std::size_t>(layout_.keysAt), static_cast<std::size_t>(layout_.flagsAt + count_));
  }
  if (isVerified(k)) return;
  const std::int64_t first = k * chunk;
  // The last chunk may be shorter: if a chunk were 1000 entries, chunk 2 of a file with 2500 would
  // cover 2000 to 2500.
  const std::int64_t end = std::min(first + chunk, count_);
  const auto n = static_cast<std::size_t>(end - first);
  std::uint32_t crc = CRC32::checksumRaw(map_ + layout_.keysAt + 8 * first, 8 * n);
  // One checksum runs on through keys, numbers and flags; the order is part of the format, and
  // another order would give another value.
  crc = CRC32::checksumRaw(map_ + layout_.numbersAt + numberWidth_ * first, numberWidth_ * n, crc);
  crc = CRC32::checksumRaw(map_ + layout_.flagsAt + first, n, crc);
  if (crc != LittleEndian::read<std::uint32_t>(map_ + layout_.crcsAt + 4 * k)) {
    throw ArchiveError::damaged(SortFileCalls::nameOf(url_) + ": entries " + decimal(first) + "-" +
                                decimal(end) + ": checksum");
  }
  // Set only after a match, so a damaged chunk throws on each call. Two threads may check the same
  // chunk at once and both store 1, which does no harm.
  verified_[static_cast<std::size_t>(k)].store(1, std::memory_order_release);
}

}  // namespace plimsa
