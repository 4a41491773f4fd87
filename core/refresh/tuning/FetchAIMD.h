// FetchAIMD: how many connections a header fetch should use. Additive increase while more
// connections still raise the delivery rate by a noticeable fraction, a hold when they stop
// helping and a probe upwards again after a while; a burst of connection errors halves the
// target and lowers a ceiling that rises again only after a quiet time without errors.
// A plain value owned by one actor; it keeps no clock: every call is given the time.
#pragma once

#include <optional>
#include <vector>

#include "core/base/Clock.h"

namespace plimsa {

struct FetchAIMD {
  using TimePoint = Clock::TimePoint;

  // The values both fetchers pass unless configured otherwise.
  static constexpr double defaultGain = 0.05;
  static constexpr int defaultBurst = 3;
  static constexpr double defaultErrorWindow = 60;
  static constexpr int defaultReprobe = 5;
  static constexpr double defaultQuiet = 600;

  int most = 1;
  int step = 1;
  double gain = defaultGain;
  int burst = defaultBurst;
  double errorWindow = defaultErrorWindow;
  int start = 1;
  int reprobe = defaultReprobe;
  double quiet = defaultQuiet;
  int target = 1;
  std::vector<TimePoint> halvingTimes;  // when each halving happened
  int ceiling = 1;
  std::optional<double> lastRate;
  bool settled = false;
  int flat = 0;
  int held = 0;
  std::vector<TimePoint> errors;  // none older than errorWindow before the newest
  std::optional<TimePoint> quietSince;

  // `most` below 1 is taken as 1.
  FetchAIMD(int most, int step, double gain, int burst, double errorWindow, int start, int reprobe, double quiet);

  // One step of the rule with the delivery rate since the previous tick.
  void tick(TimePoint now, double rate);
  // Records a connection error; true when it halved the target.
  bool noteError(TimePoint now);
  // How many halvings happened at most `seconds` before now.
  int halvings(TimePoint now, double seconds) const;
};

}  // namespace plimsa
