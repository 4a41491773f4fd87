#include "core/base/HashKeySort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace plimsa {
namespace {

using Pairs = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// Named inputs of a sort.
template <class Items>
struct Case {
  std::string name;
  Items items;
};

// Each case sorted by `sort` as by `reference`.
template <class Items>
void expectSortedAs(std::vector<Case<Items>>& cases, const auto& sort, const auto& reference) {
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Items expected = c.items;
    reference(expected);
    sort(c.items);
    EXPECT_EQ(c.items, expected);
  }
}

// The order a comparison sort gives.
template <class Items>
void compared(Items& items) {
  std::sort(items.begin(), items.end());
}

// The order a stable comparison sort by key gives: what the reach's searches rely on.
void reference(Pairs& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

TEST(HashKeySortTest, SortsAsAStableSortByKeyDoes) {
  std::mt19937_64 random(7);
  std::vector<Case<Pairs>> cases;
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
  expectSortedAs(cases, [](Pairs& pairs) { sortByHashKey(pairs); }, reference);
}

// Values ordered by a hash and then by more (a message-id's 32-bit hash, then its row's
// number): the order a comparison sort gives them.
TEST(HashKeySortTest, SortsByAHashAndThenMoreAsAComparisonSortDoes) {
  std::mt19937_64 random(11);
  using Loose = std::vector<std::pair<std::uint32_t, std::int64_t>>;
  std::vector<Case<Loose>> cases;
  const auto make = [&](std::string name, std::size_t n, auto hash) {
    Loose ids;
    for (std::size_t i = 0; i < n; ++i) ids.emplace_back(hash(i), static_cast<std::int64_t>(random() % 100'000));
    cases.push_back({std::move(name), std::move(ids)});
  };
  make("few", 500, [&](std::size_t) { return static_cast<std::uint32_t>(random()); });
  make("hashes", 30'000, [&](std::size_t) { return static_cast<std::uint32_t>(random()); });
  make("each hash many times", 30'000, [&](std::size_t i) { return static_cast<std::uint32_t>(i % 50) * 0x9E3779B9u; });
  make("one bucket", 30'000, [&](std::size_t) { return static_cast<std::uint32_t>(random() % 1000); });
  const auto byHash = [](Loose& ids) {
    sortByHash(
        ids, [](const auto& id) { return std::uint64_t{id.first} << 32; }, std::less<>());
  };
  expectSortedAs(cases, byHash, compared<Loose>);
}

// Pairs by their firsts, counted where those take few values: the order std::sort gives,
// whether the seconds of equal firsts come ascending (a key's sets, added in order) or not.
TEST(HashKeySortTest, SortsPairsOfSmallFirstsAsAComparisonSortDoes) {
  std::mt19937_64 random(13);
  using Wholes = std::vector<std::pair<std::int64_t, std::uint32_t>>;
  std::vector<Case<Wholes>> cases;
  const auto sets = [&](std::string name, std::uint32_t count, std::uint64_t files, std::int64_t from) {
    Wholes pairs;
    for (std::uint32_t set = 0; set < count; ++set) {
      const auto last = 1 + static_cast<std::int64_t>(random() % files);
      for (std::int64_t f = 1; f <= last; ++f) pairs.emplace_back(from + f, set);
    }
    cases.push_back({std::move(name), std::move(pairs)});
  };
  sets("a few sets", 10, 5, 0);
  sets("thousands of sets of up to 20 files", 3'000, 20, 0);
  sets("file numbers near the largest", 1'000, 20, std::numeric_limits<std::int64_t>::max() - 30);
  sets("negative numbers", 1'000, 20, -25);
  Wholes sparse;  // numbers spread too far to count
  for (std::uint32_t i = 0; i < 5'000; ++i) sparse.emplace_back(static_cast<std::int64_t>(random() >> 1), i);
  cases.push_back({"numbers far apart", sparse});
  Wholes shuffled = cases[1].items;  // equal numbers whose sets do not ascend
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  cases.push_back({"sets out of order", shuffled});
  Wholes ends = {{std::numeric_limits<std::int64_t>::min(), 1}, {std::numeric_limits<std::int64_t>::max(), 0}};
  for (std::uint32_t i = 0; i < 100; ++i) ends.emplace_back(0, i);
  cases.push_back({"both ends of the numbers", ends});
  expectSortedAs(cases, [](Wholes& pairs) { sortBySmallFirst(pairs); }, compared<Wholes>);
}

}  // namespace
}  // namespace plimsa
