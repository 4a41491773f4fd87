// OverviewTally: what an overview answer has brought so far while it is still being read,
// its lines and the article number of the last, for a fetch to show a slow answer's
// progress before the answer ends. The client adds to it each time it waits for more bytes;
// other threads read it.
#pragma once

#include <cstdint>
#include <mutex>

namespace plimsa {

class OverviewTally {
 public:
  struct Value {
    std::int64_t lines = 0;
    std::int64_t lastNumber = 0;  // 0 before a line with a number came
  };
  void add(std::int64_t lines, std::int64_t lastNumber) {
    std::lock_guard g(lock_);
    value_.lines += lines;
    if (lastNumber > 0) value_.lastNumber = lastNumber;
  }
  Value value() const {
    std::lock_guard g(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  Value value_;
};

}  // namespace plimsa
