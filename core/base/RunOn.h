// runOn: runs a task on another executor (an actor's strand, a dedicated thread) and waits
// for it without blocking a thread. The caller resumes on its own executor through
// PendingHandler's guarded wake-up, so the other executor's threads never touch the caller's
// context once the result is handed over. (Asio's own co_spawn(..., use_awaitable) does: it
// lets go of its hold on the caller's context from the other thread after the caller may
// already have resumed and destroyed it.) Work that never starts because its executor shuts
// down first ends the wait with Cancelled.
#pragma once

#include "core/base/Task.h"
#include "core/base/detail/PendingHandler.h"

#include <asio/any_io_executor.hpp>

#include <optional>
#include <type_traits>

namespace plimsa {
namespace detail {

// The waiter's handler carried by work handed to another executor. Work destroyed unrun
// resumes its waiter with Cancelled instead of destroying the waiter on a foreign thread.
template <class V>
class RemoteReply {
 public:
  explicit RemoteReply(PendingHandler<V> handler) : handler_(std::move(handler)) {}
  RemoteReply(RemoteReply&&) noexcept = default;
  RemoteReply& operator=(RemoteReply&&) = delete;
  ~RemoteReply() {
    if (handler_) handler_.complete(cancelledError(), V{});
  }
  void complete(std::exception_ptr error, V value) { handler_.complete(std::move(error), std::move(value)); }

 private:
  PendingHandler<V> handler_;
};

}  // namespace detail

// `body` is a callable returning Task<R>; runOn gives back its value or rethrows its error.
template <class Body>
auto runOn(asio::any_io_executor executor, Body body) -> std::invoke_result_t<Body&> {
  using Result = typename std::invoke_result_t<Body&>::value_type;
  using Value = std::conditional_t<std::is_void_v<Result>, Unit, Result>;
  using Outcome = std::optional<Value>;
  auto outcome = co_await detail::suspend<Outcome>([&executor, &body](detail::PendingHandler<Outcome> handler) {
    asio::co_spawn(
        executor,
        [body = std::optional<Body>(std::move(body)),
         reply = detail::RemoteReply<Outcome>(std::move(handler))]() mutable -> Task<void> {
          std::exception_ptr error;
          Outcome value;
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
          reply.complete(std::move(error), std::move(value));
        },
        asio::detached);
  });
  if constexpr (!std::is_void_v<Result>) co_return std::move(*outcome);
}

}  // namespace plimsa
