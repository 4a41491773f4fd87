/*
 * Sizes the next window as smoothed rate times target seconds, starting from the least size while
 * no rate is known.
 */
#include "core/refresh/tuning/WindowSizer.h"

#include <algorithm>
#include <cmath>

#include "core/net/ArticleNumbers.h"

namespace plimsa {

WindowSizer::WindowSizer(std::int64_t limit, double target, std::optional<double> rate)
    : limit(std::max<std::int64_t>(limit, 1)), target(target >= 0.1 ? target : 0.1) {
  if (rate && std::isfinite(*rate) && *rate > 0) this->rate = rate;
  size = wanted();
}

std::int64_t WindowSizer::wanted() const {
  const double planned = rate ? *rate * target : 0.0;
  std::int64_t w = least;
  if (std::isfinite(planned)) {
    // Below 1e12 the product converts exactly enough and cannot overflow.
    w = std::clamp(static_cast<std::int64_t>(std::min(planned, 1e12)), least, most);
  }
  // The limit comes last and may undercut `least`: a limit of 500 gives 500.
  return std::max<std::int64_t>(1, std::min(limit, w));
}

void WindowSizer::note(std::int64_t numbers, double seconds) {
  if (numbers <= 0 || !(seconds >= 0.05) || std::isinf(seconds)) return;
  const double sample = static_cast<double>(numbers) / seconds;
  rate = rate ? 0.3 * sample + 0.7 * *rate : sample;
  const std::int64_t old = size;
  // From a size of 10000, a wanted 50000 yields 15000 and a wanted 2000 yields 5000, so one odd
  // window cannot swing the size far.
  const std::int64_t grown = std::min(wanted(), ArticleNumbers::add(old, old / 2));
  size = std::max<std::int64_t>(1, std::min(limit, std::max(old / 2, grown)));
}

}  // namespace plimsa
