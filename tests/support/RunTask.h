// runTask: runs a Task to its end on a private single-threaded io_context on the calling
// thread, so a test reads top to bottom and its interleavings are deterministic.
#pragma once

#include "core/base/concurrency/Task.h"
#include "support/Sanitized.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace plimsa::test {

// The limit only stops a test that hangs: a sanitizer build on a busy machine may be twenty
// times slower than the plain one, so its limit is ten times longer.
inline constexpr std::chrono::seconds kTaskLimit = scaled(std::chrono::seconds(60), std::chrono::seconds(600));

template <class T>
T runTask(asio::io_context& context, Task<T> task, std::chrono::seconds limit = kTaskLimit) {
  // Shared with the completion, which may still run after a task that overran its limit.
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
  };
  auto outcome = std::make_shared<Outcome>();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(context, std::move(task), [outcome](std::exception_ptr e) {
      outcome->error = e;
      outcome->done = true;
    });
  } else {
    asio::co_spawn(context, std::move(task), [outcome](std::exception_ptr e, T v) {
      outcome->error = e;
      if (!e) outcome->value.emplace(std::move(v));
      outcome->done = true;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  context.restart();
  while (!outcome->done) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("runTask: the task did not end in time");
    context.run_one_for(std::chrono::milliseconds(50));
    if (context.stopped()) context.restart();
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// On a private context, which ends when the task has: a wake-up from another thread that is
// still under way then is waited for by the context's CompletionGate, so the task may wait
// for any of the core's primitives. (Asio's own hand-overs between executors, such as
// co_spawn(other, ..., use_awaitable), do not pass that gate; use runOn instead.)
template <class T>
T runTask(Task<T> task) {
  asio::io_context context;
  return runTask(context, std::move(task));
}

}  // namespace plimsa::test
