#include "core/engine/GroupMove.h"

#include <algorithm>
#include <limits>

#include "core/db/Database.h"
#include "core/engine/HeaderMove.h"

namespace plimsa::GroupMove {

std::vector<ArticleSpan> moveWindows(const std::vector<ArticleSpan>& ranges, const std::vector<ArticleSpan>& extents) {
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  std::vector<ArticleSpan> all = ranges;
  all.insert(all.end(), extents.begin(), extents.end());
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.lo < b.lo; });

  std::vector<ArticleSpan> merged;
  for (const auto& range : all) {
    if (!merged.empty() && merged.back().hi != highest && range.lo <= merged.back().hi + 1) {
      merged.back().hi = std::max(merged.back().hi, range.hi);
    } else {
      merged.push_back(range);
    }
  }

  std::vector<ArticleSpan> windows;
  for (auto range : merged) {
    if (range.hi < 0) continue;
    range.lo = std::max<std::int64_t>(range.lo, 0);
    for (std::int64_t lo = range.lo;;) {
      const std::int64_t hi = std::min(range.hi, lo | (kSubBlock - 1));
      windows.push_back({lo, hi});
      if (hi >= range.hi || hi == highest) break;
      lo = hi + 1;
    }
  }
  return windows;
}

void finishMove(Database& db, std::int64_t group, std::int64_t nowSeconds) {
  Statement& removal =
      db.prepared("INSERT INTO removals(group_id, phase, cursor) VALUES(?, 'moved', 0) ON CONFLICT(group_id) DO NOTHING");
  removal.bindInt(1, group);
  removal.run();
  removal.reset();
  db.setFetchJobsState(group, kMovedReason, nowSeconds);
  Statement& ranges = db.prepared("DELETE FROM fetched_ranges WHERE group_id=?");
  ranges.bindInt(1, group);
  ranges.run();
  ranges.reset();
  db.dropEmptyRanges(group);
  HeaderMove::setMetaValue(db, group, std::string(HeaderMove::kRows));
}

}  // namespace plimsa::GroupMove
