/*
 * Turns reaching the deadline into a normal return, so a caller must read the state again to learn
 * what ended the wait.
 */
#include "core/base/concurrency/ChangeSignal.h"

#include "core/base/concurrency/Timeout.h"

namespace plimsa {

Task<void> waitForChange(OneShot<void> change, std::optional<Clock::TimePoint> until, std::shared_ptr<Clock> clock,
                         CancelToken token) {
  token.throwIfCancelled();
  if (!until) {
    co_await change.wait(token);
    co_return;
  }
  const auto now = clock->now();
  // A deadline at or before now ends here, so withTimeout only gets a positive limit.
  if (change.settled() || *until <= now) co_return;
  try {
    co_await withTimeout(
        *until - now, [change](CancelToken inner) -> Task<void> { co_await change.wait(inner); }, token, clock);
  } catch (const TimedOut&) {
  }
}

}  // namespace plimsa
