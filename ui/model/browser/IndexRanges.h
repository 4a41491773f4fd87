// IndexRanges: a set of whole numbers kept as sorted, disjoint ranges [lo, hi). The set
// list keeps its selected sets in it, so selecting every row of a list of ten million sets,
// shifting a band under them and counting them cost the number of ranges, not of rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/lists/IndexSet.h"

namespace plimsa::ui {

class IndexRanges {
 public:
  IndexRanges() = default;
  IndexRanges(std::initializer_list<std::int64_t> values) {
    for (const auto v : values) insert(v);
  }
  static IndexRanges range(std::int64_t lo, std::int64_t hi) {
    IndexRanges r;
    r.insert(lo, hi);
    return r;
  }

  void insert(std::int64_t value) { insert(value, value + 1); }
  // Adds [lo, hi); an empty range adds nothing.
  void insert(std::int64_t lo, std::int64_t hi);
  void insert(const IndexRanges& other);
  void erase(std::int64_t value) { erase(value, value + 1); }
  // Removes [lo, hi).
  void erase(std::int64_t lo, std::int64_t hi);
  void clear() noexcept {
    ranges_.clear();
    count_ = 0;
  }

  bool empty() const noexcept { return ranges_.empty(); }
  bool contains(std::int64_t value) const;
  // How many numbers the set holds.
  std::int64_t count() const noexcept { return count_; }
  // How many ranges hold them.
  std::size_t rangeCount() const noexcept { return ranges_.size(); }
  std::optional<std::int64_t> last() const;
  // The ranges in ascending order.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges() const { return {ranges_.begin(), ranges_.end()}; }
  const std::map<std::int64_t, std::int64_t>& rangeMap() const noexcept { return ranges_; }
  // The numbers of [lo, hi) that the set holds.
  IndexRanges within(std::int64_t lo, std::int64_t hi) const;
  // Every number moved by `by`.
  IndexRanges shifted(std::int64_t by) const;
  // Calls `each` for every number in [lo, hi) that the set holds, in ascending order.
  template <class Each>
  void forEachWithin(std::int64_t lo, std::int64_t hi, Each&& each) const {
    for (const auto& [a, b] : within(lo, hi).ranges_) {
      for (std::int64_t v = a; v < b; ++v) each(v);
    }
  }
  IndexSet toIndexSet() const;

  bool operator==(const IndexRanges& other) const { return ranges_ == other.ranges_; }

 private:
  std::map<std::int64_t, std::int64_t> ranges_;
  std::int64_t count_ = 0;
};

}  // namespace plimsa::ui
