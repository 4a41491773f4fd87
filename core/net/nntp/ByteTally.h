// ByteTally: a received-byte count that other threads may read while its client adds to it.
#pragma once

#include <cstdint>
#include <mutex>

namespace plimsa {

class ByteTally {
 public:
  void add(std::int64_t n) {
    std::lock_guard g(lock_);
    n_ += n;
  }
  std::int64_t value() const {
    std::lock_guard g(lock_);
    return n_;
  }

 private:
  mutable std::mutex lock_;
  std::int64_t n_ = 0;
};

}  // namespace plimsa
