// Clock: the time source of everything that measures durations or waits. Durations and
// deadlines use the monotonic clock, so a wall clock set back never freezes a wait.
// Clock::system() is the real one; ManualClock lets a test move time forward at once, so
// timeouts of minutes are tested without sleeping.
#pragma once

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace plimsa {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // A span given in (fractional) seconds, as settings and tunings hold them.
  static Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
  }

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;

  // Resumes at `deadline` (at once when it has passed); throws Cancelled when the token
  // is cancelled first.
  virtual Task<void> sleepUntil(TimePoint deadline, CancelToken token = {}) = 0;
  Task<void> sleepFor(Duration duration, CancelToken token = {});

  static std::shared_ptr<Clock> system();
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)));

  TimePoint now() const override;
  Task<void> sleepUntil(TimePoint deadline, CancelToken token = {}) override;

  // Moves time forward and wakes every sleeper whose deadline has come.
  void advance(Duration duration);
  // How many tasks sleep on this clock now (a test waits for this before advancing).
  std::size_t sleepers() const;
  // Blocks until at least `count` tasks sleep on this clock: true then, false when `limit`
  // of real time passed first.
  bool waitForSleepers(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable sleepersChanged_;
  TimePoint now_;
  std::uint64_t nextSleeper_ = 0;
  std::map<std::pair<TimePoint, std::uint64_t>, OneShot<void>> sleepers_;
};

// Seconds from `earlier` to `later`, below zero when `later` comes first.
inline double secondsBetween(Clock::TimePoint earlier, Clock::TimePoint later) {
  return std::chrono::duration<double>(later - earlier).count();
}

// Seconds of real time since `start` on the monotonic clock: how long work took, for its
// statistics (waits and deadlines use a Clock).
inline double steadySecondsSince(Clock::TimePoint start) {
  return secondsBetween(start, std::chrono::steady_clock::now());
}

// The wall clock's time in whole seconds since 1970: the scale of stored dates and of posts'
// own dates.
std::int64_t unixSeconds();
inline constexpr std::int64_t kSecondsPerDay = 86400;

// Sleeps on the system clock.
Task<void> sleepFor(Clock::Duration duration, CancelToken token = {});

}  // namespace plimsa
