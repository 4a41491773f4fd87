#include "core/base/GuessedSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace plimsa {
namespace {

// The place std::lower_bound gives, however the values spread: evenly over a block, bunched
// with one far off (where the guess lands far from the place), at both ends of the numbers,
// one or two of them, hashes that repeat (the first of equal ones). Asked for every value,
// the numbers beside each, and numbers below and above them all.
TEST(GuessedSearchTest, FindsThePlaceALowerBoundFinds) {
  std::mt19937_64 random(5);
  struct Case {
    std::string name;
    std::vector<std::int64_t> values;
  };
  std::vector<Case> cases;
  const auto ascending = [&](std::string name, std::size_t n, auto value) {
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < n; ++i) values.push_back(value(i));
    std::sort(values.begin(), values.end());
    cases.push_back({std::move(name), std::move(values)});
  };
  ascending("none", 0, [](std::size_t) { return 0; });
  ascending("one", 1, [](std::size_t) { return 700; });
  ascending("two", 2, [](std::size_t i) { return 65'536 + 40'000 * static_cast<std::int64_t>(i); });
  ascending("spread over a block", 3'500, [&](std::size_t) { return 7 * 65'536 + static_cast<std::int64_t>(random() % 65'536); });
  ascending("every number", 4'000, [](std::size_t i) { return static_cast<std::int64_t>(i); });
  ascending("all equal", 300, [](std::size_t) { return 42; });
  ascending("bunched, one far off", 3'000, [&](std::size_t i) {
    return i == 0 ? std::int64_t{65'535} : static_cast<std::int64_t>(random() % 300);
  });
  ascending("bunched at both ends", 2'000, [&](std::size_t i) {
    const auto r = static_cast<std::int64_t>(random() % 100);
    return i % 2 == 0 ? r : 1'000'000 + r;
  });
  ascending("at both ends of the numbers", 1'000, [&](std::size_t i) {
    const auto r = static_cast<std::int64_t>(random() % 10'000);
    return i % 2 == 0 ? std::numeric_limits<std::int64_t>::min() + r : std::numeric_limits<std::int64_t>::max() - r;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> asked = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0};
    for (const std::int64_t v : c.values) {
      asked.push_back(v);
      if (v != std::numeric_limits<std::int64_t>::min()) asked.push_back(v - 1);
      if (v != std::numeric_limits<std::int64_t>::max()) asked.push_back(v + 1);
    }
    for (const std::int64_t v : asked) {
      const auto expected = std::lower_bound(c.values.begin(), c.values.end(), v);
      ASSERT_EQ(guessedLowerBound(c.values.begin(), c.values.end(), v, [](std::int64_t x) { return x; }), expected) << v;
    }
  }
  // Keys of sets by hash, several sets to a key, searched by the hash alone.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
  for (std::uint32_t i = 0; i < 20'000; ++i) keys.emplace_back(random() % 5'000 * 0x9E3779B97F4A7C15u, i);
  keys.emplace_back(0, 1);
  keys.emplace_back(~std::uint64_t{0}, 2);
  std::sort(keys.begin(), keys.end());
  for (const auto& [key, set] : keys) {
    for (const std::uint64_t k : {key, key - 1, key + 1}) {
      const auto expected = std::lower_bound(keys.begin(), keys.end(), std::pair{k, std::uint32_t{0}});
      ASSERT_EQ(guessedLowerBound(keys.begin(), keys.end(), k, [](const auto& pair) { return pair.first; }), expected) << k;
    }
  }
}

}  // namespace
}  // namespace plimsa
