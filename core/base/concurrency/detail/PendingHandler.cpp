#include "core/base/concurrency/detail/PendingHandler.h"

#include "core/base/concurrency/detail/CompletionGate.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

namespace plimsa::detail {

struct PendingHandler::Impl {
  virtual ~Impl() = default;
  // False when the handler's context is going away and it must not be touched.
  virtual bool complete(std::exception_ptr error) = 0;
};

namespace {

template <class Handler>
struct HandlerImpl final : PendingHandler::Impl {
  using Executor = asio::associated_executor_t<Handler>;
  using TrackedExecutor =
      std::decay_t<decltype(asio::prefer(std::declval<Executor>(), asio::execution::outstanding_work.tracked))>;

  explicit HandlerImpl(Handler h)
      : handler(std::move(h)),
        executor(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        gate(CompletionGate::of(executor)) {}

  bool complete(std::exception_ptr error) override {
    return gate->pass([&] {
      // The work count travels with the posted function and ends on the executor's own
      // thread: once posted, the coroutine may resume at once.
      auto target = asio::prefer(executor, asio::execution::outstanding_work.untracked);
      asio::post(target, [h = std::move(handler), work = std::move(executor), error = std::move(error)]() mutable {
        std::move(h)(error);
      });
    });
  }

  Handler handler;
  TrackedExecutor executor;
  std::shared_ptr<CompletionGate> gate;
};

}  // namespace

PendingHandler::PendingHandler() noexcept = default;
PendingHandler::PendingHandler(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
PendingHandler::PendingHandler(PendingHandler&&) noexcept = default;
PendingHandler& PendingHandler::operator=(PendingHandler&&) noexcept = default;
PendingHandler::~PendingHandler() = default;

void PendingHandler::complete(std::exception_ptr error) {
  auto impl = std::move(impl_);
  // Refused: the coroutine's context is being destroyed, and even destroying the handler
  // would touch it. It is left as it is.
  if (impl && !impl->complete(std::move(error))) (void)impl.release();
}

Task<void> suspend(Initiate initiate, void* context) {
  auto start = [initiate, context](auto handler) {
    initiate(context, PendingHandler(std::make_unique<HandlerImpl<decltype(handler)>>(std::move(handler))));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(std::move(start),
                                                                                         asio::use_awaitable);
}

void WaitableState::park(std::unique_lock<std::mutex>& lock, PendingHandler handler, void* slot,
                         const CancelToken& callerToken) {
  // Once the handler is parked another thread may complete it, and the waiting coroutine
  // may resume and free what the caller passed in: copy the token and keep this state
  // alive before publishing it.
  const CancelToken token = callerToken;
  const auto self = shared_from_this();
  if (token.cancelled()) {
    lock.unlock();
    handler.complete(cancelledError());
    return;
  }
  const auto id = nextId_++;
  auto& waiter = waiters_[id];
  waiter.handler = std::move(handler);
  waiter.slot = slot;
  lock.unlock();
  if (!token.canBeCancelled()) return;
  // Registered outside the lock: the callback takes the lock and may run at once.
  std::weak_ptr<WaitableState> weak = weak_from_this();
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

std::optional<WaitableState::Waiter> WaitableState::takeFirst() {
  if (waiters_.empty()) return std::nullopt;
  auto node = waiters_.extract(waiters_.begin());
  return std::move(node.mapped());
}

void WaitableState::cancelWaiter(std::uint64_t id) {
  std::unique_lock lock(mutex);
  auto node = waiters_.extract(id);
  lock.unlock();
  if (node) node.mapped().handler.complete(cancelledError());
}

}  // namespace plimsa::detail
