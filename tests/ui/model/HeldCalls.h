// HeldCalls: a stand-in's answers held back until the test lets them through, so a test can
// change a model while the model waits for an answer. While `holding` is set, every call
// that passes here waits for its own release, in the order the calls came.
#pragma once

#include <vector>

#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ui::test {

class HeldCalls {
 public:
  bool holding = false;

  Task<void> pass() {
    if (!holding) co_return;
    OneShot<void> release;
    held_.push_back(release);
    co_await release.wait();
  }

  // Calls waiting for their release.
  std::size_t waiting() const {
    std::size_t count = 0;
    for (const auto& call : held_) count += call.settled() ? 0 : 1;
    return count;
  }
  // Lets the oldest waiting call through.
  void releaseNext() {
    for (const auto& call : held_) {
      if (call.settle()) return;
    }
  }
  void releaseAll() {
    for (const auto& call : held_) call.settle();
  }

 private:
  std::vector<OneShot<void>> held_;
};

}  // namespace plimsa::ui::test
