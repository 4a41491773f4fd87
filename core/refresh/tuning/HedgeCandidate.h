// The one rule both header fetchers use to pick the in-flight window that gets a second ask
// on another connection when they have nothing else to hand out: the longest-running window
// with a single ask that has run for at least 1.5 times the typical window, and at least
// 3 seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/Clock.h"

namespace plimsa {

struct InFlightWindow {
  std::int64_t id = 0;     // the caller's key of the window
  Clock::TimePoint since;  // when its current ask began
  int copies = 1;          // asks of it in flight
};

// The id of the window to ask again, or none. `median`: the typical window duration in
// seconds (the median of recent ones), none while unknown.
std::optional<std::int64_t> hedgeCandidate(std::span<const InFlightWindow> inFlight, std::optional<double> median,
                                           Clock::TimePoint now);

// How long a single ask must have run before it may be hedged: 1.5 times the typical window,
// and at least 3 seconds.
double hedgeAfter(std::optional<double> median);

// The median of a list of seconds (the upper middle of an even count), none for no values.
std::optional<double> median(std::vector<double> values);

}  // namespace plimsa
