/*
 * Puts fetched rows in strict number order, counts their flags and cuts message-ids.
 * FilterCounts::add() and count() share the cell layout of pairCell(), so a change to the order of
 * `counted` changes what stored counters mean. Both walk `counted` upwards, which gives pairCell()
 * its lower position first.
 */
#include "core/archive/format/ArchiveRow.h"

#include <algorithm>

namespace plimsa {

std::vector<ArchiveRow> ArchiveRow::sortedByNumber(std::vector<ArchiveRow> rows) {
  // Fetched rows nearly always come in order already: nothing to move then.
  const auto ascending = [](const ArchiveRow& a, const ArchiveRow& b) { return a.number >= b.number; };
  // The predicate is true for a pair that does not strictly ascend, so equal neighbours (5, 5)
  // also go on to the sort and the removal below.
  if (std::adjacent_find(rows.begin(), rows.end(), ascending) == rows.end()) return rows;
  // Stability keeps equal numbers in the order given; the loop below relies on it to find the last
  // one given at the end of its run.
  std::stable_sort(rows.begin(), rows.end(), [](const ArchiveRow& a, const ArchiveRow& b) { return a.number < b.number; });
  // Of each run of equal numbers keep the last one given.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 < rows.size() && rows[i + 1].number == rows[i].number) continue;
    // Skipped while nothing has been dropped yet, as a row would be moved onto itself.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return rows;
}

std::string_view archiveColumnName(ArchiveColumn column) noexcept {
  switch (column) {
    case ArchiveColumn::present: return "present";
    case ArchiveColumn::date: return "date";
    case ArchiveColumn::bytes: return "bytes";
    case ArchiveColumn::lines: return "lines";
    case ArchiveColumn::subject: return "subject";
    case ArchiveColumn::from: return "from";
    case ArchiveColumn::midLocal: return "midLocal";
    case ArchiveColumn::midDomain: return "midDomain";
    case ArchiveColumn::crossposts: return "crossposts";
    case ArchiveColumn::kind: return "kind";
    case ArchiveColumn::part: return "part";
    case ArchiveColumn::setPart: return "setPart";
    case ArchiveColumn::setRef: return "setRef";
    case ArchiveColumn::flags: return "flags";
    case ArchiveColumn::references: return "references";
    case ArchiveColumn::tokens: return "tokens";
  }
  // Only a value cast from a byte that names no column gets here.
  return "?";
}

// A row with picture and par2 (positions 0 and 2) raises cells 0, 1, 3 and pairCell(0, 2) = 7.
void FilterCounts::add(ArchiveFlags flags) noexcept {
  ++values[0];
  bool has[counted.size()];
  for (std::size_t i = 0; i < counted.size(); ++i) {
    has[i] = flags.contains(counted[i]);
    if (has[i]) ++values[1 + i];
  }
  for (std::size_t i = 0; i < counted.size(); ++i) {
    if (!has[i]) continue;
    for (std::size_t j = i + 1; j < counted.size(); ++j) {
      if (has[j]) ++values[pairCell(i, j)];
    }
  }
}

std::optional<std::uint32_t> FilterCounts::count(ArchiveFlags flags) const noexcept {
  std::uint32_t known = 0;
  std::size_t positions[counted.size()];
  std::size_t found = 0;
  for (std::size_t i = 0; i < counted.size(); ++i) {
    known |= counted[i].rawValue;
    if (flags.contains(counted[i])) positions[found++] = i;
  }
  // A flag without a counter must give none: ignoring it would answer with too many rows.
  if ((flags.rawValue & ~known) != 0) return std::nullopt;
  switch (found) {
    case 0: return values[0];
    case 1: return values[1 + positions[0]];
    case 2: return values[pairCell(positions[0], positions[1])];
    default: return std::nullopt;
  }
}

std::pair<std::string_view, std::string_view> splitMessageID(std::string_view messageID) noexcept {
  // Both parts are views into the caller's bytes; "a@b@c" gives "a@b" and "@c".
  const auto at = messageID.rfind('@');
  if (at == std::string_view::npos) return {messageID, std::string_view()};
  return {messageID.substr(0, at), messageID.substr(at)};
}

}  // namespace plimsa
