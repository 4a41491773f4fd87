// Runs one task of the system to its end on a fresh io_context and hands back its value or
// rethrows its error: the benchmarks' way of calling an actor from the benchmark's thread.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>

#include "core/base/concurrency/Task.h"

namespace plimsa::bench {

template <class T>
T await(Task<T> task) {
  asio::io_context context;
  std::optional<T> value;
  std::exception_ptr error;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  context.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void await(Task<void> task) {
  asio::io_context context;
  std::exception_ptr error;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) { error = e; });
  context.run();
  if (error) std::rethrow_exception(error);
}

}  // namespace plimsa::bench
