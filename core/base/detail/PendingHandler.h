// The machinery under OneShot, AsyncQueue and the clocks: a parked coroutine.
//
// PendingHandler holds the completion handler of a suspended coroutine behind a type-erased
// wrapper so it can sit in a container and be completed later from any thread; completing
// it posts the resumption to the coroutine's own executor (its strand, when it runs on an
// actor), never running it inline, and until then the handler keeps that executor's work
// count up so an io_context does not run out of work while a coroutine waits. The post goes
// through the context's CompletionGate, so the completing thread never touches a context
// that its owner is destroying; a handler whose context is already going away is left
// untouched (see CompletionGate).
//
// WaitableState is the shared state of a primitive that parks such handlers under a mutex
// and completes a parked one with Cancelled when its token is cancelled.
#pragma once

#include "core/base/Cancel.h"
#include "core/base/Error.h"
#include "core/base/Task.h"
#include "core/base/detail/CompletionGate.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <utility>

namespace plimsa::detail {

template <class V>
class PendingHandler {
 public:
  PendingHandler() = default;
  template <class Handler>
  explicit PendingHandler(Handler handler)
      : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Resumes the parked coroutine on its executor with an error or a value.
  void complete(std::exception_ptr error, V value) {
    auto impl = std::move(impl_);
    // Refused: the coroutine's context is being destroyed, and even destroying the handler
    // would touch it. It is left as it is.
    if (impl && !impl->complete(std::move(error), std::move(value))) (void)impl.release();
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual bool complete(std::exception_ptr error, V value) = 0;
  };

  template <class Handler>
  struct Impl final : Base {
    using Executor = asio::associated_executor_t<Handler>;
    using TrackedExecutor = std::decay_t<decltype(asio::prefer(
        std::declval<Executor>(), asio::execution::outstanding_work.tracked))>;

    explicit Impl(Handler h)
        : handler(std::move(h)),
          executor(asio::prefer(asio::get_associated_executor(handler),
                                asio::execution::outstanding_work.tracked)),
          gate(CompletionGate::of(executor)) {}

    bool complete(std::exception_ptr error, V value) override {
      return gate->pass([&] {
        // The work count travels with the posted function and ends on the executor's own
        // thread: once posted, the coroutine may resume at once.
        auto target = asio::prefer(executor, asio::execution::outstanding_work.untracked);
        asio::post(target, [h = std::move(handler), work = std::move(executor), error = std::move(error),
                            value = std::move(value)]() mutable { std::move(h)(error, std::move(value)); });
      });
    }

    Handler handler;
    TrackedExecutor executor;
    std::shared_ptr<CompletionGate> gate;
  };

  std::unique_ptr<Base> impl_;
};

// Suspends the calling coroutine; `initiate` receives the PendingHandler that resumes it.
// Resuming with an error rethrows it in the coroutine.
template <class V, class Initiate>
Task<V> suspend(Initiate initiate) {
  auto start = [initiate = std::move(initiate)](auto handler) mutable {
    initiate(PendingHandler<V>(std::move(handler)));
  };
  V result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, V)>(
      std::move(start), asio::use_awaitable);
  co_return result;
}

inline std::exception_ptr cancelledError() { return std::make_exception_ptr(Cancelled()); }

template <class V>
class WaitableState : public std::enable_shared_from_this<WaitableState<V>> {
 public:
  virtual ~WaitableState() = default;

  std::mutex mutex;

 public:
  struct Waiter {
    PendingHandler<V> handler;
    CancelRegistration registration;
  };
  using Waiters = std::map<std::uint64_t, Waiter>;

  // Parks `handler` until someone takes it (takeFirst/takeAll) or the token is cancelled.
  // Called with `lock` held on `mutex`; returns with it released.
  void park(std::unique_lock<std::mutex>& lock, PendingHandler<V> handler, const CancelToken& callerToken) {
    // Once the handler is parked another thread may complete it, and the waiting coroutine
    // may resume and free what the caller passed in: copy the token and keep this state
    // alive before publishing it.
    const CancelToken token = callerToken;
    const auto self = this->shared_from_this();
    if (token.cancelled()) {
      lock.unlock();
      handler.complete(cancelledError(), V{});
      return;
    }
    const auto id = nextId_++;
    waiters_[id].handler = std::move(handler);
    lock.unlock();
    if (!token.canBeCancelled()) return;
    // Registered outside the lock: the callback takes the lock and may run at once.
    std::weak_ptr<WaitableState> weak = this->weak_from_this();
    auto registration = token.onCancel([weak, id] {
      if (auto self = weak.lock()) self->cancelWaiter(id);
    });
    lock.lock();
    if (auto it = waiters_.find(id); it != waiters_.end()) {
      it->second.registration = std::move(registration);
      lock.unlock();
    } else {
      lock.unlock();  // already completed: `registration` is dropped after the unlock
    }
  }

  // Both are called with the lock held; complete the returned handlers after unlocking.
  std::optional<Waiter> takeFirst() {
    if (waiters_.empty()) return std::nullopt;
    auto node = waiters_.extract(waiters_.begin());
    return std::move(node.mapped());
  }
  Waiters takeAll() { return std::exchange(waiters_, {}); }

 private:
  void cancelWaiter(std::uint64_t id) {
    std::unique_lock lock(mutex);
    auto node = waiters_.extract(id);
    lock.unlock();
    if (node) node.mapped().handler.complete(cancelledError(), V{});
  }

  Waiters waiters_;
  std::uint64_t nextId_ = 0;
};

}  // namespace plimsa::detail
