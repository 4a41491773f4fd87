// DecodeGate: the decode slots of the download engine. A worker with a body in hand takes a
// slot before decoding; whoever finishes the decode and its report gives it back. Slots
// pass to waiters in arrival order, so memory for decoded parts stays bounded.
#pragma once

#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

#include <deque>
#include <mutex>

namespace plimsa {

class DecodeGate {
 public:
  explicit DecodeGate(int slots) : free_(slots < 1 ? 1 : slots) {}

  // Returns holding one slot.
  Task<void> enter() {
    OneShot<void> turn;
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0) {
        --free_;
        co_return;
      }
      waiting_.push_back(turn);
    }
    co_await turn.wait();
  }

  // Gives one slot back; the first waiter gets it directly.
  void leave() {
    std::optional<OneShot<void>> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        ++free_;
        return;
      }
      next = waiting_.front();
      waiting_.pop_front();
    }
    next->settle();
  }

  int freeSlots() const {
    std::lock_guard lock(mutex_);
    return free_;
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  mutable std::mutex mutex_;
  int free_;
  std::deque<OneShot<void>> waiting_;
};

}  // namespace plimsa
