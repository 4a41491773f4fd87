/*
 * Cuts merged article spans into windows, one per call of next(). The position has two parts:
 * spanAt_ picks the span, and at_ the number where its next window starts, empty for the span's
 * own start. bounds() walks a copy, so asking for it does not disturb the position.
 */
#include "core/engine/MoveWindows.h"

#include <algorithm>
#include <limits>

namespace plimsa {
namespace {

constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();

// Sorted by lo and merged where spans overlap or touch; spans that hold no number go.
std::vector<ArticleSpan> mergedAscending(std::vector<ArticleSpan> spans) {
  std::erase_if(spans, [](const ArticleSpan& s) { return s.hi < s.lo; });
  std::stable_sort(spans.begin(), spans.end(), [](const ArticleSpan& a, const ArticleSpan& b) { return a.lo < b.lo; });
  std::vector<ArticleSpan> merged;
  for (const auto& span : spans) {
    // Spans that touch count as one: 1-5 and 6-9 become 1-9, while 1-5 and 7-9 stay apart.
    if (!merged.empty() && merged.back().hi != kHighest && span.lo <= merged.back().hi + 1) {
      merged.back().hi = std::max(merged.back().hi, span.hi);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace

MoveWindows::MoveWindows(const std::vector<ArticleSpan>& ranges, const std::vector<ArticleSpan>& extents,
                         FirstLine firstLine)
    : fetched_(mergedAscending(ranges)), firstLine_(std::move(firstLine)) {
  std::vector<ArticleSpan> all = ranges;
  all.insert(all.end(), extents.begin(), extents.end());
  for (auto span : mergedAscending(std::move(all))) {
    if (span.hi < 0) continue;
    span.lo = std::max<std::int64_t>(span.lo, 0);
    merged_.push_back(span);
  }
}

ArticleSpan MoveWindows::windowAt(std::int64_t lo) const {
  // Setting the low bits gives the last number of lo's sub-block, which needs kSubBlock to be a
  // power of two. With a size of 16, lo 20 would give 31, or the span's end if that comes first.
  return {lo, std::min(merged_[spanAt_].hi, lo | (kSubBlock - 1))};
}

bool MoveWindows::fetched(const ArticleSpan& window) const {
  // The search finds the first range that ends at or after the window's start; the two overlap
  // unless that range begins past the window's end.
  const auto it = std::lower_bound(fetched_.begin(), fetched_.end(), window.lo,
                                   [](const ArticleSpan& r, std::int64_t n) { return r.hi < n; });
  return it != fetched_.end() && it->lo <= window.hi;
}

std::optional<std::int64_t> MoveWindows::nextFetched(std::int64_t from) const {
  const auto it = std::lower_bound(fetched_.begin(), fetched_.end(), from,
                                   [](const ArticleSpan& r, std::int64_t n) { return r.hi < n; });
  if (it == fetched_.end()) return std::nullopt;
  // For a range 10-20, `from` 15 gives 15 and `from` 5 gives 10.
  return std::max(it->lo, from);
}

std::optional<ArticleSpan> MoveWindows::next() {
  while (spanAt_ < merged_.size()) {
    const ArticleSpan span = merged_[spanAt_];
    ArticleSpan window = windowAt(at_.value_or(span.lo));
    if (firstLine_ && !fetched(window) && !firstLine_(window.lo, window.hi)) {
      // Nothing was fetched here and nothing is spooled: on to the window of the next
      // fetched number or line of this span, which lies in a later sub-block.
      std::optional<std::int64_t> to;
      if (window.hi < span.hi) {
        to = firstLine_(window.hi + 1, span.hi);
        // The nearer of the next spooled line and the next fetched number wins, so neither is
        // jumped over.
        if (const auto f = nextFetched(window.hi + 1); f && *f <= span.hi && (!to || *f < *to)) to = f;
      }
      if (!to) {
        ++spanAt_;
        at_.reset();
        continue;
      }
      // Clearing the low bits goes to the start of the sub-block that holds `to`. This cannot fall
      // back into the skipped window, as that one ended at a sub-block edge.
      window = windowAt(*to & ~(kSubBlock - 1));
    }
    if (window.hi >= span.hi || window.hi == kHighest) {
      ++spanAt_;
      at_.reset();
    } else {
      at_ = window.hi + 1;
    }
    return window;
  }
  return std::nullopt;
}

std::optional<ArticleSpan> MoveWindows::bounds() const {
  if (merged_.empty()) return std::nullopt;
  MoveWindows walk = *this;
  walk.spanAt_ = 0;
  walk.at_.reset();
  const auto first = walk.next();
  if (!first) return std::nullopt;
  return ArticleSpan{first->lo, merged_.back().hi};
}

}  // namespace plimsa
