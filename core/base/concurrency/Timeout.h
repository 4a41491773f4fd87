// withTimeout: runs an operation with a time limit. The operation receives a token that is
// cancelled when the time runs out (or the caller's token is cancelled); withTimeout then
// waits for it to end and throws TimedOut. The operation must honour its token. Its value
// may be move-only. endsWithin is the same for a wait that is given up quietly.
#pragma once

#include "core/base/Clock.h"
#include "core/base/Error.h"
#include "core/base/concurrency/TaskGroup.h"

#include <optional>
#include <type_traits>

namespace plimsa {

template <class Operation>
auto withTimeout(Clock::Duration limit, Operation operation, CancelToken token = {},
                 std::shared_ptr<Clock> clock = Clock::system())
    -> std::invoke_result_t<Operation, CancelToken> {
  using Result = typename std::invoke_result_t<Operation, CancelToken>::value_type;
  using Value = std::conditional_t<std::is_void_v<Result>, Unit, Result>;
  // How a child ended: the operation with its value, or the timer, expired or cancelled.
  struct Ending {
    std::optional<Value> value;
    bool expired = false;
  };
  auto first = co_await withTaskGroup<Ending>(
      co_await asio::this_coro::executor, token, [&](TaskGroup<Ending>& group) -> Task<Ending> {
        group.spawn([&operation](CancelToken childToken) -> Task<Ending> {
          Ending ending;
          if constexpr (std::is_void_v<Result>) {
            co_await operation(childToken);
            ending.value.emplace();
          } else {
            ending.value.emplace(co_await operation(childToken));
          }
          co_return ending;
        });
        group.spawn([limit, &clock](CancelToken childToken) -> Task<Ending> {
          Ending ending;
          try {
            co_await clock->sleepFor(limit, childToken);
            ending.expired = true;
          } catch (const Cancelled&) {
          }
          co_return ending;
        });
        // The operation's error is rethrown here; a cancelled timer leaves the decision to it.
        for (;;) {
          auto ending = co_await group.next();
          if (ending->value || ending->expired) co_return std::move(*ending);
        }
      });
  if (first.expired) throw TimedOut();
  if constexpr (!std::is_void_v<Result>) co_return std::move(*first.value);
}

// Runs an operation that gives no value with a time limit: true when it ended in time, false
// when the time ran out first (the operation then ended with its token).
template <class Operation>
Task<bool> endsWithin(Clock::Duration limit, Operation operation, std::shared_ptr<Clock> clock = Clock::system()) {
  try {
    co_await withTimeout(limit, std::move(operation), {}, std::move(clock));
  } catch (const TimedOut&) {
    co_return false;
  }
  co_return true;
}

}  // namespace plimsa
