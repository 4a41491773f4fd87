// SteppingClock: a clock that moves on by a fixed step each time it is read, so that work
// timed between two readings seems to take exactly that long. Sleeps end at once.
#pragma once

#include "core/base/Clock.h"

namespace plimsa::test {

class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(Duration step) : step_(step) {}
  TimePoint now() const override {
    t_ += step_;
    return t_;
  }
  Task<void> sleepUntil(TimePoint, CancelToken) override { co_return; }

 private:
  Duration step_;
  mutable TimePoint t_{};
};

}  // namespace plimsa::test
