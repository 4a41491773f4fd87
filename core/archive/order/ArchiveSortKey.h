// ArchiveSortKey: the sort value of one listed row in one ArchiveSortOrder, and the one
// total order (key, then folded text, then article number) that the order files, their
// builder and the sorted views all agree on down to the last tie. Keys are stored in
// files, so they must come out bit-identical on every machine.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveSetTotals.h"
#include "core/archive/order/ArchiveSortOrder.h"

namespace plimsa {

struct ArchiveListRow;

// -1, 0 or 1: unsigned bytes over the common length, then the shorter first.
int compareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

struct ArchiveSortKey {
  std::uint64_t key = 0;           // compared unsigned
  std::vector<std::uint8_t> text;  // the whole folded text of a text order; empty otherwise

  // UTF-8 bytes with NULs dropped and only A to Z lowered: one pass, no Unicode tables, so
  // the same text folds the same everywhere.
  static std::vector<std::uint8_t> folded(std::string_view text);
  // Key from the first eight bytes (missing bytes 0), the whole array as text.
  static ArchiveSortKey prefix64(std::vector<std::uint8_t> bytes);

  // Signed values and doubles mapped so that unsigned key order is numeric order.
  static constexpr std::uint64_t signedKey(std::int64_t value) noexcept {
    return static_cast<std::uint64_t>(value) ^ 0x8000000000000000ULL;
  }
  static std::uint64_t ratioKey(double ratio) noexcept;

  // True when this key, carried by the row numbered numbers.first, sorts strictly before
  // `other`, carried by the row numbered numbers.second.
  bool before(const ArchiveSortKey& other, std::pair<std::int64_t, std::int64_t> numbers) const noexcept;

  friend bool operator==(const ArchiveSortKey&, const ArchiveSortKey&) = default;
};

// The full comparison on raw parts, for callers (builder, views) that keep keys and texts
// in their own arrays.
bool archiveSortsBefore(std::uint64_t keyA, std::span<const std::uint8_t> textA, std::int64_t numberA,
                        std::uint64_t keyB, std::span<const std::uint8_t> textB, std::int64_t numberB) noexcept;

// The three-bit class stored beside each entry: complete in bit 2, then picture 1, par2 2,
// archive 3, else 0.
int archiveSortCell(ArchiveFlags flags) noexcept;

// The keys of one row from its parts; the builder computes them from decoded columns and
// the list from its rows, so both go through these.
namespace ArchiveSortKeys {
std::uint64_t dateKey(std::int64_t date, ArchiveFlags flags, const ArchiveSetAggregate* set) noexcept;
std::uint64_t sizeKey(std::int64_t bytes, const ArchiveSetAggregate* set) noexcept;
double completeness(std::uint32_t setTotal, const ArchiveSetAggregate* set) noexcept;
ArchiveSortKey nameKey(std::string_view subject);
ArchiveSortKey posterKey(std::string_view from, ArchiveSortOrder order);
ArchiveSortKey of(const ArchiveRow& row, const ArchiveSetAggregate* set, ArchiveSortOrder order);
}  // namespace ArchiveSortKeys

ArchiveSortKey archiveSortKey(const ArchiveListRow& row, ArchiveSortOrder order);

}  // namespace plimsa
