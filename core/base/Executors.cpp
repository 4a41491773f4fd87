#include "core/base/Executors.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace plimsa {

std::size_t Executors::processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const auto count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Executors::Sizes Executors::defaultSizes() {
  const auto cpus = processorCount();
  Sizes sizes;
  sizes.network = std::max<std::size_t>(2, cpus / 4);
  sizes.work = std::max<std::size_t>(2, cpus);
  sizes.offload = std::max<std::size_t>(2, cpus / 2);
  return sizes;
}

Executors::Executors(Sizes sizes)
    : network_(static_cast<int>(sizes.network)),
      networkGuard_(network_.get_executor()),
      work_(std::max<std::size_t>(2, sizes.work)),
      offload_(std::max<std::size_t>(2, sizes.offload)) {
  const auto networkThreads = std::max<std::size_t>(2, sizes.network);
  for (std::size_t i = 0; i < networkThreads; ++i) {
    networkThreads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "plimsa-net");
      network_.run();
    });
  }
}

Executors::~Executors() { stop(); }

void Executors::stop() {
  if (stopped_) return;
  stopped_ = true;
  networkGuard_.reset();
  network_.stop();
  for (auto& thread : networkThreads_) thread.join();
  work_.stop();
  offload_.stop();
  work_.join();
  offload_.join();
}

Executors& Executors::shared() {
  // Never destroyed: detached tasks may still hold its executors while the process exits.
  static auto* executors = new Executors();
  return *executors;
}

SerialThread::SerialThread(std::string name)
    : context_(1), guard_(context_.get_executor()), thread_([this, name = std::move(name)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        context_.run();
      }) {}

SerialThread::~SerialThread() {
  guard_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace plimsa
