// TimeLeftEstimate: a smoothed rate and a time-left range that narrows as a fetch goes on
// and never jumps: a new range is never wider than the old one counted down. Times are
// seconds on one clock of the caller's choosing (the seconds since the fetch began).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/HeaderProgress.h"

namespace plimsa {

// A closed range lo...hi of seconds (the progress record's own form).
using SecondsRange = HeaderProgress::TimeRange;

struct TimeLeftEstimate {
  struct Mark {
    double t = 0;
    std::int64_t done = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
  };
  struct Given {
    double lo = 0;
    double hi = 0;
    double at = 0;
    friend bool operator==(const Given&, const Given&) = default;
  };

  static constexpr double stretchSeconds = 30;  // least length of a measured stretch
  static constexpr std::size_t stretchesKept = 10;

  double warmUp = 0;
  double halfLife = 0;
  double sampleEvery = 0;
  std::optional<double> begun;
  std::optional<Mark> last;
  std::optional<double> rate;     // items per second; none until warm
  std::vector<double> stretches;  // rates over stretches of at least 30 s, the last 10
  std::optional<Mark> stretch;    // where the current stretch began
  std::optional<Given> range;     // the last range given

  TimeLeftEstimate(double warmUp, double halfLife, double sampleEvery)
      : warmUp(warmUp), halfLife(halfLife), sampleEvery(sampleEvery) {}

  // `done` items are finished at `now`; a stalled fetch does not count its idle time.
  void note(std::int64_t done, double now, bool stalled);
  // The time left for `left` items, or none while no rate is known.
  std::optional<SecondsRange> left(std::int64_t left, double now, bool stalled);
  // The relative half-width of the range.
  double spread() const;
};

}  // namespace plimsa
