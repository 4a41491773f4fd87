// ChangeSignal: how one party waits for another's state to change without polling (the
// parties of a refresh, the followers of the activity centre and of the library's rows). The
// owner of some state hands out `next()` together with an answer that says "wait" (or a
// follower takes it before it reads the state); every change of that state calls notify(),
// which settles the one-shot every waiter holds. Taking the one-shot in the same step that
// decided to wait, or before the read, means no change can slip in between. notify() may come
// from any thread; a waiter resumes on its own executor.
//
// waitForChange waits for such a one-shot, or until a time on the injected clock when the
// state will change by itself (a retry comes due, a grace period ends), whichever is first.
#pragma once

#include <mutex>
#include <optional>

#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

namespace plimsa {

class ChangeSignal {
 public:
  // Settled at the next notify().
  OneShot<void> next() {
    std::lock_guard lock(mutex_);
    handedOut_ = true;
    return shot_;
  }

  void notify() {
    OneShot<void> due;
    {
      std::lock_guard lock(mutex_);
      if (!handedOut_) return;
      due = std::exchange(shot_, OneShot<void>());
      handedOut_ = false;
    }
    due.settle();
  }

 private:
  std::mutex mutex_;
  OneShot<void> shot_;
  bool handedOut_ = false;
};

// Returns when `change` is settled or the clock reaches `until` (never, when none); throws
// Cancelled when the token is cancelled first.
Task<void> waitForChange(OneShot<void> change, std::optional<Clock::TimePoint> until, std::shared_ptr<Clock> clock,
                         CancelToken token);

}  // namespace plimsa
