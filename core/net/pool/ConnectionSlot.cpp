/*
 * Keeps one connection's current work, counts and time of last data behind a single lock; bytes
 * and lines are also counted under the kind of work that setDoing stored last.
 */
#include "core/net/pool/ConnectionSlot.h"

namespace plimsa {

void ConnectionSlot::setDoing(ConnectionDoing doing) {
  bool starts = false;
  {
    std::lock_guard g(lock_);
    // Another active task restarts the silence clock; going idle keeps it.
    if (doing.isActive() && !(doing == doing_)) lastData_ = clock_->now();
    // Worked out before the move below replaces the old state: idle to active gives true, one
    // active task to another gives false.
    starts = doing.isActive() && !doing_.isActive();
    doing_ = std::move(doing);
  }
  // Notified after the lock is released, so a thread this wakes can read the slot without waiting
  // for this call.
  if (starts && started_) started_->notify();
}

void ConnectionSlot::addBytes(std::int64_t n) {
  std::lock_guard g(lock_);
  counts_.bytes += n;
  if (doing_.kind == ConnectionDoing::Kind::article || doing_.kind == ConnectionDoing::Kind::cardPicture)
    counts_.articleBytes += n;
  lastData_ = clock_->now();
}

void ConnectionSlot::addLines(std::int64_t n) {
  std::lock_guard g(lock_);
  counts_.lines += n;
  if (doing_.kind == ConnectionDoing::Kind::headers || doing_.kind == ConnectionDoing::Kind::headersAgain)
    counts_.headerLines += n;
  else if (doing_.kind == ConnectionDoing::Kind::groupList)
    counts_.groupLines += n;
}

ConnectionDoing ConnectionSlot::doing() const {
  std::lock_guard g(lock_);
  return doing_;
}

ConnectionSlot::Counts ConnectionSlot::counts() const {
  std::lock_guard g(lock_);
  return counts_;
}

ConnectionSlot::Clock::time_point ConnectionSlot::lastData() const {
  std::lock_guard g(lock_);
  return lastData_;
}

}  // namespace plimsa
