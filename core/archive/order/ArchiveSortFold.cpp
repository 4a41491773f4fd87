/*
 * Decides when a sort file is due for a rebuild, by comparing its fingerprints with the source's
 * current units and weighing the rows it lacks against a share of its size.
 */
#include "core/archive/order/ArchiveSortFold.h"

#include <algorithm>
#include <unordered_set>

namespace plimsa::ArchiveSortFold {

std::int64_t limit(ArchiveSortOrder order, std::int64_t count) noexcept {
  // One percent, rounded down: 250 rows allow 2, and below 100 a single new row is too many. Text
  // orders stop at 65536.
  const std::int64_t share = std::max<std::int64_t>(count, 0) / 100;
  return ArchiveSortOrders::isText(order) ? std::min<std::int64_t>(share, 65536) : share;
}

bool wanted(const ArchiveSortFile& file, ArchiveReadSource& source) {
  const auto marks = source.setsMarks();
  const auto units = source.units();
  std::int64_t foldable = 0;
  std::unordered_set<std::int64_t> matched;
  for (const auto& unit : units) {
    if (unit.held) continue;
    const std::int64_t id = unit.blockID();
    const auto print = file.fingerprints().find(id);
    const auto mark = marks.find(id);
    const ArchiveSortFile::Fingerprint now{unit.block ? unit.block->crc : 0u, mark == marks.end() ? 0u : mark->second};
    if (print != file.fingerprints().end() && print->second == now) {
      matched.insert(id);
    } else {
      foldable += unit.counts.listed();
    }
  }
  const bool stale = std::any_of(file.fingerprints().begin(), file.fingerprints().end(),
                                 [&](const auto& entry) { return !matched.contains(entry.first); });
  // Rows that only disappeared add nothing foldable and would never pass the limit, so they ask
  // for a rebuild at once.
  if (stale && foldable == 0) return true;
  return limit(file.order(), file.count()) < foldable;
}

}  // namespace plimsa::ArchiveSortFold
