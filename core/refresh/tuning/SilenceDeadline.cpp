/*
 * Turns recent first-byte waits into a silence limit: factor times their 95th percentile, held
 * between floor and cap.
 */
#include "core/refresh/tuning/SilenceDeadline.h"

#include <algorithm>
#include <cmath>

namespace plimsa {

SilenceDeadline::SilenceDeadline(double floor, double cap, double factor)
    : floor(std::max(floor, 0.01)), cap(std::max(cap, 0.01)), factor(std::max(factor, 1.0)) {
  // std::max passes a NaN first argument through; a NaN setting falls back to the least value.
  if (std::isnan(this->floor)) this->floor = 0.01;
  if (std::isnan(this->cap)) this->cap = 0.01;
  if (std::isnan(this->factor)) this->factor = 1;
}

void SilenceDeadline::noteFirstBytes(double seconds) {
  if (!(seconds >= 0) || std::isinf(seconds)) return;
  waits.push_back(seconds);
  if (waits.size() > kept) waits.erase(waits.begin(), waits.end() - kept);
}

std::optional<double> SilenceDeadline::p95() const {
  if (waits.size() < leastWaits) return std::nullopt;
  std::vector<double> sorted = waits;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // Nearest rank, counted from 1: 8 waits give ceil(7.6) = 8, the longest; 64 give ceil(60.8) =
  // 61, passing over the three longest.
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  return sorted[std::min(rank - 1, n - 1)];
}

double SilenceDeadline::seconds() const {
  const auto percentile = p95();
  if (!percentile) return cap;
  // The cap wins over a higher floor. Floor 5, cap 30, factor 3 and a percentile of 4 give 12.
  return std::min(cap, std::max(std::min(floor, cap), factor * *percentile));
}

}  // namespace plimsa
