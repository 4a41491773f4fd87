// AsyncQueue<T>: a queue that many producers push into from any thread and consumers pop
// from by awaiting. `pop` returns nullopt once the queue is closed and drained. In the
// `latest` mode the queue holds at most the newest value (a slow reader skips values it
// has not read yet), which is what progress and activity feeds want.
// Copies share one queue.
#pragma once

#include "core/base/detail/PendingHandler.h"

#include <deque>
#include <optional>

namespace plimsa {

template <class T>
class AsyncQueue {
 public:
  enum class Mode { every, latest };

  explicit AsyncQueue(Mode mode = Mode::every) : state_(std::make_shared<State>()) {
    state_->mode = mode;
  }

  // False when the queue is closed (the value is dropped).
  bool push(T value) const {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    if (auto waiter = state_->takeFirst()) {
      lock.unlock();
      waiter->handler.complete(nullptr, std::optional<T>(std::move(value)));
      return true;
    }
    if (state_->mode == Mode::latest) state_->items.clear();
    state_->items.push_back(std::move(value));
    return true;
  }

  // Ends the queue: waiting and later pops get what is left, then nullopt.
  void close() const {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    auto waiters = state_->takeAll();
    lock.unlock();
    for (auto& [id, waiter] : waiters) waiter.handler.complete(nullptr, std::nullopt);
  }

  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  std::optional<T> tryPop() const {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    auto value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

  Task<std::optional<T>> pop(CancelToken token = {}) const {
    auto state = state_;
    co_return co_await detail::suspend<std::optional<T>>(
        [state, token](detail::PendingHandler<std::optional<T>> handler) {
          std::unique_lock lock(state->mutex);
          if (!state->items.empty()) {
            std::optional<T> value(std::move(state->items.front()));
            state->items.pop_front();
            lock.unlock();
            handler.complete(nullptr, std::move(value));
          } else if (state->closed) {
            lock.unlock();
            handler.complete(nullptr, std::nullopt);
          } else {
            state->park(lock, std::move(handler), token);
          }
        });
  }

 private:
  struct State final : detail::WaitableState<std::optional<T>> {
    Mode mode = Mode::every;
    bool closed = false;
    std::deque<T> items;
  };

  std::shared_ptr<State> state_;
};

}  // namespace plimsa
