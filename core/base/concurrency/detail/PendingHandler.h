// The machinery under OneShot, AsyncQueue and the clocks: a parked coroutine.
//
// PendingHandler holds the completion handler of a suspended coroutine so it can sit in a
// container and be completed later from any thread; completing it posts the resumption to
// the coroutine's own executor (its strand, when it runs on an actor), never running it
// inline, and until then the handler keeps that executor's work count up so an io_context
// does not run out of work while a coroutine waits. The post goes through the context's
// CompletionGate, so the completing thread never touches a context that its owner is
// destroying; a handler whose context is already going away is left untouched (see
// CompletionGate).
//
// A handler carries only an error. A value travels through a slot in the waiting
// coroutine's own frame, which whoever takes the parked handler fills before completing it:
// the frame lives as long as its handler, and the resumption is posted after the write. So
// the waiting and waking below are compiled once, in one file, rather than once for every
// type of value waited for.
//
// WaitableState is the shared state of a primitive that parks such handlers under a mutex
// and completes a parked one with Cancelled when its token is cancelled.
#pragma once

#include "core/base/concurrency/Cancel.h"
#include "core/base/Error.h"
#include "core/base/concurrency/Task.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plimsa::detail {

class PendingHandler {
 public:
  struct Impl;

  PendingHandler() noexcept;
  explicit PendingHandler(std::unique_ptr<Impl> impl) noexcept;
  PendingHandler(PendingHandler&&) noexcept;
  PendingHandler& operator=(PendingHandler&&) noexcept;
  ~PendingHandler();

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Resumes the parked coroutine on its executor, with the error rethrown in it if any.
  void complete(std::exception_ptr error);

 private:
  std::unique_ptr<Impl> impl_;
};

// Suspends the calling coroutine; `initiate` receives the PendingHandler that resumes it.
// Resuming with an error rethrows it in the coroutine. `initiate` (with `context`) must
// live until the returned task is awaited; a local of the awaiting coroutine does.
using Initiate = void (*)(void* context, PendingHandler handler);
Task<void> suspend(Initiate initiate, void* context);

template <class F>
Task<void> suspend(F& initiate) {
  return suspend([](void* context, PendingHandler handler) { (*static_cast<F*>(context))(std::move(handler)); },
                 &initiate);
}

inline std::exception_ptr cancelledError() { return std::make_exception_ptr(Cancelled()); }

class WaitableState : public std::enable_shared_from_this<WaitableState> {
 public:
  virtual ~WaitableState() = default;

  std::mutex mutex;

  struct Waiter {
    PendingHandler handler;
    CancelRegistration registration;
    // Where the waiter's value goes (its type is the primitive's to know); untouched when
    // it is cancelled.
    void* slot = nullptr;
  };
  using Waiters = std::map<std::uint64_t, Waiter>;

  // Parks `handler` until someone takes it (takeFirst/takeAll) or the token is cancelled.
  // Called with `lock` held on `mutex`; returns with it released.
  void park(std::unique_lock<std::mutex>& lock, PendingHandler handler, void* slot, const CancelToken& callerToken);

  // Both are called with the lock held; complete the returned handlers after unlocking.
  std::optional<Waiter> takeFirst();
  Waiters takeAll() { return std::exchange(waiters_, {}); }

 private:
  void cancelWaiter(std::uint64_t id);

  Waiters waiters_;
  std::uint64_t nextId_ = 0;
};

}  // namespace plimsa::detail
