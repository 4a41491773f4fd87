// Moving a ManualClock under work that runs on other threads. The clock moves only while the
// work waits for nothing but time (a caller's `quiet` condition: every answer held by the
// server, nothing in flight, every timer of the run pending), never by the pace of real time,
// so a build many times slower sees the same order of events as a fast one.
#pragma once

#include "core/base/Clock.h"

#include <chrono>
#include <functional>
#include <thread>

namespace plimsa::test {

// Moves `clock` on by `step` each time `quiet` holds, until `done` holds. Between looks it
// polls in real time, bounded by `limit`: false when `done` did not come in time.
inline bool driveClock(ManualClock& clock, Clock::Duration step, const std::function<bool()>& done,
                       const std::function<bool()>& quiet,
                       std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A step at most every millisecond: the work that a step wakes (and the client side
    // of a connection, which `quiet` may not see) gets its turn before the next one.
    if (quiet()) clock.advance(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace plimsa::test
