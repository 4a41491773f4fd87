// ArchiveSortWriter: writes one sort-order file from entries given in sorted order. The
// file is sized up front and each chunk is written once at its final place; the tables
// and then the header come last, so a file cut short never passes the header check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/store/ArchiveFiles.h"

namespace plimsa {

class ArchiveSortWriter {
 public:
  // `count` entries will be appended; with width 4 every number lies in base ... base + 2^32 - 1.
  ArchiveSortWriter(std::filesystem::path url, ArchiveSortOrder order, std::int64_t count, std::int64_t base,
                    int numberWidth, std::vector<std::pair<std::int64_t, ArchiveSortFile::Fingerprint>> fingerprints);

  // The width for numbers from `base` up to the last unit's base + 8191.
  static int widthFor(std::int64_t base, std::int64_t lastUnitBase) noexcept;

  // Entries in sorted order; `text` is the whole folded text of a text order. Throws
  // badRows for a number that does not fit the width or an entry beyond `count`.
  void append(std::uint64_t key, std::int64_t number, std::span<const std::uint8_t> text, std::uint8_t cell);
  // After the last append: flushes, writes tables and header, syncs. badRows when fewer
  // entries came than announced.
  void finish();

 private:
  void flush();
  static ArchiveSortFile::Layout checkedLayout(std::int64_t count, std::size_t blocks, int numberWidth);

  std::filesystem::path url_;
  std::string name_;
  ArchiveSortOrder order_;
  bool isText_;
  std::int64_t count_;
  std::int64_t base_;
  int numberWidth_;
  std::vector<std::pair<std::int64_t, ArchiveSortFile::Fingerprint>> fingerprints_;
  ArchiveSortFile::Layout layout_;
  ArchiveFiles::Descriptor fd_;
  std::int64_t written_ = 0;
  std::vector<std::uint8_t> keys_, numbers_, flagBytes_;
  std::vector<std::uint32_t> cellCounts_, crcs_;
  std::array<std::uint32_t, 8> current_{};
  std::uint64_t prevKey_ = 0;
  std::vector<std::uint8_t> prevText_;
};

}  // namespace plimsa
