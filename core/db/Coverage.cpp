#include "core/db/Coverage.h"

#include <algorithm>

namespace plimsa {
namespace {

// The ranges that hold any number (lo <= hi), by lo; equal lo keep their order.
template <class Range>
std::vector<Range> nonEmptyByLo(std::span<const Range> ranges) {
  std::vector<Range> sorted;
  sorted.reserve(ranges.size());
  for (const auto& range : ranges) {
    if (range.lo <= range.hi) sorted.push_back(range);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  return sorted;
}

}  // namespace

std::vector<ArticleRange> uncoveredSpans(std::int64_t lo, std::int64_t hi, std::span<const ArticleRange> covered) {
  std::vector<ArticleRange> pieces;
  if (hi < lo) return pieces;
  std::int64_t cursor = lo;
  for (const auto& range : nonEmptyByLo(covered)) {
    if (range.hi < cursor) continue;
    if (range.lo > hi) break;
    if (cursor < range.lo) pieces.push_back({cursor, range.lo - 1});
    // A range reaching hi (or the largest number, where hi + 1 does not exist) leaves nothing.
    if (range.hi >= hi) return pieces;
    cursor = range.hi + 1;
  }
  pieces.push_back({cursor, hi});
  return pieces;
}

std::vector<RefreshSpan> newestFirst(std::span<const RefreshSpan> spans) {
  std::vector<RefreshSpan> sorted;
  sorted.reserve(spans.size());
  for (const auto& span : spans) {
    if (span.lo <= span.hi) sorted.push_back(span);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const RefreshSpan& a, const RefreshSpan& b) { return a.hi > b.hi; });
  return sorted;
}

TrimmedSpans trimSpans(std::span<const RefreshSpan> spans, std::int64_t keep) {
  TrimmedSpans result;
  std::int64_t allowance = keep;
  for (const auto& span : newestFirst(spans)) {
    const std::int64_t length = ArticleNumbers::count(span.lo, span.hi);
    if (allowance <= 0) {
      result.dropped = ArticleNumbers::add(result.dropped, length);
    } else if (allowance >= length) {
      result.kept.push_back(span);
      allowance -= length;
    } else {
      result.kept.push_back({span.hi - allowance + 1, span.hi, span.record});
      result.dropped = ArticleNumbers::add(result.dropped, length - allowance);
      allowance = 0;
    }
  }
  return result;
}

std::vector<StoredRange> coverageGaps(std::int64_t lo, std::int64_t hi, std::span<const StoredRange> ranges) {
  std::vector<StoredRange> gaps;
  if (hi < lo) return gaps;
  std::int64_t cursor = lo;
  std::optional<std::int64_t> carried;  // the last post date below the cursor
  bool open = true;                      // whether numbers from the cursor up to hi are still unwalked
  for (const auto& range : nonEmptyByLo(ranges)) {
    if (range.hi >= cursor) {
      if (range.lo > hi) break;
      if (cursor < range.lo) gaps.emplace_back(cursor, range.lo - 1, carried, range.loDate);
      if (range.hi >= hi) {
        // Nothing above this range is inside lo...hi; stepping past it could wrap at the
        // largest number.
        open = false;
        break;
      }
      cursor = range.hi + 1;
    }
    carried = range.hiDate;
  }
  if (open) gaps.emplace_back(cursor, hi, carried, std::nullopt);
  std::stable_sort(gaps.begin(), gaps.end(), [](const StoredRange& a, const StoredRange& b) { return a.hi > b.hi; });
  return gaps;
}

}  // namespace plimsa
