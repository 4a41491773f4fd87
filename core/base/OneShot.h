// OneShot<T>: a result that is settled exactly once, with a value or an error, by whoever
// gets there first; any number of coroutines wait for it. settle() and fail() tell whether
// the call won, which is how racing readers and watchdogs agree on one outcome.
// Copies share one state; settling and waiting are safe from any thread.
#pragma once

#include "core/base/detail/PendingHandler.h"

#include <optional>
#include <type_traits>

namespace plimsa {

template <class T>
class OneShot {
  using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;

 public:
  OneShot() : state_(std::make_shared<State>()) {}

  template <class U = T>
    requires(!std::is_void_v<U>)
  bool settle(U value) const {
    return state_->finish(nullptr, Value(std::move(value)));
  }
  template <class U = T>
    requires std::is_void_v<U>
  bool settle() const {
    return state_->finish(nullptr, Unit{});
  }
  bool fail(std::exception_ptr error) const { return state_->finish(std::move(error), std::nullopt); }

  bool settled() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Waits for the outcome: returns the value or rethrows the error. A cancelled token
  // ends this wait with Cancelled; the OneShot itself stays unsettled.
  Task<T> wait(CancelToken token = {}) const {
    auto state = state_;
    auto value = co_await detail::suspend<std::optional<Value>>(
        [state, token](detail::PendingHandler<std::optional<Value>> handler) {
          state->await(std::move(handler), token);
        });
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
  }

 private:
  struct State final : detail::WaitableState<std::optional<Value>> {
    bool done = false;
    std::exception_ptr error;
    std::optional<Value> value;

    bool finish(std::exception_ptr e, std::optional<Value> v) {
      std::unique_lock lock(this->mutex);
      if (done) return false;
      done = true;
      error = std::move(e);
      value = std::move(v);
      auto waiters = this->takeAll();
      lock.unlock();
      for (auto& [id, waiter] : waiters) waiter.handler.complete(error, value);
      return true;
    }

    void await(detail::PendingHandler<std::optional<Value>> handler, const CancelToken& token) {
      std::unique_lock lock(this->mutex);
      if (done) {
        lock.unlock();
        handler.complete(error, value);
        return;
      }
      this->park(lock, std::move(handler), token);
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace plimsa
