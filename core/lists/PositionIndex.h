// PositionIndex: keys of one keyed list order at known positions, no more than n rows apart,
// so that a window anywhere in a long list is found by one seek from the key at or before it
// and at most n − 1 rows stepped, instead of a walk over every row before it. A single walk
// keeps every n-th key; a walk split into stretches of the order counted side by side keeps
// every n-th key of each stretch, at positions the counts of the stretches before it give.
// It describes the order as it stood when taken: a view uses it only while its own plan
// (order, filter, cut, the group's counts, no merge since) is the one it was taken for.
// While a split walk is under way, the part counted from the top so far is an index too: it
// knows every row before its end key, and serves windows and positions there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/Statement.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

class PositionIndex {
 public:
  using Key = ReadStore::Key;
  using Anchor = ReadStore::Anchor;
  using Plan = ReadStore::SampledPlan;

  // The walk over a keyed view's whole order: its sort key and set id in list order.
  static std::string walkSQL(const ReadStore::Keyed& keyed);
  // The key of a row read by that walk (or any read with key and id from `column` on).
  static Key keyAt(const Statement& s, bool isText, int column = 0);

  // keys[i] is the key of the row at position i·every; `rows` is how many rows the walk met.
  PositionIndex(Plan plan, std::int64_t every, std::vector<Key> keys, std::int64_t rows);
  // keys[i] is the key of the row at positions[i]: ascending from 0, no more than `every`
  // apart nor from `rows`. With `end`, the index is the part of a walk under way: it holds
  // the first `rows` rows, exactly those before `end`.
  PositionIndex(Plan plan, std::int64_t every, std::vector<std::int64_t> positions, std::vector<Key> keys,
                std::int64_t rows, std::optional<Key> end = std::nullopt);

  // Whether `positions` (of a kept index) are as the constructor wants them.
  static bool wellSpaced(const std::vector<std::int64_t>& positions, std::int64_t every, std::int64_t rows);

  const Plan& plan() const noexcept { return plan_; }
  std::int64_t every() const noexcept { return every_; }
  std::int64_t rows() const noexcept { return rows_; }
  std::size_t size() const noexcept { return keys_.size(); }
  const std::vector<Key>& keys() const noexcept { return keys_; }
  const std::vector<std::int64_t>& positions() const noexcept { return positions_; }
  // False for the part of a walk under way.
  bool complete() const noexcept { return !end_; }

  // The sample at or before `position`; none outside the rows (of a part: outside its rows).
  std::optional<Anchor> before(std::int64_t position) const;
  // Whether the index knows the position of a row of `key` (a part only of rows before its end).
  bool covers(const ReadStore::Keyed& keyed, const Key& key) const;
  // The last sample at or before `key` in the view's order; none when `key` comes before
  // the first row (or a part does not cover it).
  std::optional<Anchor> atOrBefore(const ReadStore::Keyed& keyed, const Key& key) const;

 private:
  Plan plan_;
  std::int64_t every_;
  std::vector<std::int64_t> positions_;
  std::vector<Key> keys_;
  std::int64_t rows_;
  std::optional<Key> end_;
};

}  // namespace plimsa
