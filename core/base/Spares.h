// Spares: the memory of values already used (emptied vectors, batches) kept for the next
// ones. A header fetch reads every answer into a batch of megabytes that lives only until
// the answer has landed; taken fresh from the heap each time, such blocks come back as new
// pages (the allocator maps blocks that large on their own and unmaps them when freed), and
// faulting every page in again costs more than copying the lines into them. Safe on many
// threads at once.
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
  // Keeps the value for a later `take`; beyond `most`, it is freed (by the caller's side,
  // after the lock is let go).
  void giveBack(T value) {
    std::lock_guard lock(mutex_);
    if (kept_.size() < most_) kept_.push_back(std::move(value));
  }

  // Frees every value kept (once work that used them is over).
  void clear() {
    std::vector<T> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(kept_);
    }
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
