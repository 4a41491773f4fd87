/*
 * Answers the reverse lookups, from number to member and from title to position, using only the
 * virtual accessors, so an index gets them by scanning unless it overrides them as
 * ArchiveTitleFile does. titleOfMember() is shared by every index.
 */
#include "core/archive/order/ArchiveTitleIndex.h"

#include "core/archive/order/ArchiveTitleFile.h"

namespace plimsa {

std::unordered_map<std::int64_t, std::int64_t> ArchiveTitleIndex::membersOfNumbers(
    const std::unordered_set<std::int64_t>& numbers) const {
  std::unordered_map<std::int64_t, std::int64_t> out;
  if (numbers.empty()) return out;
  const auto count = memberCount();
  for (std::int64_t i = 0; i < count && out.size() < numbers.size(); ++i) {
    const auto n = number(i);
    if (numbers.contains(n)) out.try_emplace(n, i);
  }
  return out;
}

std::unordered_map<std::int64_t, std::int64_t> ArchiveTitleIndex::positions(
    const std::unordered_set<std::int64_t>& titles, ArchiveSortOrder order) const {
  std::unordered_map<std::int64_t, std::int64_t> out;
  if (titles.empty()) return out;
  const auto count = titleCount();
  for (std::int64_t p = 0; p < count && out.size() < titles.size(); ++p) {
    const auto t = title(p, order);
    if (titles.contains(t)) out.try_emplace(t, p);
  }
  return out;
}

std::optional<std::int64_t> ArchiveTitleIndex::member(std::int64_t wanted) const {
  const auto count = memberCount();
  for (std::int64_t i = 0; i < count; ++i) {
    if (number(i) == wanted) return i;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ArchiveTitleIndex::position(std::int64_t wanted, ArchiveSortOrder order) const {
  const auto count = titleCount();
  for (std::int64_t p = 0; p < count; ++p) {
    if (title(p, order) == wanted) return p;
  }
  return std::nullopt;
}

// Finds the last title whose first member is not after the given one, which relies on the runs
// lying in title order. With runs starting at 0, 2 and 3, member 2 gives title 1. The member is
// not range-checked: one below the first run gives title 0, one past the end gives the last title.
std::int64_t ArchiveTitleIndex::titleOfMember(std::int64_t member) const {
  std::int64_t lo = 0, hi = titleCount();
  while (hi - lo >= 2) {
    const auto mid = lo + (hi - lo) / 2;
    if (member < members(mid).first) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return lo;
}

}  // namespace plimsa
