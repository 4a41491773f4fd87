// AsyncQueue<T>: a queue that many producers push into from any thread and consumers pop
// from by awaiting. `pop` returns nullopt once the queue is closed and drained. In the
// `latest` mode the queue holds at most the newest value (a slow reader skips values it
// has not read yet), which is what progress and activity feeds want.
// Copies share one queue.
#pragma once

#include "core/base/concurrency/detail/PendingHandler.h"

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
      // Taken off the list, the waiter's slot is this call's alone.
      *static_cast<std::optional<T>*>(waiter->slot) = std::move(value);
      waiter->handler.complete(nullptr);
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
    for (auto& [id, waiter] : waiters) waiter.handler.complete(nullptr);  // their slots stay empty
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
    std::optional<T> value;
    auto initiate = [&state, &token, &value](detail::PendingHandler handler) {
      std::unique_lock lock(state->mutex);
      if (!state->items.empty()) {
        value.emplace(std::move(state->items.front()));
        state->items.pop_front();
        lock.unlock();
        handler.complete(nullptr);
      } else if (state->closed) {
        lock.unlock();
        handler.complete(nullptr);
      } else {
        state->park(lock, std::move(handler), &value, token);
      }
    };
    co_await detail::suspend(initiate);
    co_return value;
  }

 private:
  struct State final : detail::WaitableState {
    Mode mode = Mode::every;
    bool closed = false;
    std::deque<T> items;
  };

  std::shared_ptr<State> state_;
};

}  // namespace plimsa
