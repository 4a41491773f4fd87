// The process's processor time so far (user and system, every thread), for benchmarks that
// report CPU seconds per million items beside their speed.
#pragma once

#include <sys/resource.h>

namespace plimsa::bench {

inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace plimsa::bench
