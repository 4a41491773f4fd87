// ArchiveListFilter: what an archive list keeps of its rows (classes, completeness, dates)
// and in which order it shows them; derived from the library's SetQuery, with the notice
// about the query's filters that an archived group cannot apply yet.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/SetRecords.h"
#include "core/headers/FileKind.h"

namespace plimsa {

struct ArchiveListFilter {
  bool completeOnly = false;
  // Bit set of row classes: bit 0 other, 1 picture, 2 par2, 3 archive.
  std::uint8_t classes = 15;
  std::optional<std::int64_t> dateFrom;  // inclusive
  std::optional<std::int64_t> dateTo;    // inclusive
  bool byDateInside = false;             // within a unit, rows by date instead of number
  bool ascending = false;                // position 0 is the lowest row when true

  bool hasDates() const noexcept { return dateFrom.has_value() || dateTo.has_value(); }
  std::int64_t lowDate() const noexcept { return dateFrom.value_or(std::numeric_limits<std::int64_t>::min()); }
  std::int64_t highDate() const noexcept { return dateTo.value_or(std::numeric_limits<std::int64_t>::max()); }

  // The filter of a list query at `now` (Unix seconds).
  static ArchiveListFilter of(const SetQuery& query, std::int64_t now);
  // The sentence about the query's filters this list cannot apply; none when all apply.
  static std::optional<std::string> notApplied(const SetQuery& query);

  friend bool operator==(const ArchiveListFilter&, const ArchiveListFilter&) = default;
};

// The words for file kinds in the notice above, one per kind in the set's order.
std::vector<std::string> kindWords(const std::set<FileKind>& kinds);

}  // namespace plimsa
