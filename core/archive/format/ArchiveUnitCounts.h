// ArchiveUnitCounts: what an archive list must know of one unit (a sub-block) without
// decoding its rows: how many listed rows fall in each of eight cells (class picture,
// par2, archive or other, times complete or not), how many are undated, and where their
// dates lie. A row is listed when its kind is part or file and its set reference is 0.
// The list counts blob keeps the eight units of a block beside it in the index.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ColumnCoding.h"

namespace plimsa {

class SubBlock;

namespace ArchiveListed {
inline constexpr int classes = 4;
inline constexpr int cells = 8;

constexpr bool isListed(std::uint8_t kind, std::int64_t setRef) noexcept {
  return setRef == 0 && (kind == static_cast<std::uint8_t>(ArchiveKind::part) ||
                         kind == static_cast<std::uint8_t>(ArchiveKind::file));
}
// Picture 1, else par2 2, else archive 3, else 0.
constexpr int kindClass(ArchiveFlags flags) noexcept {
  if (flags.contains(ArchiveFlags::picture)) return 1;
  if (flags.contains(ArchiveFlags::par2)) return 2;
  if (flags.contains(ArchiveFlags::archive)) return 3;
  return 0;
}
// The class, plus 4 when the complete flag is set.
constexpr int cell(ArchiveFlags flags) noexcept {
  return kindClass(flags) + (flags.contains(ArchiveFlags::complete) ? classes : 0);
}
}  // namespace ArchiveListed

struct ArchiveUnitCounts {
  std::array<std::uint32_t, ArchiveListed::cells> cells{};
  std::uint32_t undated = 0;
  std::int64_t dateMin = 0;     // of the listed dated rows; all three 0 when there is none
  std::int64_t dateMedian = 0;  // the date at index count / 2 of them, sorted
  std::int64_t dateMax = 0;

  std::int64_t listed() const noexcept;
  std::int64_t dated() const noexcept { return listed() - undated; }

  static ArchiveUnitCounts of(std::span<const ArchiveRow> rows);
  static ArchiveUnitCounts of(const SubBlock& block);
  // The eight sub-block counts of a block's rows (ascending by number).
  static std::vector<ArchiveUnitCounts> ofBlock(std::int64_t block, std::span<const ArchiveRow> rows);
  // Another name for ofBlock.
  static std::vector<ArchiveUnitCounts> perSubBlock(std::int64_t block, std::span<const ArchiveRow> rows) {
    return ofBlock(block, rows);
  }

  // The list counts blob: version 1, the entry count, then per entry the 8 cells and
  // undated as varints and the three dates as zigzag varints.
  static Bytes encodeList(std::span<const ArchiveUnitCounts> counts);
  // Exactly eight entries back; ArchiveError::damaged "list counts of block <id>: ..." else.
  static std::vector<ArchiveUnitCounts> decodeList(ByteView blob, std::int64_t block);

  friend bool operator==(const ArchiveUnitCounts&, const ArchiveUnitCounts&) = default;
};

}  // namespace plimsa
