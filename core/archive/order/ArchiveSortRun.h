// The builder's run files ("run-<first>-<end>" in an order's build folder): one sorted
// stretch of entries with their whole folded texts, so that the merge orders equal keys
// exactly. Read back through a 256 KiB buffer with the CRC checked on the way.
//
//   "PLSR" | version 1 | order | n (Int64) | n entries | CRC-32 of all before it
//   entry: key UInt64 | number Int64 | cell UInt8 [| text length UInt32 | text]  (text orders)
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/store/ArchiveFiles.h"

namespace plimsa {

// One entry of a run being built; the text is a range of the run's shared text buffer.
struct ArchiveSortRunEntry {
  std::uint64_t key = 0;
  std::int64_t number = 0;
  std::uint32_t textAt = 0;
  // 24 bytes a row rather than 32: a run holds about a million of them on every core.
  std::uint32_t textLen : 29 = 0;
  std::uint32_t cell : 3 = 0;

  static constexpr std::uint32_t maxTextLen = (1u << 29) - 1;
};
static_assert(sizeof(ArchiveSortRunEntry) == 24);

namespace ArchiveSortRun {
// The bytes of a run of sorted entries.
std::vector<std::uint8_t> encode(ArchiveSortOrder order, std::span<const ArchiveSortRunEntry> entries,
                                 std::span<const std::uint8_t> texts);
// The same bytes written to `url` (created or truncated) and synced.
void write(const std::filesystem::path& url, ArchiveSortOrder order, std::span<const ArchiveSortRunEntry> entries,
           std::span<const std::uint8_t> texts);
}  // namespace ArchiveSortRun

class ArchiveSortRunReader {
 public:
  static constexpr std::size_t bufferSize = 262144;

  // Throws ArchiveError io ("open <name>") or damaged (": too short", ": cut short", ": not a run").
  ArchiveSortRunReader(const std::filesystem::path& url, ArchiveSortOrder order);

  // Loads the next entry; false after the last, once the whole file and its CRC checked
  // out. Damaged ": checksum" for a wrong CRC or bytes after the last entry.
  bool next();

  std::int64_t count() const noexcept { return count_; }
  std::uint64_t key() const noexcept { return key_; }
  std::int64_t number() const noexcept { return number_; }
  std::uint8_t cell() const noexcept { return cell_; }
  const std::vector<std::uint8_t>& text() const noexcept { return text_; }

 private:
  void take(std::uint8_t* out, std::size_t size);
  void refill();

  std::filesystem::path url_;
  std::string name_;
  ArchiveFiles::Descriptor fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0, end_ = 0;
  std::int64_t offset_ = 0;  // of the next byte to read from the file
  std::int64_t left_ = 0;    // bytes before the trailing CRC not yet read
  std::uint32_t crc_ = 0;
  std::uint32_t expected_ = 0;
  std::int64_t count_ = 0;
  std::int64_t taken_ = 0;
  std::uint64_t key_ = 0;
  std::int64_t number_ = 0;
  std::uint8_t cell_ = 0;
  std::vector<std::uint8_t> text_;
  bool isText_ = false;
};

}  // namespace plimsa
