/*
 * Loads the store's refiled records into a map ordered by article number, then overlays them on
 * rows held singly, in spans or as columns. Rows without a record stay unchanged.
 */
#include "core/archive/store/RefiledFacts.h"

#include <algorithm>

#include "core/archive/store/ArchiveStore.h"
#include "core/base/CRC32.h"

namespace plimsa {

RefiledFacts RefiledFacts::read(ArchiveStore& store, std::int64_t lo, std::int64_t hi) {
  RefiledFacts out;
  for (const ArchiveStore::Refiled& r : store.refiledWithin(lo, hi)) {
    // If a number comes twice, emplace keeps the first record.
    out.byNumber_.emplace(r.number, std::pair(r.bytes, r.lines));
  }
  return out;
}

RefiledFacts RefiledFacts::within(std::int64_t lo, std::int64_t hi) const {
  RefiledFacts out;
  // Reversed bounds could give insert an invalid iterator range, as with lo 9, hi 3 and a record
  // at 5.
  if (hi < lo) return out;
  out.byNumber_.insert(byNumber_.lower_bound(lo), byNumber_.upper_bound(hi));
  return out;
}

void RefiledFacts::apply(ArchiveRow& row) const {
  if (const auto found = byNumber_.find(row.number); found != byNumber_.end()) {
    row.bytes = found->second.first;
    row.lines = found->second.second;
  }
}

void RefiledFacts::apply(std::span<ArchiveRow> rows) const {
  if (byNumber_.empty()) return;
  for (ArchiveRow& row : rows) apply(row);
}

void RefiledFacts::apply(SubBlock& rows) const {
  if (byNumber_.empty()) return;
  const std::size_t n = rows.numbers.size();
  // A column is written only if it has one entry per number.
  const bool bytes = rows.bytes.size() == n, lines = rows.lines.size() == n;
  if (!bytes && !lines) return;
  for (const auto& [number, facts] : byNumber_) {
    // The binary search relies on numbers being in ascending order.
    const auto at = std::lower_bound(rows.numbers.begin(), rows.numbers.end(), number);
    if (at == rows.numbers.end() || *at != number) continue;
    const auto i = static_cast<std::size_t>(at - rows.numbers.begin());
    if (bytes) rows.bytes[i] = facts.first;
    if (lines) rows.lines[i] = facts.second;
  }
}

std::uint32_t RefiledFacts::markOver(std::uint32_t mark) const noexcept {
  for (const auto& [number, facts] : byNumber_) {
    std::uint8_t entry[24];
    const std::uint64_t values[3] = {static_cast<std::uint64_t>(number), static_cast<std::uint64_t>(facts.first),
                                     static_cast<std::uint64_t>(facts.second)};
    // Lowest byte first, so the mark doesn't depend on the machine's byte order: 258 becomes 2, 1,
    // then six zeros.
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 8; ++i) entry[8 * v + i] = static_cast<std::uint8_t>(values[v] >> (8 * i));
    // Each checksum continues from the last, in the map's number order.
    mark = CRC32::checksumRaw(entry, sizeof entry, mark);
  }
  return mark;
}

}  // namespace plimsa
