/*
 * Polls a byte count and reports when it has stood still too long.
 */
#include "core/refresh/SilenceWatch.h"

#include <chrono>

namespace plimsa {

Task<bool> awaitSilence(std::shared_ptr<ByteTally> received, double limit, double interval,
                        std::shared_ptr<Clock> clock, CancelToken token) {
  // A zero or negative interval becomes 0.02 s, so the loop cannot spin without sleeping.
  const auto step =
      std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(interval > 0 ? interval : 0.02));
  std::int64_t last = received->value();
  auto lastChange = clock->now();
  while (!token.cancelled()) {
    try {
      co_await clock->sleepFor(step, token);
    } catch (const Cancelled&) {
      co_return false;
    }
    const std::int64_t count = received->value();
    const auto now = clock->now();
    if (count != last) {
      last = count;
      lastChange = now;
    } else if (std::chrono::duration<double>(now - lastChange).count() >= limit) {
      co_return true;
    }
  }
  co_return false;
}

}  // namespace plimsa
