/*
 * Both clocks sleep by waiting on a OneShot that something else settles: an asio timer for the
 * system clock, advance() for the manual one. Either sleep first throws for a cancelled token,
 * then returns at once for a deadline already reached. ManualClock keeps its time and sleepers
 * under one mutex, while the pinned wall time is a process-wide atomic that only unixSeconds()
 * answers from.
 */
#include "core/base/Clock.h"

#include "core/base/WallClock.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <limits>
#include <vector>

namespace plimsa {
namespace {

// No pin: the least value, which no pinned date ever is.
constexpr std::int64_t wallClockUnpinned = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> pinnedWallSeconds{wallClockUnpinned};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  Task<void> sleepUntil(TimePoint deadline, CancelToken token) override {
    token.throwIfCancelled();
    if (deadline <= now()) co_return;
    // The timer is only touched on its own strand: started there, cancelled there.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto timer = std::make_shared<asio::steady_timer>(strand, deadline);
    OneShot<void> fired;
    // Posted before the cancel callback is registered, so the wait is queued on the strand ahead
    // of any cancel. The error code is dropped: `fired` only says that the wait has ended.
    asio::post(strand, [timer, fired] { timer->async_wait([fired](std::error_code) { fired.settle(); }); });
    auto registration = token.onCancel(strand, [timer] { timer->cancel(); });
    co_await fired.wait(token);
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

Task<void> Clock::sleepFor(Duration duration, CancelToken token) {
  co_await sleepUntil(now() + duration, std::move(token));
}

Task<void> sleepFor(Clock::Duration duration, CancelToken token) {
  co_await Clock::system()->sleepFor(duration, std::move(token));
}

void WallClock::pin(std::int64_t seconds) noexcept { pinnedWallSeconds.store(seconds); }

void WallClock::unpin() noexcept { pinnedWallSeconds.store(wallClockUnpinned); }

bool WallClock::pinned() noexcept { return pinnedWallSeconds.load() != wallClockUnpinned; }

std::int64_t unixSeconds() {
  // Loaded once, so an unpin() between the test and the return cannot hand out the sentinel.
  if (const std::int64_t pinned = pinnedWallSeconds.load(); pinned != wallClockUnpinned) return pinned;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Task<void> ManualClock::sleepUntil(TimePoint deadline, CancelToken token) {
  token.throwIfCancelled();
  OneShot<void> wake;
  std::pair<TimePoint, std::uint64_t> key;
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock that adds the sleeper; otherwise advance() could pass the
    // deadline in between and leave this task asleep.
    if (deadline <= now_) co_return;
    // The serial number keeps sleepers with equal deadlines apart, in the order they came.
    key = {deadline, nextSleeper_++};
    sleepers_.emplace(key, wake);
  }
  sleepersChanged_.notify_all();
  bool cancelled = false;
  try {
    co_await wake.wait(token);
  } catch (const Cancelled&) {
    cancelled = true;
  }
  if (cancelled) {
    std::lock_guard lock(mutex_);
    sleepers_.erase(key);  // advance() may have removed it already
    throw Cancelled();
  }
}

void ManualClock::advance(Duration duration) {
  std::vector<OneShot<void>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    // UINT64_MAX takes in deadlines equal to now_: at time 15, keys {15, 0} and {15, 3} are due
    // and {16, 1} stays.
    auto end = sleepers_.upper_bound({now_, UINT64_MAX});
    for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(it->second);
    sleepers_.erase(sleepers_.begin(), end);
  }
  // Settled after the lock is released, since a woken task may call now() or sleep again, which
  // takes the same mutex.
  for (auto& wake : due) wake.settle();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

bool ManualClock::waitForSleepers(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so sleepUntil() can add sleepers meanwhile; a count of 0 returns
  // true at once.
  return sleepersChanged_.wait_for(lock, limit, [&] { return sleepers_.size() >= count; });
}

}  // namespace plimsa
