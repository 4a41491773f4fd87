// ArchiveSortFile: one prebuilt order of an archive's sealed blocks ("sort-<word>.pls"):
// every listed row as key, article number and flag byte, stored column-wise, in chunks of
// 8192 entries that carry their own CRC and per-cell counts, plus the fingerprints of the
// blocks it was built from. Opened by mapping: the open checks the header and the tables,
// each chunk is checked the first time a reader touches it.
//
//   header (64) | fingerprints 16b | cell counts 32c | chunk CRCs 4c | pad to 8 |
//   keys 8n | numbers wn | flags n                      (little-endian throughout)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/archive/order/ArchiveSortOrder.h"

namespace plimsa {

namespace SortFileCalls {
class MappedFile;
}

class ArchiveSortFile {
 public:
  static constexpr std::int64_t chunk = 8192;
  static constexpr std::int64_t headerSize = 64;
  static constexpr std::uint64_t maxCount = 0x3FFFFFFFFFFFFFEULL;

  // Flag byte: bits 0-2 the cell, then these.
  static constexpr std::uint8_t cellMask = 0x07;
  static constexpr std::uint8_t newValue = 0x08;   // first entry, or sort value differs from the previous
  static constexpr std::uint8_t longText = 0x10;   // the folded text is longer than the key's 8 bytes

  struct Fingerprint {
    std::uint32_t crc = 0;   // the block directory's CRC of the sealed block
    std::uint32_t sets = 0;  // the block's mark of stored set aggregates, 0 for none
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };

  struct Layout {
    std::int64_t countsAt = 0, crcsAt = 0, keysAt = 0, numbersAt = 0, flagsAt = 0, length = 0;
    // For count n (at most maxCount), b fingerprints and number width w.
    static Layout of(std::uint64_t count, std::uint64_t blocks, int width) noexcept;
    friend bool operator==(const Layout&, const Layout&) = default;
  };

  // Opens and checks the file; throws ArchiveError io or damaged.
  explicit ArchiveSortFile(const std::filesystem::path& url);
  ~ArchiveSortFile();
  ArchiveSortFile(const ArchiveSortFile&) = delete;
  ArchiveSortFile& operator=(const ArchiveSortFile&) = delete;

  // The order's file in the folder; none when there is no such file.
  static std::unique_ptr<ArchiveSortFile> open(const std::filesystem::path& folder, ArchiveSortOrder order);

  const std::filesystem::path& url() const noexcept { return url_; }
  // Inode, modification seconds and nanoseconds, size: equal for two opens of an unchanged file.
  const std::array<std::int64_t, 4>& stamp() const noexcept { return stamp_; }
  ArchiveSortOrder order() const noexcept { return order_; }
  std::int64_t count() const noexcept { return count_; }
  std::int64_t base() const noexcept { return base_; }
  int numberWidth() const noexcept { return numberWidth_; }
  std::int64_t chunks() const noexcept { return chunks_; }
  const std::unordered_map<std::int64_t, Fingerprint>& fingerprints() const noexcept { return fingerprints_; }
  const Layout& layout() const noexcept { return layout_; }

  // Entry i (below count). Its chunk must have been checked (checkChunk / checkEntry).
  std::uint64_t key(std::int64_t i) const noexcept;
  std::int64_t number(std::int64_t i) const noexcept;
  std::uint8_t flags(std::int64_t i) const noexcept;
  // How many entries of chunk k have cell 0 ... 7 (covered by the tables CRC).
  std::array<std::uint32_t, 8> cellCounts(std::int64_t k) const noexcept;

  // The entries' pages readers touched are let go each time chunks of this many bytes were
  // read (they come back from the page cache when read again): a scroll or a count over a
  // long list keeps a bounded part of its order resident, not the whole file.
  static constexpr std::int64_t residentBudget = 32 << 20;

  // Checks chunk k's CRC once; throws ArchiveError damaged
  // ("<name>: entries <first>-<end>: checksum") when it is wrong, every time it is asked.
  // Every reader of a chunk asks this first.
  void checkChunk(std::int64_t k) const;
  void checkEntry(std::int64_t i) const { checkChunk(i / chunk); }
  bool isVerified(std::int64_t k) const noexcept;

 private:
  std::filesystem::path url_;
  std::array<std::int64_t, 4> stamp_{};
  ArchiveSortOrder order_ = ArchiveSortOrder::date;
  std::int64_t count_ = 0;
  std::int64_t base_ = 0;
  int numberWidth_ = 8;
  std::unordered_map<std::int64_t, Fingerprint> fingerprints_;
  std::int64_t chunks_ = 0;
  std::unique_ptr<SortFileCalls::MappedFile> mapped_;
  const std::uint8_t* map_ = nullptr;  // mapped_'s bytes
  Layout layout_;
  // Bytes of chunks read since the entries' pages were last let go.
  mutable std::atomic<std::int64_t> readSinceRelease_{0};
  // 0 until the chunk's CRC was found good; only ever turns to 1, so readers may race.
  std::unique_ptr<std::atomic<std::uint8_t>[]> verified_;
};

}  // namespace plimsa
