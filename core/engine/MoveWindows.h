// MoveWindows: the article-number windows a group's move hands to the archive ingest, cut
// one at a time as they are asked for. The group's fetched ranges and the spool's extents
// outside them are merged where they touch, clipped below zero and cut at sub-block edges,
// so no window crosses an archive sub-block. Every window of a fetched range is given, even
// one the spool holds no line of: the archive then learns those numbers were fetched and
// are empty. A stretch that only an extent spans was never fetched, so its windows without
// a spooled line are passed over; an extent that a hostile server stretched to the largest
// article number therefore costs only the windows that hold its lines, in memory and in
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/engine/MoveSpool.h"

namespace plimsa {

class MoveWindows {
 public:
  static constexpr std::int64_t kSubBlock = ArchiveSubBlock::span;

  // The lowest spooled article number within lo...hi, or none.
  using FirstLine = std::function<std::optional<std::int64_t>(std::int64_t lo, std::int64_t hi)>;

  // Without `firstLine` every number of an extent counts as holding a line, so every
  // window of it is given.
  MoveWindows(const std::vector<ArticleSpan>& ranges, const std::vector<ArticleSpan>& extents,
              FirstLine firstLine = {});

  // The next window in ascending order, or none when every one was given.
  std::optional<ArticleSpan> next();

  // The lowest number of the first window and the highest of the last (both windows hold a
  // fetched number or a line, so they are given); none when there is no window.
  std::optional<ArticleSpan> bounds() const;

 private:
  // The window that starts at `lo` within the merged span at `spanAt_`.
  ArticleSpan windowAt(std::int64_t lo) const;
  // Whether the window overlaps a fetched range.
  bool fetched(const ArticleSpan& window) const;
  // The lowest fetched number at or above `from`, none when no range reaches it.
  std::optional<std::int64_t> nextFetched(std::int64_t from) const;

  std::vector<ArticleSpan> merged_;   // ranges and extents, merged, ascending, none below zero
  std::vector<ArticleSpan> fetched_;  // the ranges alone, merged, ascending
  FirstLine firstLine_;
  std::size_t spanAt_ = 0;
  std::optional<std::int64_t> at_;  // where the next window of merged_[spanAt_] starts
};

}  // namespace plimsa
