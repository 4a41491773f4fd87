/*
 * Turns fetch amounts and list orders into their stored texts and back, and counts the article
 * numbers in stored ranges. Reading is strict, with unknown text giving none, while amounts over
 * their cap are lowered to it. Range sums are checked at each step and throw instead of wrapping.
 */
#include "core/db/GroupRecords.h"

#include <algorithm>

#include "core/base/PlimsaError.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

std::string FetchAmount::stored() const {
  switch (kind) {
    case Kind::days: return "days:" + decimal(count);
    case Kind::newest: return "newest:" + decimal(count);
    case Kind::everything: break;
  }
  return "all";
}

std::optional<FetchAmount> FetchAmount::fromStored(std::string_view text) {
  if (text == "all") return everything();
  const auto colon = text.find(':');
  // Exactly one colon is allowed, so "days:30:5" is refused.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, colon);
  const auto n = parseSignedDecimal(text.substr(colon + 1));
  if (!n || *n < 1) return std::nullopt;
  // An amount over the cap is kept but lowered: "days:9999" reads as 3650 days.
  if (word == "days") return days(std::min(*n, maxDays));
  if (word == "newest") return newest(std::min(*n, maxHeaders));
  return std::nullopt;
}

std::int64_t StoredRange::count() const {
  std::int64_t span;
  std::int64_t result;
  // Both steps can overflow: for 0 to the largest 64-bit integer the subtraction fits, but adding
  // 1 does not.
  if (__builtin_sub_overflow(hi, lo, &span) || __builtin_add_overflow(span, 1, &result)) {
    throw PlimsaError::invalid("The article range is too large to count.");
  }
  return result;
}

std::int64_t GroupCoverage::stored() const {
  std::int64_t total = 0;
  for (const auto& range : ranges) {
    if (__builtin_add_overflow(total, range.count(), &total)) {
      throw PlimsaError::invalid("The stored article ranges are too large to count.");
    }
  }
  return total;
}

namespace {

// The case whose raw text is `raw`, among all cases of a text-valued order.
template <class Sort, std::size_t N>
std::optional<Sort> caseOf(const std::array<Sort, N>& cases, std::string_view (*text)(Sort) noexcept,
                           std::string_view raw) noexcept {
  // Compares exactly, including case, so "Name" does not match "name".
  for (const auto sort : cases) {
    if (text(sort) == raw) return sort;
  }
  return std::nullopt;
}

}  // namespace

std::string_view GroupListSorts::rawValue(GroupListSort sort) noexcept {
  switch (sort) {
    case GroupListSort::name: return "name";
    case GroupListSort::mostArticles: return "mostArticles";
    case GroupListSort::fewestArticles: return "fewestArticles";
  }
  // Reached only by a value outside the enumerators, which an enum can hold after a cast.
  return "name";
}

std::optional<GroupListSort> GroupListSorts::fromRaw(std::string_view raw) noexcept {
  return caseOf(allCases, &rawValue, raw);
}

std::string_view SubscribedSorts::rawValue(SubscribedSort sort) noexcept {
  switch (sort) {
    case SubscribedSort::name: return "name";
    case SubscribedSort::articles: return "articles";
    case SubscribedSort::updated: return "updated";
  }
  return "name";
}

std::optional<SubscribedSort> SubscribedSorts::fromRaw(std::string_view raw) noexcept {
  return caseOf(allCases, &rawValue, raw);
}

}  // namespace plimsa
