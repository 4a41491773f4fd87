#include "core/base/HashKeySort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace plimsa {
namespace {

using Pairs = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// The order a stable comparison sort by key gives: what the reach's searches rely on.
Pairs reference(Pairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return pairs;
}

TEST(HashKeySortTest, SortsAsAStableSortByKeyDoes) {
  std::mt19937_64 random(7);
  struct Case {
    std::string name;
    Pairs pairs;
  };
  std::vector<Case> cases;
  const auto make = [&](std::string name, std::size_t n, auto key) {
    Pairs pairs;
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(key(i), static_cast<std::uint32_t>(i));
    cases.push_back({std::move(name), std::move(pairs)});
  };
  make("none", 0, [&](std::size_t) { return random(); });
  make("few", 300, [&](std::size_t) { return random() % 40; });
  make("hashes", 20'000, [&](std::size_t) { return random(); });
  make("hashes, each key many times", 20'000, [&](std::size_t i) { return (i % 997) * 0x9E3779B97F4A7C15u; });
  // Keys alike in their high bits fill one bucket: sorted all the same, and not in n squared.
  make("one bucket", 50'000, [&](std::size_t) { return random() >> 20; });
  make("small numbers, descending", 5'000, [&](std::size_t i) { return 5'000 - i; });
  make("every bit set", 2'000, [&](std::size_t i) { return ~std::uint64_t{0} - (i % 3); });
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pairs expected = reference(c.pairs);
    sortByHashKey(c.pairs);
    EXPECT_EQ(c.pairs, expected);
  }
}

}  // namespace
}  // namespace plimsa
