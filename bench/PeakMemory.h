// The process's peak resident memory so far, for benchmarks that report it.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace plimsa::bench {

inline std::int64_t peakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace plimsa::bench
