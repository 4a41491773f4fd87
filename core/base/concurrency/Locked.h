// Locked<T>: a value guarded by a mutex, for the small shared helpers that synchronous
// code on several threads reads and writes. Never hold it across a co_await.
#pragma once

#include <mutex>
#include <utility>

namespace plimsa {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  template <class F>
  auto with(F f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace plimsa
