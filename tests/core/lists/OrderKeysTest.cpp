#include "core/lists/OrderKeys.h"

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

std::vector<std::int64_t> idsOf(const OrderKeys& keys) {
  std::vector<std::int64_t> ids;
  for (const auto& e : keys.entries()) ids.push_back(e.id);
  return ids;
}

TEST(OrderKeysTest, NumberKeysKeepNumericOrderAndZeroesTie) {
  const std::vector<std::int64_t> ints{std::numeric_limits<std::int64_t>::min(), -5, -1, 0, 1, 7,
                                       std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = 1; i < ints.size(); ++i) {
    EXPECT_LT(OrderKeys::signedKey(ints[i - 1]), OrderKeys::signedKey(ints[i])) << ints[i];
  }
  const std::vector<double> reals{-std::numeric_limits<double>::infinity(), -2.5, -1e-300, 0.0, 1e-300, 0.25, 1.0,
                                  3.5, std::numeric_limits<double>::infinity()};
  for (std::size_t i = 1; i < reals.size(); ++i) {
    EXPECT_LT(OrderKeys::realKey(reals[i - 1]), OrderKeys::realKey(reals[i])) << reals[i];
  }
  // SQLite compares −0.0 and 0.0 as equal, so they tie and the id decides.
  EXPECT_EQ(OrderKeys::realKey(-0.0), OrderKeys::realKey(0.0));
}

// Every way the sort runs (radix over rows in id order, a full sort over rows that are not,
// keys that all agree) against a plain sort by (key, id), both directions.
TEST(OrderKeysTest, SortAgreesWithASortByKeyThenIdInBothDirections) {
  std::mt19937_64 random(11);
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::int64_t>> rows;
  };
  std::vector<Case> cases;
  Case spread{"wide keys in id order", {}};
  for (std::int64_t id = 1; id <= 5000; ++id) spread.rows.emplace_back(random() % 4 == 0 ? 42 : random(), id);
  cases.push_back(spread);
  Case narrow{"few keys in id order", {}};
  for (std::int64_t id = 1; id <= 5000; ++id) narrow.rows.emplace_back((random() % 5) << 40, id * 3);
  cases.push_back(narrow);
  Case shuffled = narrow;
  shuffled.what = "ids out of order";
  std::shuffle(shuffled.rows.begin(), shuffled.rows.end(), random);
  cases.push_back(shuffled);
  cases.push_back({"one key", {{9, 1}, {9, 2}, {9, 5}}});
  cases.push_back({"none", {}});
  for (const auto& c : cases) {
    for (const bool ascending : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ascending ? " ascending" : " descending"));
      OrderKeys keys;
      for (const auto& [key, id] : c.rows) keys.add(key, id);
      keys.sort(ascending);
      auto expected = c.rows;
      std::sort(expected.begin(), expected.end());
      if (!ascending) std::reverse(expected.begin(), expected.end());
      std::vector<std::int64_t> ids;
      for (const auto& row : expected) ids.push_back(row.second);
      EXPECT_EQ(idsOf(keys), ids);
    }
  }
}

TEST(OrderKeysTest, RanksTieEqualTextsAndDropRowsOfUnknownPosters) {
  OrderKeys keys;
  // Poster ids as keys, rows in id order.
  const std::vector<std::pair<std::uint64_t, std::int64_t>> rows{{7, 1}, {3, 2}, {7, 3}, {99, 4}, {5, 5}, {3, 6}, {5, 7}};
  for (const auto& [poster, id] : rows) keys.add(poster, id);
  EXPECT_EQ(keys.distinctKeys(), (std::vector<std::uint64_t>{3, 5, 7, 99}));
  // Posters 3 and 7 share a text; 99 is unknown.
  keys.rank({{7, "ann\x01" "a@x"}, {5, "bob\x01" "b@x"}, {3, "ann\x01" "a@x"}});
  EXPECT_EQ(keys.entries(), (std::vector<OrderKeys::Entry>{{0, 1}, {0, 2}, {0, 3}, {1, 5}, {0, 6}, {1, 7}}));
  keys.sort(true);
  EXPECT_EQ(idsOf(keys), (std::vector<std::int64_t>{1, 2, 3, 6, 5, 7}));
  keys.sort(false);  // sorted again from an order that is no longer by id
  EXPECT_EQ(idsOf(keys), (std::vector<std::int64_t>{7, 5, 6, 3, 2, 1}));
}

}  // namespace
}  // namespace plimsa
