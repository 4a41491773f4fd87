/*
 * Counts the processors in the calling thread's affinity mask; failing that, takes
 * hardware_concurrency(), whose 0 for unknown becomes 1.
 */
#include "core/base/Processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace plimsa {

std::size_t processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const auto count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace plimsa
