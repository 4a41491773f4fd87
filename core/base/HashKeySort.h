// sortByHash, sortByHashKey: values sorted by a hash of theirs (or pairs whose firsts are
// hashes, by them) in two passes. The hashes' high bits spread them into about as many
// buckets as values, so most buckets hold one and a comparison sort's dozen passes over
// tens of thousands of values are spared (each pass a guess missed for every other value
// when the values come in no order). A bucket that holds many (hashes made alike on
// purpose) is sorted as a whole, so the cost stays n log n. sortBySmallFirst: pairs whose
// firsts take few values, counted into place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace plimsa {

// Sorted as a stable sort by `less` sorts them, where `less` orders by `hashOf` first (a
// hash whose high bits are spread) and only then by anything else.
template <class T, class HashOf, class Less>
void sortByHash(std::vector<T>& items, HashOf hashOf, Less less) {
  const std::size_t n = items.size();
  if (n < 1024) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  const int bits = std::bit_width(n);
  const auto bucketOf = [&](const T& item) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(hashOf(item)) >> (64 - bits));
  };
  std::vector<std::size_t> starts((std::size_t{1} << bits) + 1, 0);
  for (const T& item : items) ++starts[bucketOf(item) + 1];
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<T> sorted(n);
  std::vector<std::size_t> next(starts.begin(), std::prev(starts.end()));
  for (T& item : items) sorted[next[bucketOf(item)]++] = std::move(item);
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const auto from = sorted.begin() + static_cast<std::ptrdiff_t>(starts[b]);
    const auto to = sorted.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]);
    if (to - from > 16) {
      std::stable_sort(from, to, less);
      continue;
    }
    for (auto at = from; at != to; ++at) {  // a handful: in place
      for (auto back = at; back != from && less(*back, *std::prev(back)); --back) std::iter_swap(back, std::prev(back));
    }
  }
  items = std::move(sorted);
}

// Sorted by first, the pairs of equal firsts left in their order.
template <class Second>
void sortByHashKey(std::vector<std::pair<std::uint64_t, Second>>& pairs) {
  sortByHash(
      pairs, [](const auto& pair) { return pair.first; }, [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Sorted as std::sort sorts them, the firsts counted into place where they span fewer values
// than four a pair (a set's file numbers, 1 to its file count): two passes with no guess to
// miss, where a comparison sort of a few dozen such pairs mispredicts nearly every other
// comparison. The count keeps pairs of equal firsts in their order, which is the sorted one
// where their seconds come ascending (sets added in order); that is checked, and pairs that
// do not come so are sorted by comparison.
template <class Second>
void sortBySmallFirst(std::vector<std::pair<std::int64_t, Second>>& pairs) {
  const std::size_t n = pairs.size();
  if (n <= 16) {
    std::sort(pairs.begin(), pairs.end());
    return;
  }
  const auto [lo, hi] = std::minmax_element(pairs.begin(), pairs.end());
  const std::uint64_t span = static_cast<std::uint64_t>(hi->first) - static_cast<std::uint64_t>(lo->first);
  if (span >= 4 * static_cast<std::uint64_t>(n)) {
    std::sort(pairs.begin(), pairs.end());
    return;
  }
  const std::uint64_t least = static_cast<std::uint64_t>(lo->first);
  const auto slot = [&](std::int64_t first) { return static_cast<std::size_t>(static_cast<std::uint64_t>(first) - least); };
  std::vector<std::size_t> starts(static_cast<std::size_t>(span) + 2, 0);
  for (const auto& pair : pairs) ++starts[slot(pair.first) + 1];
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<std::pair<std::int64_t, Second>> sorted(n);
  for (auto& pair : pairs) sorted[starts[slot(pair.first)]++] = std::move(pair);
  if (!std::is_sorted(sorted.begin(), sorted.end())) std::sort(sorted.begin(), sorted.end());
  pairs = std::move(sorted);
}

}  // namespace plimsa
