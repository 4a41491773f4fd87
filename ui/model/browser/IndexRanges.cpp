/*
 * Keeps a set of numbers as a map from each range's first number to the one past its last.
 * Inserting joins ranges that overlap or touch, so a set has just one possible form and comparing
 * the maps compares the sets. Every change adjusts the running count along with the map, which is
 * why counting needs no walk.
 */
#include "ui/model/browser/IndexRanges.h"

#include <algorithm>
#include <iterator>

namespace plimsa::ui {

void IndexRanges::insert(std::int64_t lo, std::int64_t hi) {
  if (lo >= hi) return;
  auto it = ranges_.upper_bound(lo);
  // Touching counts as joining. With [0, 3) and [6, 9) held, inserting [2, 6) takes in the first
  // range here and the second in the loop below: [0, 9) remains, and the count goes 6 - 3 - 3 + 9
  // = 9.
  if (it != ranges_.begin() && std::prev(it)->second >= lo) {
    --it;
    lo = it->first;
    hi = std::max(hi, it->second);
    count_ -= it->second - it->first;
    it = ranges_.erase(it);
  }
  while (it != ranges_.end() && it->first <= hi) {
    hi = std::max(hi, it->second);
    count_ -= it->second - it->first;
    it = ranges_.erase(it);
  }
  ranges_.emplace(lo, hi);
  count_ += hi - lo;
}

void IndexRanges::insert(const IndexRanges& other) {
  for (const auto& [lo, hi] : other.ranges_) insert(lo, hi);
}

void IndexRanges::erase(std::int64_t lo, std::int64_t hi) {
  if (lo >= hi || ranges_.empty()) return;
  auto it = ranges_.upper_bound(lo);
  if (it != ranges_.begin()) --it;
  while (it != ranges_.end() && it->first < hi) {
    // Copied, since the erase below ends the entry's life while its bounds are still needed.
    // Erasing [3, 6) from [0, 10) puts back [0, 3) and [6, 10), count 7.
    const auto [a, b] = *it;
    if (b <= lo) {
      ++it;
      continue;
    }
    it = ranges_.erase(it);
    count_ -= b - a;
    if (a < lo) {
      ranges_.emplace(a, lo);
      count_ += lo - a;
    }
    if (b > hi) {
      it = ranges_.emplace(hi, b).first;
      count_ += b - hi;
      ++it;
    }
  }
}

bool IndexRanges::contains(std::int64_t value) const {
  auto it = ranges_.upper_bound(value);
  if (it == ranges_.begin()) return false;
  --it;
  return value < it->second;
}

std::optional<std::int64_t> IndexRanges::last() const {
  if (ranges_.empty()) return std::nullopt;
  return std::prev(ranges_.end())->second - 1;
}

IndexRanges IndexRanges::within(std::int64_t lo, std::int64_t hi) const {
  IndexRanges out;
  if (lo >= hi) return out;
  auto it = ranges_.upper_bound(lo);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < hi; ++it) {
    const auto a = std::max(it->first, lo);
    const auto b = std::min(it->second, hi);
    if (a < b) {
      out.ranges_.emplace_hint(out.ranges_.end(), a, b);
      out.count_ += b - a;
    }
  }
  return out;
}

IndexRanges IndexRanges::shifted(std::int64_t by) const {
  IndexRanges out;
  for (const auto& [a, b] : ranges_) out.ranges_.emplace_hint(out.ranges_.end(), a + by, b + by);
  out.count_ = count_;
  return out;
}

IndexSet IndexRanges::toIndexSet() const {
  IndexSet set;
  for (const auto& [a, b] : ranges_) set.insert(a, b);
  return set;
}

}  // namespace plimsa::ui
