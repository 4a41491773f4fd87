// The value records of one newsgroup and what the library holds of it: the group row, its
// stored article ranges and coverage, how much a refresh asks for, and the two list orders.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa {

// How much of a group a refresh asks for: the last n days, the newest n headers, or all.
struct FetchAmount {
  enum class Kind { days, newest, everything };

  static constexpr std::int64_t maxDays = 3650;
  static constexpr std::int64_t maxHeaders = 2305843009213693951;  // 2^61 - 1

  Kind kind = Kind::everything;
  std::int64_t count = 0;  // days or headers; 0 for everything

  static FetchAmount days(std::int64_t n) { return {Kind::days, n}; }
  static FetchAmount newest(std::int64_t n) { return {Kind::newest, n}; }
  static FetchAmount everything() { return {Kind::everything, 0}; }

  // "days:30", "newest:200000" or "all": the groups.fetch_amount column and the amount in a
  // fetch job's mode text.
  std::string stored() const;
  // The amount of a stored text; none for a text it does not accept. Counts are clamped to
  // their caps; a count below 1 is refused.
  static std::optional<FetchAmount> fromStored(std::string_view text);

  friend bool operator==(const FetchAmount&, const FetchAmount&) = default;
};

struct GroupRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t countEstimate = 0;
  bool subscribed = false;
  std::optional<std::int64_t> refreshedAt;
  std::int64_t segmentCount = 0;
  std::int64_t setCount = 0;
  std::optional<FetchAmount> fetchAmount;
  std::optional<std::int64_t> headerCap;
  // The rows the group's list shows when it groups the posts of the group's header archive
  // by title; none for a group whose headers are in the library, or whose archive has no
  // titles yet (its list shows the posts one by one then, `setCount` of them). Filled in by
  // the engine, not stored.
  std::optional<std::int64_t> titleCount;

  friend bool operator==(const GroupRow&, const GroupRow&) = default;
};

// A closed stretch lo...hi of article numbers with the dates at its ends.
struct StoredRange {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  std::optional<std::int64_t> loDate;
  std::optional<std::int64_t> hiDate;

  StoredRange() = default;
  StoredRange(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> loDate = std::nullopt,
              std::optional<std::int64_t> hiDate = std::nullopt)
      : lo(lo), hi(hi), loDate(loDate), hiDate(hiDate) {}

  // hi - lo + 1 (a range of one number counts 1), checked: an impossible range throws.
  std::int64_t count() const;

  friend bool operator==(const StoredRange&, const StoredRange&) = default;
};

struct GroupCoverage {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::vector<StoredRange> ranges;
  std::vector<StoredRange> gaps;
  std::int64_t older = 0;
  std::int64_t newer = 0;
  std::optional<std::int64_t> oldestDate;
  std::optional<std::int64_t> newestDate;
  std::int64_t rowsSent = 0;
  std::int64_t numbersWithRows = 0;
  std::optional<std::int64_t> landedAt;

  GroupCoverage() = default;
  GroupCoverage(std::int64_t low, std::int64_t high, std::vector<StoredRange> ranges, std::vector<StoredRange> gaps)
      : low(low), high(high), ranges(std::move(ranges)), gaps(std::move(gaps)) {}

  // Article numbers held by the stored ranges (the gaps do not count).
  std::int64_t stored() const;

  friend bool operator==(const GroupCoverage&, const GroupCoverage&) = default;
};

// The order of the list of all groups; the raw text is how it is kept.
enum class GroupListSort { name, mostArticles, fewestArticles };
// The order of the subscribed groups, kept under the settings key "groupSort".
enum class SubscribedSort { name, articles, updated };

namespace GroupListSorts {
inline constexpr std::array<GroupListSort, 3> allCases = {GroupListSort::name, GroupListSort::mostArticles,
                                                          GroupListSort::fewestArticles};
std::string_view rawValue(GroupListSort sort) noexcept;
std::optional<GroupListSort> fromRaw(std::string_view raw) noexcept;
}  // namespace GroupListSorts

namespace SubscribedSorts {
inline constexpr std::array<SubscribedSort, 3> allCases = {SubscribedSort::name, SubscribedSort::articles,
                                                           SubscribedSort::updated};
std::string_view rawValue(SubscribedSort sort) noexcept;
std::optional<SubscribedSort> fromRaw(std::string_view raw) noexcept;
}  // namespace SubscribedSorts

}  // namespace plimsa
