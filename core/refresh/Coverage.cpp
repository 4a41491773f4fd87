/*
 * Works out which article numbers are still missing from a stretch and which spans fit an
 * allowance. The three functions are pure and share no state: each copies its input without the
 * reversed ranges (lo above hi), sorts the copy and walks it once. Two walk upwards with a cursor,
 * the lowest number not yet accounted for; the other walks down from the highest end.
 */
#include "core/refresh/Coverage.h"

#include <algorithm>

namespace plimsa {

std::vector<ArticleRange> uncoveredSpans(std::int64_t lo, std::int64_t hi, std::span<const ArticleRange> covered) {
  std::vector<ArticleRange> pieces;
  if (hi < lo) return pieces;
  std::vector<ArticleRange> sorted;
  sorted.reserve(covered.size());
  for (const auto& range : covered) {
    if (range.lo <= range.hi) sorted.push_back(range);
  }
  // The walk needs ascending starts, because the cursor only moves up. For 1 to 10 with 3-4 and
  // 4-6 covered, it yields 1-2, moves to 5, then to 7, and ends with 7-10.
  std::sort(sorted.begin(), sorted.end(), [](const ArticleRange& a, const ArticleRange& b) { return a.lo < b.lo; });
  std::int64_t cursor = lo;
  for (const auto& range : sorted) {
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

TrimmedSpans trimSpans(std::span<const RefreshSpan> spans, std::int64_t keep) {
  TrimmedSpans result;
  std::vector<RefreshSpan> sorted;
  sorted.reserve(spans.size());
  for (const auto& span : spans) {
    if (span.lo <= span.hi) sorted.push_back(span);
  }
  // Highest end first, so the allowance goes to the highest numbers. With keep 150, 201-300 is
  // kept whole and 1-100 is cut to 51-100, with 50 dropped.
  std::stable_sort(sorted.begin(), sorted.end(), [](const RefreshSpan& a, const RefreshSpan& b) { return a.hi > b.hi; });
  std::int64_t allowance = keep;
  for (const auto& span : sorted) {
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
  std::vector<StoredRange> sorted;
  sorted.reserve(ranges.size());
  for (const auto& range : ranges) {
    if (range.lo <= range.hi) sorted.push_back(range);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const StoredRange& a, const StoredRange& b) { return a.lo < b.lo; });
  std::int64_t cursor = lo;
  std::optional<std::int64_t> carried;  // the last post date below the cursor
  bool open = true;                      // whether numbers from the cursor up to hi are still unwalked
  for (const auto& range : sorted) {
    if (range.hi >= cursor) {
      if (range.lo > hi) break;
      if (cursor < range.lo) gaps.emplace_back(cursor, range.lo - 1, carried, range.loDate);
      if (range.hi >= hi) {
        // Nothing above this range is inside lo...hi; stepping past it could wrap at the
        // largest number.
        open = false;
        break;
      }
      // The cursor never moves back, so overlapping or nested ranges open no gap twice.
      cursor = range.hi + 1;
    }
    // Runs for a range wholly below the cursor too, so the first gap can carry a date from below
    // lo.
    carried = range.hiDate;
  }
  if (open) gaps.emplace_back(cursor, hi, carried, std::nullopt);
  // The walk found the gaps in ascending order; callers get the highest first.
  std::stable_sort(gaps.begin(), gaps.end(), [](const StoredRange& a, const StoredRange& b) { return a.hi > b.hi; });
  return gaps;
}

}  // namespace plimsa
