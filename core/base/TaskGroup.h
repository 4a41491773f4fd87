// TaskGroup<T>: children that run side by side under one cancellation. The owner spawns
// children (each receives the group's token), then takes their results as they end with
// next(), or waits for all of them with waitAll(), where the first error wins: the others
// are cancelled, every child is awaited, and that error is rethrown. A group cancelled by
// its parent token cancels its children. Children never outlive a waited group; a group
// destroyed early cancels what still runs.
//
// spawn, next and waitAll are the owner's calls, made from one task.
#pragma once

#include "core/base/AsyncQueue.h"
#include "core/base/Cancel.h"
#include "core/base/Task.h"

#include <asio/any_io_executor.hpp>

#include <optional>
#include <type_traits>

namespace plimsa {

template <class T = void>
class TaskGroup {
  using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;
  struct Ended {
    std::exception_ptr error;
    std::optional<Value> value;
  };

 public:
  explicit TaskGroup(asio::any_io_executor executor, const CancelToken& parent = {})
      : executor_(std::move(executor)), source_(parent) {}
  ~TaskGroup() { source_.cancel(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  CancelToken token() const { return source_.token(); }
  std::size_t pending() const { return pending_; }
  void cancelAll() { source_.cancel(); }

  // `child` is a callable taking the group's CancelToken and returning Task<T>.
  template <class Child>
  void spawn(Child child) {
    ++pending_;
    asio::co_spawn(
        executor_,
        [child = std::move(child), token = source_.token(), ended = ended_]() mutable -> Task<void> {
          Ended result;
          try {
            if constexpr (std::is_void_v<T>) {
              co_await child(token);
              result.value = Unit{};
            } else {
              result.value = co_await child(token);
            }
          } catch (...) {
            result.error = std::current_exception();
          }
          ended.push(std::move(result));
        },
        asio::detached);
  }

  // The next child to end: its value (true for a void group), or nullopt (false) when no
  // child is left. Rethrows that child's error.
  auto next() -> Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> {
    if (pending_ == 0) {
      if constexpr (std::is_void_v<T>) co_return false; else co_return std::nullopt;
    }
    auto ended = co_await ended_.pop();
    --pending_;
    if (ended->error) std::rethrow_exception(ended->error);
    if constexpr (std::is_void_v<T>) co_return true; else co_return std::move(ended->value);
  }

  Task<void> waitAll() {
    std::exception_ptr first;
    while (pending_ > 0) {
      auto ended = co_await ended_.pop();
      --pending_;
      if (ended->error && !first) {
        first = ended->error;
        source_.cancel();
      }
    }
    if (first) std::rethrow_exception(first);
  }

 private:
  asio::any_io_executor executor_;
  CancelSource source_;
  AsyncQueue<Ended> ended_;
  std::size_t pending_ = 0;
};

}  // namespace plimsa
