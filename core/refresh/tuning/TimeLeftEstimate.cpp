/*
 * Two measurements run side by side on the counts passed to note(): a rate smoothed by half-life,
 * and plain rates over longer stretches. left() divides the remaining items by the smoothed rate,
 * and the scatter of the stretches sets the width around that. The range it works out is kept,
 * because the next one is narrowed against it.
 */
#include "core/refresh/tuning/TimeLeftEstimate.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace plimsa {

void TimeLeftEstimate::note(std::int64_t done, double now, bool stalled) {
  if (!begun || !last) {
    begun = now;
    last = Mark{now, done};
    stretch = Mark{now, done};
    return;
  }
  // Both marks restart here, so no later sample or stretch spans the idle time.
  if (stalled) {
    last = Mark{now, done};
    stretch = Mark{now, done};
    return;
  }
  if (stretch && now - stretch->t >= stretchSeconds) {
    stretches.push_back(static_cast<double>(done - stretch->done) / (now - stretch->t));
    if (stretches.size() > stretchesKept) stretches.erase(stretches.begin(), stretches.end() - stretchesKept);
    stretch = Mark{now, done};
  }
  // Time must have moved on, or the sample would divide by zero.
  if (now - last->t < sampleEvery || !(now > last->t)) return;
  const Mark before = *last;
  last = Mark{now, done};
  if (!rate) {
    if (now - *begun >= warmUp) rate = static_cast<double>(done) / std::max(now - *begun, 1.0);
    return;
  }
  // A sample spanning exactly halfLife seconds (at least 1) moves the rate halfway toward it.
  const double sample = static_cast<double>(done - before.done) / (now - before.t);
  *rate += (sample - *rate) * (1 - std::exp(-(now - before.t) * std::log(2.0) / std::max(halfLife, 1.0)));
}

std::optional<SecondsRange> TimeLeftEstimate::left(std::int64_t left, double now, bool stalled) {
  if (left < 1) return SecondsRange{0, 0};
  if (stalled && range) return SecondsRange{range->lo, range->hi};
  if (!rate || !(*rate > 0)) return std::nullopt;
  const double t = static_cast<double>(left) / *rate;
  // At 10 items/s, 1000 left and a spread of 0.25 give 75...125; 10 s later, 900 left give
  // 67.5...112.5, inside the counted-down 65...115.
  double half = t * spread();
  if (range) {
    double lo = range->lo;
    double hi = range->hi;
    if (now - range->at >= 0) {
      lo -= now - range->at;
      hi -= now - range->at;
    }
    lo = std::max(lo, 0.0);
    hi = std::max(hi, 0.0);
    // A new range never grows beyond the width the old one, counted down, still has.
    if (t >= lo && t <= hi) half = std::min(half, (hi - lo) * 0.5);
  }
  range = Given{std::max(t - half, 0.0), t + half, now};
  return SecondsRange{range->lo, range->hi};
}

double TimeLeftEstimate::spread() const {
  if (stretches.size() < 2) return 0.25;
  const double n = static_cast<double>(stretches.size());
  const double mean = std::accumulate(stretches.begin(), stretches.end(), 0.0) / n;
  if (!(mean > 0)) return 0.4;
  double squares = 0;
  for (const double r : stretches) squares += (r - mean) * (r - mean);
  // Standard deviation over mean: stretches of 8 and 12 give 2 / 10 = 0.2.
  return std::clamp(std::sqrt(squares / n) / mean, 0.1, 0.4);
}

}  // namespace plimsa
