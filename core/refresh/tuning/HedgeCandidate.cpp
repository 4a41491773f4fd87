/*
 * Picks the one window in flight that has waited long enough, measured against the median, to be
 * worth a second copy.
 */
#include "core/refresh/tuning/HedgeCandidate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plimsa {

double hedgeAfter(std::optional<double> median) {
  constexpr double least = 3.0;
  if (!median) return least;
  const double scaled = 1.5 * *median;
  // A NaN threshold would make the age comparison false and let every single-copy window through.
  // A median of 4 gives 6 seconds, a median of 1 the least of 3.
  return std::isnan(scaled) ? least : std::max(scaled, least);
}

std::optional<std::int64_t> hedgeCandidate(std::span<const InFlightWindow> inFlight, std::optional<double> median,
                                           Clock::TimePoint now) {
  const double threshold = hedgeAfter(median);
  const InFlightWindow* chosen = nullptr;
  for (const auto& window : inFlight) {
    if (window.copies != 1) continue;
    if (std::chrono::duration<double>(now - window.since).count() < threshold) continue;
    // The oldest wins; on equal times the earlier entry stays.
    if (!chosen || window.since < chosen->since) chosen = &window;
  }
  if (!chosen) return std::nullopt;
  return chosen->id;
}

std::optional<double> median(std::vector<double> values) {
  // NaN has no place in an ordering, which nth_element relies on.
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return std::nullopt;
  // An even count takes the upper middle: 2, 4, 6, 8 gives 6.
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace plimsa
