// The processor time the whole process has used so far (user and system), for benchmarks
// that report it per unit of work.
#pragma once

#include <sys/resource.h>

namespace plimsa::bench {

inline double processSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace plimsa::bench
