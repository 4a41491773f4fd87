// OneShot<T>: a result that is settled exactly once, with a value or an error, by whoever
// gets there first; coroutines wait for it. settle() and fail() tell whether the call won,
// which is how racing readers and watchdogs agree on one outcome.
// A copyable value reaches every waiter. A move-only value (a file handle, a unique_ptr)
// goes to the one waiter that receives it first; any other wait for it ends with
// std::logic_error, since handing one value to two owners is a fault of the caller. A
// OneShot made forOneWaiter() treats any value so, and hands it over by move: a result
// that has exactly one reader (runOn's) is never copied on its way, however large.
// Copies share one state; settling and waiting are safe from any thread.
#pragma once

#include "core/base/concurrency/detail/PendingHandler.h"

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace plimsa {

template <class T>
class OneShot {
  using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;
  static constexpr bool kShared = std::is_copy_constructible_v<Value>;

 public:
  OneShot() : state_(std::make_shared<State>()) {}
  static OneShot forOneWaiter() {
    OneShot one;
    one.state_->moves = true;
    return one;
  }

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
    std::optional<Value> value;  // filled by whoever completes this wait without an error
    auto initiate = [&state, &token, &value](detail::PendingHandler handler) {
      state->await(std::move(handler), value, token);
    };
    co_await detail::suspend(initiate);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
  }

 private:
  struct State final : detail::WaitableState {
    bool done = false;
    bool moves = !kShared;  // the value goes to one waiter, by move
    std::exception_ptr error;
    std::optional<Value> value;

    // Called with the lock held, once `done`: puts what the next waiter receives in its
    // slot, or tells the error it gets.
    std::exception_ptr handOut(std::optional<Value>& slot) {
      if (error) return error;
      if constexpr (kShared) {
        if (!moves) {
          slot = value;
          return nullptr;
        }
      }
      if (!value) {
        return std::make_exception_ptr(std::logic_error("A one-shot value that cannot be copied was already taken."));
      }
      slot = std::move(value);
      value.reset();
      return nullptr;
    }

    bool finish(std::exception_ptr e, std::optional<Value> v) {
      std::unique_lock lock(this->mutex);
      if (done) return false;
      done = true;
      error = std::move(e);
      value = std::move(v);
      auto waiters = this->takeAll();
      std::vector<std::exception_ptr> errors;
      errors.reserve(waiters.size());
      for (auto& [id, waiter] : waiters) errors.push_back(handOut(*static_cast<std::optional<Value>*>(waiter.slot)));
      lock.unlock();
      std::size_t i = 0;
      for (auto& [id, waiter] : waiters) waiter.handler.complete(std::move(errors[i++]));
      return true;
    }

    void await(detail::PendingHandler handler, std::optional<Value>& slot, const CancelToken& token) {
      std::unique_lock lock(this->mutex);
      if (done) {
        auto outError = handOut(slot);
        lock.unlock();
        handler.complete(std::move(outError));
        return;
      }
      this->park(lock, std::move(handler), &slot, token);
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace plimsa
