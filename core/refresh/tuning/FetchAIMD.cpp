/*
 * Steers target by two inputs that share its state. tick compares each rate with the one from the
 * tick before and raises target by step, up to ceiling, or settles when the gain stays away.
 * noteError cuts target and ceiling together once errors crowd the window, and clears what tick
 * would compare against.
 */
#include "core/refresh/tuning/FetchAIMD.h"

#include <algorithm>
#include <chrono>

namespace plimsa {
namespace {

}  // namespace

FetchAIMD::FetchAIMD(int most, int step, double gain, int burst, double errorWindow, int start, int reprobe, double quiet)
    : most(std::max(most, 1)),
      step(std::max(step, 1)),
      gain(gain),
      burst(burst),
      errorWindow(errorWindow),
      start(start),
      reprobe(std::max(reprobe, 1)),
      quiet(quiet),
      target(start <= 0 ? 1 : std::min(this->most, start)),
      ceiling(this->most) {}

void FetchAIMD::tick(TimePoint now, double rate) {
  if (ceiling < most && quietSince && secondsBetween(*quietSince, now) >= quiet) {
    ceiling = std::min(ceiling + step, most);
    // Restarting the wait here gives one step per quiet period, not one per tick.
    quietSince = now;
  }
  bool raise = false;
  if (target < ceiling) {
    if (settled) {
      ++held;
      if (held >= reprobe) {
        settled = false;
        flat = 0;
        held = 0;
        raise = true;
      }
    } else if (lastRate && rate <= *lastRate * (1 + gain)) {
      // The last raise did not help enough.
      ++flat;
      if (flat >= 2) {
        settled = true;
        held = 0;
      }
    } else {
      flat = 0;
      raise = true;
    }
  }
  if (raise) target = std::min(target + step, ceiling);
  lastRate = rate;
}

bool FetchAIMD::noteError(TimePoint now) {
  errors.push_back(now);
  std::erase_if(errors, [&](TimePoint at) { return secondsBetween(at, now) > errorWindow; });
  quietSince = now;
  if (static_cast<long>(errors.size()) <= burst) return false;
  errors.clear();
  // Must come before the halving: target 12 with step 2 gives ceiling 10, then target 6.
  ceiling = std::max(target - step, 1);
  target = target < 2 ? 1 : target / 2;
  halvingTimes.push_back(now);
  // With no previous rate, the next tick below the ceiling raises without a comparison.
  lastRate.reset();
  settled = false;
  flat = 0;
  return true;
}

int FetchAIMD::halvings(TimePoint now, double seconds) const {
  return static_cast<int>(std::count_if(halvingTimes.begin(), halvingTimes.end(),
                                        [&](TimePoint at) { return secondsBetween(at, now) <= seconds; }));
}

}  // namespace plimsa
