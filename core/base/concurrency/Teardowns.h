// Teardowns: work that has to end on a thread of its own, each on a thread started for it.
// An engine whose last reference goes on one of its own threads is such work: its end joins
// every one of its threads, so it cannot end on one of them.
//
// The process waits for the teardowns under way before its statics go, but only so long:
// one that hangs does not hold the exit for ever. A teardown's thread keeps only the count it
// leaves alive, so one that outlasts the wait touches nothing that has gone. The threads of
// the teardowns that have ended are joined, not left to run their thread-locals' destructors
// while the process ends.
//
//   Teardowns::process().start([engine] { delete engine; });
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/concurrency/CallsUnderWay.h"
#include "core/base/Clock.h"

namespace plimsa {

class Teardowns {
 public:
  // How long the process's own waits for its teardowns at exit, on the system clock.
  static constexpr std::chrono::seconds kExitWait{5};

  Teardowns(Clock::Duration bound, std::shared_ptr<Clock> clock);
  // Waits for the teardowns under way, at most the bound on the clock.
  ~Teardowns();
  Teardowns(const Teardowns&) = delete;
  Teardowns& operator=(const Teardowns&) = delete;

  // The process's own, waited for when its statics go.
  static Teardowns& process();

  // Runs `end` on a thread of its own.
  void start(std::function<void()> end);
  std::int64_t running() const { return calls_.running(); }

  // For tests; set before the wait at exit begins. Told at the exit, for each teardown's
  // thread, whether it was joined (true) or let go (false).
  std::function<void(bool joined)> atExitThread;

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> returned;
  };

  Clock::Duration bound_;
  std::shared_ptr<Clock> clock_;
  CallsUnderWay calls_;
  std::mutex threadsLock_;
  std::vector<Thread> threads_;  // not yet joined
  bool exiting_ = false;
};

}  // namespace plimsa
