// CallsUnderWay: counts the calls an owner is answering, so that its shut-down can wait for
// each of them to hear back before it ends the threads they answer on. A call that is
// still in flight when its thread ends would otherwise never resume its caller.
//
//   auto call = calls_.enter();           // empty once the owner has closed
//   if (!call) throw ...;
//   co_return co_await run(body);         // the call leaves when `call` goes
//   ...
//   co_await calls_.close().wait(token);  // in the shut-down: every call has left
#pragma once

#include "core/base/concurrency/OneShot.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace plimsa {

class CallsUnderWay {
  struct State {
    std::mutex lock;
    std::int64_t running = 0;
    bool closed = false;
    OneShot<void> drained;
  };

 public:
  // Held for as long as one call runs.
  class Call {
   public:
    explicit Call(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Call(Call&& other) noexcept = default;
    Call& operator=(Call&&) = delete;
    Call(const Call&) = delete;
    ~Call() {
      if (!state_) return;
      bool last = false;
      {
        std::lock_guard g(state_->lock);
        last = --state_->running == 0 && state_->closed;
      }
      if (last) state_->drained.settle();
    }

   private:
    std::shared_ptr<State> state_;
  };

  // A new call, or nothing once closed.
  std::optional<Call> enter() const {
    std::lock_guard g(state_->lock);
    if (state_->closed) return std::nullopt;
    ++state_->running;
    return std::optional<Call>(std::in_place, state_);
  }

  // Lets no call in from now on; the latch settles once the calls under way have all left.
  OneShot<void> close() const {
    bool none = false;
    {
      std::lock_guard g(state_->lock);
      state_->closed = true;
      none = state_->running == 0;
    }
    if (none) state_->drained.settle();
    return state_->drained;
  }

  std::int64_t running() const {
    std::lock_guard g(state_->lock);
    return state_->running;
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace plimsa
