// The resident size of the process while a piece of work runs: the largest seen (sampled
// every 5 ms on a thread of its own), and the process's own part of it and its threads now.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "bench/PeakMemory.h"

namespace plimsa::bench {

// Of the resident size, the memory of the process's own (its heap, stacks) in MB: the rest is
// files mapped in (the program, its libraries, the archive read), which the system may drop.
inline double anonymousMB() { return static_cast<double>(statusBytes("RssAnon")) / 1048576.0; }

inline int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// The largest resident size seen while it lives.
class ResidentPeak {
 public:
  ResidentPeak() : peak_(residentMB()), watcher_([this] {
    while (!done_.load()) {
      note(residentMB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }) {}
  ~ResidentPeak() { stop(); }
  ResidentPeak(const ResidentPeak&) = delete;
  ResidentPeak& operator=(const ResidentPeak&) = delete;
  double stop() {
    if (watcher_.joinable()) {
      done_ = true;
      watcher_.join();
      note(residentMB());
    }
    return peak_.load();
  }

 private:
  void note(double now) {
    double seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  std::atomic<double> peak_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

}  // namespace plimsa::bench
