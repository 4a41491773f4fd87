// ArchiveTitleIndex: which posts form which title and in which order the titles stand, as a
// title list reads it. Titles are numbered 0 ..< titleCount in title-key order and own runs
// of member indices lying one after another; each member is the article number of a post.
// The title file answers it; the defaults here scan, for indexes without faster answers.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/archive/order/ArchiveSortOrder.h"

namespace plimsa {

struct ArchiveTitleTotals;

class ArchiveTitleIndex {
 public:
  virtual ~ArchiveTitleIndex() = default;

  virtual std::int64_t titleCount() const = 0;
  virtual std::int64_t memberCount() const = 0;
  // The title at a position of the order's ascending sequence.
  virtual std::int64_t title(std::int64_t position, ArchiveSortOrder order) const = 0;
  // The title's member indices, [first, end).
  virtual std::pair<std::int64_t, std::int64_t> members(std::int64_t title) const = 0;
  virtual std::int64_t number(std::int64_t member) const = 0;
  // None for a title of one member.
  virtual std::optional<ArchiveTitleTotals> totals(std::int64_t title) const = 0;
  // The member index of each number found (the first one wins); one pass, stopping once all
  // were found.
  virtual std::unordered_map<std::int64_t, std::int64_t> membersOfNumbers(
      const std::unordered_set<std::int64_t>& numbers) const;
  // The position of each title found in the order's sequence.
  virtual std::unordered_map<std::int64_t, std::int64_t> positions(const std::unordered_set<std::int64_t>& titles,
                                                                   ArchiveSortOrder order) const;
  // First member holding the number, first position holding the title (scans).
  virtual std::optional<std::int64_t> member(std::int64_t number) const;
  virtual std::optional<std::int64_t> position(std::int64_t title, ArchiveSortOrder order) const;

  // The title owning a member, by binary search over the member ranges.
  std::int64_t titleOfMember(std::int64_t member) const;
};

}  // namespace plimsa
