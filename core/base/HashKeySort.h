// sortByHashKey: pairs whose firsts are hashes, sorted by them in two passes. The keys' high
// bits spread them into about as many buckets as pairs, so most buckets hold one and a
// comparison sort's dozen passes over tens of thousands of pairs are spared. A bucket that
// holds many (keys made alike on purpose) is sorted as a whole, so the cost stays n log n.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace plimsa {

// Sorted by first, the pairs of equal firsts left in their order.
template <class Second>
void sortByHashKey(std::vector<std::pair<std::uint64_t, Second>>& pairs) {
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  const std::size_t n = pairs.size();
  if (n < 1024) {
    std::stable_sort(pairs.begin(), pairs.end(), byKey);
    return;
  }
  const int bits = std::bit_width(n);
  const auto bucketOf = [&](std::uint64_t key) { return static_cast<std::size_t>(key >> (64 - bits)); };
  std::vector<std::size_t> starts((std::size_t{1} << bits) + 1, 0);
  for (const auto& pair : pairs) ++starts[bucketOf(pair.first) + 1];
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<std::pair<std::uint64_t, Second>> sorted(n);
  std::vector<std::size_t> next(starts.begin(), std::prev(starts.end()));
  for (auto& pair : pairs) sorted[next[bucketOf(pair.first)]++] = std::move(pair);
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const auto from = sorted.begin() + static_cast<std::ptrdiff_t>(starts[b]);
    const auto to = sorted.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]);
    if (to - from > 16) {
      std::stable_sort(from, to, byKey);
      continue;
    }
    for (auto at = from; at != to; ++at) {  // a handful: in place
      for (auto back = at; back != from && byKey(*back, *std::prev(back)); --back) std::iter_swap(back, std::prev(back));
    }
  }
  pairs = std::move(sorted);
}

}  // namespace plimsa
