// Broadcast<T>: a live feed with any number of readers (activity snapshots, progress,
// events). Each subscription is an async stream read with `co_await sub.next(token)`, which
// resumes on the reader's own executor. A `latest` subscription starts with the current
// value and then only ever holds the newest one; an `every` subscription gets each value
// published after it subscribed. A subscription ends when it is dropped or cancelled, or
// when the feed finishes.
#pragma once

#include "core/base/concurrency/AsyncQueue.h"

#include <vector>

namespace plimsa {

template <class T>
class Broadcast {
 public:
  enum class Mode { latest, every };

  class Subscription {
   public:
    Subscription() = default;
    explicit Subscription(AsyncQueue<T> queue) : queue_(std::move(queue)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      cancel();
      queue_ = std::move(other.queue_);
      return *this;
    }
    ~Subscription() { cancel(); }

    // The next value, or nullopt once the feed or this subscription has ended.
    Task<std::optional<T>> next(CancelToken token = {}) {
      if (!queue_) co_return std::nullopt;
      co_return co_await queue_->pop(std::move(token));
    }
    void cancel() {
      if (queue_) queue_->close();
    }

   private:
    std::optional<AsyncQueue<T>> queue_;
  };

  // Hands the value to every reader. Pushed under the feed's lock, so values from racing
  // publishers reach every reader in the one order the feed took them, and a latest reader
  // always ends on the feed's last value. A push never runs a reader inline, so the lock is
  // held only briefly.
  void publish(T value) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    latest_ = value;
    std::erase_if(readers_, [](const AsyncQueue<T>& q) { return q.closed(); });
    for (auto& reader : readers_) reader.push(value);
  }

  // The last value published, if any.
  std::optional<T> current() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

  Subscription subscribe(Mode mode = Mode::latest) {
    AsyncQueue<T> queue(mode == Mode::latest ? AsyncQueue<T>::Mode::latest : AsyncQueue<T>::Mode::every);
    std::lock_guard lock(mutex_);
    if (finished_) {
      queue.close();
    } else {
      if (mode == Mode::latest && latest_) queue.push(*latest_);
      readers_.push_back(queue);
    }
    return Subscription(queue);
  }

  // Ends every subscription once its reader has taken what is queued.
  void finish() {
    std::vector<AsyncQueue<T>> readers;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      readers.swap(readers_);
    }
    for (auto& reader : readers) reader.close();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> latest_;
  std::vector<AsyncQueue<T>> readers_;
  bool finished_ = false;
};

}  // namespace plimsa
