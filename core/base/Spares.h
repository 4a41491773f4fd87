// Spares: the memory of values already used (emptied vectors, batches) kept for the next
// ones. A fetch reads, stages and frees megabytes for every window; taken fresh from the
// heap each time they come back as new pages (the allocator maps blocks that large on
// their own, or keeps them in arenas of other threads), and faulting every page in again
// costs more than the work done in them. Safe on many threads at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace plimsa {

template <class T>
class Spares {
 public:
  // Keeps at most `most` values.
  explicit Spares(std::size_t most) : most_(most) {}

  // A value given back, or a new one when none is kept. What it held is the giver's: a
  // taker empties it before use.
  T take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return T();
    T value = std::move(kept_.back());
    kept_.pop_back();
    return value;
  }
  // Keeps the value for a later `take`; beyond `most`, it is freed here.
  void giveBack(T value) {
    std::unique_lock lock(mutex_);
    if (kept_.size() < most_) {
      kept_.push_back(std::move(value));
      return;
    }
    lock.unlock();
  }

  std::size_t kept() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
  }

 private:
  const std::size_t most_;
  mutable std::mutex mutex_;
  std::vector<T> kept_;
};

}  // namespace plimsa
