// guessedLowerBound: the first of ascending values not below a value, found from a guess of
// where the value falls between the ends and then looked for outward from the guess, with
// steps that double. Over values spread evenly (a block's set leads, hashes) the guess lands
// within a few places: a few neighbouring cache lines are read where a binary search of
// thousands reads a dozen far apart, each a miss when the values are cold. Values bunched
// unevenly cost about two binary searches at most.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace plimsa {

// `valueOf` gives each element's value, of an integral type like `value`'s (signed or not).
template <class It, class Value, class ValueOf>
It guessedLowerBound(It first, It last, Value value, ValueOf valueOf) {
  const auto n = static_cast<std::size_t>(last - first);
  if (n == 0 || value <= valueOf(*first)) return first;
  if (value > valueOf(*std::prev(last))) return last;
  // Offsets from the first value, as unsigned numbers: one for every value not below it.
  const auto base = static_cast<std::uint64_t>(valueOf(*first));
  const auto offset = [&](Value v) { return static_cast<std::uint64_t>(v) - base; };
  const std::uint64_t spread = offset(valueOf(*std::prev(last)));
  const auto guess = static_cast<std::size_t>(static_cast<unsigned __int128>(offset(value)) * (n - 1) / spread);
  const auto below = [&](std::size_t i) { return valueOf(first[static_cast<std::ptrdiff_t>(i)]) < value; };
  // [lo, hi] holds the answer: the element at lo is below `value` (or lo is 0), the one at hi
  // is not. The first element is below it and the last is not, so both walks end.
  std::size_t lo = guess, hi = guess;
  if (below(guess)) {
    for (std::size_t step = 1;; step *= 2) {
      const std::size_t next = std::min(n - 1, hi + step);
      if (!below(next)) {
        hi = next;
        break;
      }
      lo = hi = next;
    }
  } else {
    for (std::size_t step = 1;; step *= 2) {
      const std::size_t next = lo > step ? lo - step : 0;
      if (below(next)) {
        lo = next;
        break;
      }
      hi = lo = next;
    }
  }
  return std::partition_point(first + static_cast<std::ptrdiff_t>(lo), first + static_cast<std::ptrdiff_t>(hi),
                              [&](const auto& element) { return valueOf(element) < value; });
}

}  // namespace plimsa
