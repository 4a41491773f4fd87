// TaskGroup<T>: children that run side by side under one cancellation, inside a scope that
// cannot be left while any of them runs. A group exists only inside withTaskGroup:
//
//   auto fastest = co_await withTaskGroup<Reply>(executor, token, [&](TaskGroup<Reply>& group) -> Task<Reply> {
//     for (const auto& server : servers) group.spawn([&server](CancelToken t) { return ask(server, t); });
//     co_return *co_await group.next();  // take the first, the rest are cancelled on the way out
//   });
//
// Each child receives the group's token, which is cancelled when the caller's token is.
// The owner takes results as children end with next() (a child's error is rethrown there),
// or waits for all with waitAll(), where the first error wins: the others are cancelled,
// every child is awaited, and that error is rethrown.
//
// However the body ends (its value, its error, an error passed on by next() or waitAll()),
// withTaskGroup cancels the children still running and waits for every one of them before
// it returns the body's value or rethrows the body's error. So children may use whatever
// the caller of withTaskGroup owns. They must not use the body's own local variables: those
// end when the body returns, before its children are awaited. Results and errors of
// children that the body did not take are dropped once the body has its outcome.
//
// spawn, next and waitAll are the owner's calls, made from the body.
#pragma once

#include "core/base/concurrency/AsyncQueue.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"

#include <asio/any_io_executor.hpp>

#include <optional>
#include <type_traits>

namespace plimsa {

namespace detail {
struct TaskGroupScope;
}

template <class T = void>
class TaskGroup {
  using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;
  struct Ended {
    std::exception_ptr error;
    std::optional<Value> value;
  };

 public:
  // Only reached when the scope's frame is destroyed unfinished (its executor shut down);
  // withTaskGroup itself never lets a group go with a child running.
  ~TaskGroup() { source_.cancel(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  CancelToken token() const { return source_.token(); }
  // Children spawned and not yet taken by next(), waitAll() or the scope's end.
  std::size_t pending() const { return pending_; }
  void cancelAll() { source_.cancel(); }

  // `child` is a callable taking the group's CancelToken and returning Task<T>; it runs on
  // the group's executor.
  template <class Child>
  void spawn(Child child) {
    ++pending_;
    asio::co_spawn(
        executor_,
        [child = std::optional<Child>(std::move(child)), token = source_.token(),
         ended = ended_]() mutable -> Task<void> {
          Ended result;
          try {
            if constexpr (std::is_void_v<T>) {
              co_await (*child)(token);
              result.value = Unit{};
            } else {
              result.value = co_await (*child)(token);
            }
          } catch (...) {
            result.error = std::current_exception();
          }
          // What the child captured goes before the owner hears that it ended.
          child.reset();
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

  // Waits for every child; the first error cancels the rest and is rethrown once all ended.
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
  friend struct detail::TaskGroupScope;

  TaskGroup(asio::any_io_executor executor, const CancelToken& parent)
      : executor_(std::move(executor)), source_(parent) {}

  // Cancels what still runs and waits for every child, dropping what they give.
  Task<void> drain() {
    source_.cancel();
    while (pending_ > 0) {
      (void)co_await ended_.pop();
      --pending_;
    }
  }

  asio::any_io_executor executor_;
  CancelSource source_;
  AsyncQueue<Ended> ended_;
  std::size_t pending_ = 0;
};

namespace detail {
struct TaskGroupScope {
  template <class T>
  static TaskGroup<T> make(asio::any_io_executor executor, const CancelToken& parent) {
    return TaskGroup<T>(std::move(executor), parent);
  }
  template <class T>
  static Task<void> drain(TaskGroup<T>& group) {
    return group.drain();
  }
};
}  // namespace detail

// Runs `body` (a callable taking TaskGroup<T>& and returning Task<R>) with a new group whose
// children run on `executor`, then cancels and awaits every child, then gives back the
// body's value or rethrows its error.
template <class T = void, class Body>
auto withTaskGroup(asio::any_io_executor executor, CancelToken token, Body body)
    -> std::invoke_result_t<Body&, TaskGroup<T>&> {
  using Result = typename std::invoke_result_t<Body&, TaskGroup<T>&>::value_type;
  TaskGroup<T> group = detail::TaskGroupScope::make<T>(std::move(executor), token);
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<Result>, Unit, Result>> value;
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await body(group);
      value.emplace();
    } else {
      value.emplace(co_await body(group));
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await detail::TaskGroupScope::drain(group);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace plimsa
