// runOn: runs a task on another executor (an actor's strand, a dedicated thread) and waits
// for it without blocking a thread. The caller resumes on its own executor through a
// OneShot, whose guarded wake-up means the other executor's threads never touch the caller's
// context once the result is handed over. (Asio's own co_spawn(..., use_awaitable) does: it
// lets go of its hold on the caller's context from the other thread after the caller may
// already have resumed and destroyed it.) Work that never starts because its executor shuts
// down first ends the wait with Cancelled.
#pragma once

#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

#include <asio/any_io_executor.hpp>

#include <optional>
#include <type_traits>

namespace plimsa {
namespace detail {

// The caller's OneShot as carried by work handed to another executor: work destroyed unrun
// fails it with Cancelled, so the caller does not wait for ever.
template <class T>
class RemoteOutcome {
 public:
  explicit RemoteOutcome(OneShot<T> outcome) : outcome_(std::move(outcome)) {}
  RemoteOutcome(RemoteOutcome&& other) noexcept : outcome_(std::exchange(other.outcome_, std::nullopt)) {}
  RemoteOutcome& operator=(RemoteOutcome&&) = delete;
  ~RemoteOutcome() {
    if (outcome_) outcome_->fail(cancelledError());
  }
  const OneShot<T>& operator*() const { return *outcome_; }

 private:
  std::optional<OneShot<T>> outcome_;
};

// Starts `work` on `executor` without waiting for it. Defined once, so that Asio's spawning
// machinery is compiled in one file rather than for every body that runOn carries.
void spawnDetached(const asio::any_io_executor& executor, Task<void> work);

// The work runOn hands over: runs the body and settles the caller's outcome. Body and
// outcome are parameters, so the coroutine's frame owns them while it waits.
template <class Body, class Result>
Task<void> runBody(std::optional<Body> body, RemoteOutcome<Result> outcome) {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<Result>, Unit, Result>> value;
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await (*body)();
      value.emplace();
    } else {
      value.emplace(co_await (*body)());
    }
  } catch (...) {
    error = std::current_exception();
  }
  // What the body captured goes here, before the caller resumes.
  body.reset();
  if (error) {
    (*outcome).fail(error);
  } else if constexpr (std::is_void_v<Result>) {
    (*outcome).settle();
  } else {
    (*outcome).settle(std::move(*value));
  }
}

}  // namespace detail

// `body` is a callable returning Task<R>; runOn gives back its value or rethrows its error.
// The caller keeps what `executor` belongs to alive until runOn returns.
template <class Body>
auto runOn(asio::any_io_executor executor, Body body) -> std::invoke_result_t<Body&> {
  using Result = typename std::invoke_result_t<Body&>::value_type;
  // This frame is the one reader of the result: it is moved to it, never copied.
  auto outcome = OneShot<Result>::forOneWaiter();
  detail::spawnDetached(executor, detail::runBody<Body, Result>(std::optional<Body>(std::move(body)),
                                                                detail::RemoteOutcome<Result>(outcome)));
  // This frame keeps no handle on the other executor while it waits.
  executor = {};
  co_return co_await outcome.wait();
}

}  // namespace plimsa
