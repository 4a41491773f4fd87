// SilenceDeadline: how long a window ask may stay silent before it counts as stalled,
// learned from how long the server took to send the first bytes of recent answers. Until
// eight answers are in, the deadline is the cap.
#pragma once

#include <optional>
#include <vector>

namespace plimsa {

struct SilenceDeadline {
  static constexpr std::size_t kept = 64;        // waits remembered
  static constexpr std::size_t leastWaits = 8;   // waits needed for a percentile

  double floor = 0.01;
  double cap = 0.01;
  double factor = 1;
  std::vector<double> waits;  // first-byte waits in seconds, oldest first

  // Floor and cap are taken as at least 0.01 s, the factor as at least 1.
  SilenceDeadline(double floor, double cap, double factor);

  // Records one first-byte wait; a negative, infinite or NaN wait is ignored.
  void noteFirstBytes(double seconds);
  // The 95th percentile of the waits; none with fewer than eight.
  std::optional<double> p95() const;
  // The deadline now in force.
  double seconds() const;
};

}  // namespace plimsa
