// The process's processor time so far (user and system, every thread), for benchmarks that
// report CPU seconds per million items beside their speed.
#pragma once

#include <sys/resource.h>
#include <time.h>

namespace plimsa::bench {

inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Pages the process has faulted in so far without reading a disk (first touches of memory).
inline long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The calling thread's processor time so far: what one frame of drawing costs its thread.
inline double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace plimsa::bench
