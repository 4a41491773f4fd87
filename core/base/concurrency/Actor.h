// Actor: the base of every long-lived engine of the core. An actor owns a strand and
// changes its state only on it: a method hops on with `co_await run(...)`, and between two
// co_awaits of that body nothing else touches the actor. At a co_await other calls may run
// (the body must re-check what it read before), so never hold a mutex across one.
//
//   class Counter : public Actor {
//    public:
//     using Actor::Actor;
//     Task<int> increment() { co_return co_await run([this]() -> Task<int> { co_return ++n_; }); }
//    private:
//     int n_ = 0;
//   };
#pragma once

#include "core/base/concurrency/RunOn.h"
#include "core/base/concurrency/Task.h"
#include "core/base/concurrency/detail/ErasedCall.h"

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace plimsa {

// Reports an error that escaped a detached task; such errors are faults, never silent.
void reportDetachedFailure(std::exception_ptr error) noexcept;

class Actor {
 public:
  explicit Actor(asio::any_io_executor executor) : strand_(asio::make_strand(std::move(executor))) {}
  virtual ~Actor() = default;
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  // The strand; a coroutine spawned on it runs as part of this actor.
  asio::any_io_executor executor() const { return strand_; }

  bool isCurrent() const noexcept { return strand_.running_in_this_thread(); }

  // Runs `body` (a callable returning Task<R>) on the actor and gives back its result or
  // rethrows its error; the caller resumes on its own executor (see runOn).
  template <class Body>
  auto run(Body body) const -> std::invoke_result_t<Body&> {
    return runOn(strand_, std::move(body));
  }

  // Runs `body`, a plain callable returning R that does not co_await, on the actor and gives
  // back its value or rethrows its error, like run. The hop onto the strand is compiled once
  // for every body (behind one interface) rather than once per body, which keeps files
  // with many small calls quick to compile.
  template <class Body>
  auto call(Body body) const -> Task<std::invoke_result_t<Body&>> {
    using Result = std::invoke_result_t<Body&>;
    if constexpr (std::is_void_v<Result>) {
      co_await callErased(detail::ErasedCall::of(std::move(body)));
    } else {
      std::optional<Result> result;
      auto keep = [&result, body = std::move(body)]() mutable { result.emplace(body()); };
      co_await callErased(detail::ErasedCall::of(std::move(keep)));
      co_return std::move(*result);
    }
  }

  // Starts `body` on the actor without waiting for it. What it uses must be kept alive by
  // the body itself (capture shared_ptr, never references).
  template <class Body>
  void spawn(Body body) const {
    asio::co_spawn(strand_, std::move(body), [](std::exception_ptr error) {
      if (error) reportDetachedFailure(error);
    });
  }

 private:
  // What call's body captured goes on the actor, before the caller resumes, as with run.
  Task<void> callErased(std::unique_ptr<detail::ErasedCall> body) const;

  asio::strand<asio::any_io_executor> strand_;
};

}  // namespace plimsa
