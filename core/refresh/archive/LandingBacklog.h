// LandingBacklog: how many answers of a header fetch are read into rows and wait to land. The
// connections read windows side by side while one strand lands them, so on a fast server the
// answers pile up there, each a window's lines twice over (as sent and as rows). A reader
// whose answer has come takes a place before reading its lines into rows, and gives it back
// once they have landed (or been dropped); while every place is taken it waits, holding only
// the lines as sent, and its connection asks nothing further. The lines in memory are then
// bounded by the places and the connections, not by how far the landing lags behind.
// Places are taken and given back from any thread; a waiter resumes on its own executor.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

namespace plimsa {

class LandingBacklog {
  struct State {
    std::mutex mutex;
    int taken = 0;
    int most = 1;
    ChangeSignal freed;
  };

 public:
  // A place held; given back when it is destroyed or reset. Movable.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        reset();
        state_ = std::exchange(other.state_, nullptr);
      }
      return *this;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { reset(); }

    bool held() const noexcept { return state_ != nullptr; }
    void reset() noexcept {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        --state_->taken;
      }
      state_->freed.notify();
      state_.reset();
    }

   private:
    friend class LandingBacklog;
    explicit Place(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // At least one place.
  explicit LandingBacklog(int most) : state_(std::make_shared<State>()) { state_->most = most < 1 ? 1 : most; }

  // A place, once one is free; throws Cancelled when the token is cancelled first.
  Task<Place> enter(CancelToken token = {}) {
    for (;;) {
      OneShot<void> freed;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->taken < state_->most) {
          ++state_->taken;
          co_return Place(state_);
        }
        // Taken under the same lock as the count: a place given back after this wakes it.
        freed = state_->freed.next();
      }
      co_await freed.wait(token);
    }
  }

  int taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
  }
  int most() const noexcept { return state_->most; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace plimsa
