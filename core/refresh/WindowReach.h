// WindowReach: how far the answers of a window still being read (or not yet stored) have
// come, for both header fetches' progress: the copy that brought most lines, and the numbers
// its last line reached.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/net/nntp/OverviewTally.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

struct WindowReach {
  std::int64_t lines = 0;
  std::int64_t numbers = 0;

  static WindowReach of(const std::vector<std::shared_ptr<OverviewTally>>& tallies, std::int64_t lo, std::int64_t hi) {
    WindowReach r;
    const std::int64_t count = ArticleNumbers::count(lo, hi);
    for (const auto& tally : tallies) {
      const auto v = tally->value();
      r.lines = std::max(r.lines, std::min(v.lines, count));
      r.numbers = std::max(r.numbers, v.lastNumber >= lo ? ArticleNumbers::count(lo, std::min(v.lastNumber, hi))
                                                         : std::min(v.lines, count));
    }
    return r;
  }
};

}  // namespace plimsa
