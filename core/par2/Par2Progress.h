// Par2Progress: the byte counter of one verification or repair run, shared by its
// threads. The report function is called after the counter's lock is released, with
// (min(done, total), total). Reports are made one at a time, and one overtaken by a later
// change before it could be made is dropped, so the values reported never go back and the
// last report made is always the final count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>

namespace plimsa {

using Par2ProgressReport = std::function<void(std::int64_t done, std::int64_t total)>;
// The stop check of long PAR2 work: true once the work must end.
using Par2StopCheck = std::function<bool()>;
// Told the name of each phase of a verification or repair as it ends (for timing them).
using Par2PhaseEnded = std::function<void(const char* phase)>;

class Par2Progress {
 public:
  explicit Par2Progress(Par2ProgressReport report = {}) : report_(std::move(report)) {}

  void addTotal(std::int64_t bytes) { change(0, bytes, false); }
  void addDone(std::int64_t bytes) { change(bytes, 0, false); }
  void setTotal(std::int64_t total) { change(0, total, true); }
  // Reports the current values again.
  void report() { change(0, 0, false); }

  std::int64_t done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  std::int64_t total() const {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  void change(std::int64_t doneDelta, std::int64_t totalValue, bool replaceTotal) {
    std::int64_t done, total;
    std::uint64_t change;
    {
      std::lock_guard lock(mutex_);
      done_ += doneDelta;
      total_ = replaceTotal ? totalValue : total_ + totalValue;
      done = done_;
      total = total_;
      change = ++changes_;
    }
    if (!report_) return;
    std::lock_guard lock(reportMutex_);
    if (change <= reported_) return;
    reported_ = change;
    report_(std::min(done, total), total);
  }

  mutable std::mutex mutex_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  std::uint64_t changes_ = 0;
  std::mutex reportMutex_;
  std::uint64_t reported_ = 0;  // the newest change reported; guarded by reportMutex_
  Par2ProgressReport report_;
};

// Throws Cancelled when the check answers true.
void throwIfStopped(const Par2StopCheck& shouldStop);

}  // namespace plimsa
