// runTask: runs a Task to its end on a private single-threaded io_context on the calling
// thread, so a test reads top to bottom and its interleavings are deterministic.
#pragma once

#include "core/base/Task.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace plimsa::test {

template <class T>
T runTask(asio::io_context& context, Task<T> task,
          std::chrono::seconds limit = std::chrono::seconds(60)) {
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
  } else {
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T v) {
      error = e;
      if (!e) value.emplace(std::move(v));
      done = true;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  context.restart();
  while (!done) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("runTask: the task did not end in time");
    context.run_one_for(std::chrono::milliseconds(50));
    if (context.stopped()) context.restart();
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

template <class T>
T runTask(Task<T> task) {
  asio::io_context context;
  return runTask(context, std::move(task));
}

}  // namespace plimsa::test
