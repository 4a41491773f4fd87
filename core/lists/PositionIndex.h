// PositionIndex: every n-th key of one keyed list order, taken by a single walk over the
// order, so that a window anywhere in a long list is found by one seek from the key at or
// before it and at most n − 1 rows stepped, instead of a walk over every row before it.
// It describes the order as it stood when taken: a view uses it only while its own plan
// (order, filter, cut, the group's counts, no merge since) is the one it was taken for.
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

  const Plan& plan() const noexcept { return plan_; }
  std::int64_t every() const noexcept { return every_; }
  std::int64_t rows() const noexcept { return rows_; }
  std::size_t size() const noexcept { return keys_.size(); }
  const std::vector<Key>& keys() const noexcept { return keys_; }

  // The sample at or before `position`; none outside the rows.
  std::optional<Anchor> before(std::int64_t position) const;
  // The last sample at or before `key` in the view's order; none when `key` comes before
  // the first row.
  std::optional<Anchor> atOrBefore(const ReadStore::Keyed& keyed, const Key& key) const;

 private:
  Plan plan_;
  std::int64_t every_;
  std::vector<Key> keys_;
  std::int64_t rows_;
};

}  // namespace plimsa
