// IndexSet: a set of list positions kept as sorted, disjoint ranges [lo, hi), so a
// selection of a million rows costs a few entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace plimsa {

class IndexSet {
 public:
  IndexSet() = default;
  IndexSet(std::initializer_list<std::int64_t> positions) {
    for (const std::int64_t p : positions) insert(p);
  }
  static IndexSet range(std::int64_t lo, std::int64_t hi) {
    IndexSet set;
    set.insert(lo, hi);
    return set;
  }

  void insert(std::int64_t position) { insert(position, position + 1); }
  // Adds [lo, hi); an empty range adds nothing.
  void insert(std::int64_t lo, std::int64_t hi) {
    if (lo >= hi) return;
    auto it = ranges_.upper_bound(lo);
    if (it != ranges_.begin() && std::prev(it)->second >= lo) {
      --it;
      lo = it->first;
      if (it->second > hi) hi = it->second;
      it = ranges_.erase(it);
    }
    while (it != ranges_.end() && it->first <= hi) {
      if (it->second > hi) hi = it->second;
      it = ranges_.erase(it);
    }
    ranges_.emplace(lo, hi);
  }

  bool empty() const noexcept { return ranges_.empty(); }
  // The ranges in ascending order.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges() const { return {ranges_.begin(), ranges_.end()}; }

 private:
  std::map<std::int64_t, std::int64_t> ranges_;
};

}  // namespace plimsa
