/*
 * Computes the figures that lists show for sets and files from the counts already in each record,
 * without touching the database.
 */
#include "core/db/SetRecords.h"

namespace plimsa {

// Multiplies before dividing, in wider arithmetic, so that no size overflows.
std::int64_t approximateFileBytes(std::int64_t posted) noexcept {
  return static_cast<std::int64_t>(static_cast<__int128>(posted) * 97 / 100);
}

// Totals of zero or less give 0 and avoid a division by zero. With 90 of 100 parts and 4 of 5
// files the result is 0.9 * 0.8 = 0.72.
double SetRow::completeness() const noexcept {
  if (partsTotal <= 0) return 0;
  const std::int64_t files = expectedFiles();
  if (files <= 0) return 0;
  const double value = static_cast<double>(partsSeen) / static_cast<double>(partsTotal) *
                       static_cast<double>(filesSeen) / static_cast<double>(files);
  return value < 1 ? value : 1;
}

std::int64_t SetRow::approximateSize() const noexcept { return approximateFileBytes(bytes); }
std::int64_t FileRow::approximateSize() const noexcept { return approximateFileBytes(bytes); }

}  // namespace plimsa
