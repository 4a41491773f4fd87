// processorCount: the processors this process may run on (its affinity, not every processor
// online), at least 1: the one count every pool and parallel step sizes itself by. A file of
// its own, apart from the executors' thread pools, so that code which only sizes a loop by it
// (PAR2's) needs neither the pools nor Asio.
#pragma once

#include <cstddef>

namespace plimsa {

std::size_t processorCount();

}  // namespace plimsa
