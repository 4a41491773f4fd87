// The heap a benchmark's work holds, apart from mapped files (which the resident peak counts
// too): glibc's own figure of the bytes handed out and not yet freed, read now or watched by
// a thread that samples it every millisecond while it lives.
#pragma once

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace plimsa::bench {

inline std::int64_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

class HeapPeak {
 public:
  HeapPeak() : peak_(heapInUse()), watcher_([this] {
    while (!done_.load(std::memory_order_relaxed)) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~HeapPeak() { stop(); }
  HeapPeak(const HeapPeak&) = delete;
  HeapPeak& operator=(const HeapPeak&) = delete;

  void stop() {
    if (!watcher_.joinable()) return;
    done_ = true;
    watcher_.join();
    sample();
  }
  // The largest heap seen, in bytes.
  std::int64_t peak() const noexcept { return peak_.load(); }

 private:
  void sample() {
    const std::int64_t now = heapInUse();
    std::int64_t seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<std::int64_t> peak_;
  std::thread watcher_;
};

}  // namespace plimsa::bench
