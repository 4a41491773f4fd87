// withTimeout: runs an operation with a time limit. The operation receives a token that is
// cancelled when the time runs out (or the caller's token is cancelled); withTimeout then
// waits for it to end and throws TimedOut. The operation must honour its token.
#pragma once

#include "core/base/Clock.h"
#include "core/base/Error.h"
#include "core/base/OneShot.h"

#include <type_traits>

namespace plimsa {

template <class Operation>
auto withTimeout(Clock::Duration limit, Operation operation, CancelToken token = {},
                 std::shared_ptr<Clock> clock = Clock::system())
    -> std::invoke_result_t<Operation, CancelToken> {
  using Result = typename std::invoke_result_t<Operation, CancelToken>::value_type;
  const auto executor = co_await asio::this_coro::executor;
  CancelSource source(token);
  OneShot<Result> outcome;
  OneShot<void> operationEnded, timerEnded;

  asio::co_spawn(
      executor,
      [operation = std::move(operation), source, outcome, operationEnded]() mutable -> Task<void> {
        try {
          if constexpr (std::is_void_v<Result>) {
            co_await operation(source.token());
            outcome.settle();
          } else {
            outcome.settle(co_await operation(source.token()));
          }
        } catch (...) {
          outcome.fail(std::current_exception());
        }
        operationEnded.settle();
      },
      asio::detached);
  asio::co_spawn(
      executor,
      [limit, clock, source, outcome, timerEnded]() -> Task<void> {
        bool expired = false;
        try {
          co_await clock->sleepFor(limit, source.token());
          expired = true;
        } catch (...) {
        }
        if (expired && outcome.fail(std::make_exception_ptr(TimedOut()))) source.cancel();
        timerEnded.settle();
      },
      asio::detached);

  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<Result>, Unit, Result>> value;
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await outcome.wait();
      value = Unit{};
    } else {
      value = co_await outcome.wait();
    }
  } catch (...) {
    error = std::current_exception();
  }
  source.cancel();
  co_await operationEnded.wait();
  co_await timerEnded.wait();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace plimsa
