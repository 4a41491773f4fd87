/*
 * Each pool is an io_context whose threads record their owning set in a thread-local pointer
 * before they run any work. current() reads that pointer, a Scope swaps it for a while, and a
 * SerialThread copies it from its creator.
 */
#include "core/base/Executors.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

namespace plimsa {

// With 16 processors this gives 4, 16, 8 and 4 threads; with 4 processors, 2, 4, 2 and 2.
Executors::Sizes Executors::defaultSizes() {
  const auto cpus = processorCount();
  Sizes sizes;
  sizes.network = std::max<std::size_t>(2, cpus / 4);
  sizes.work = std::max<std::size_t>(2, cpus);
  sizes.offload = std::max<std::size_t>(2, cpus / 2);
  sizes.landing = std::max<std::size_t>(2, cpus / 4);
  return sizes;
}

namespace {
// The set the calling thread belongs to.
thread_local Executors* threadSet = nullptr;
// How often current() answered the process-wide set for a thread of no set.
std::atomic<std::uint64_t> fallbacks{0};
}  // namespace

// The guard keeps run() from returning while no work is queued.
Executors::Pool::Pool(Executors* owner, std::size_t count, const char* name)
    : context(static_cast<int>(count)), guard(context.get_executor()) {
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([this, owner, name] {
      pthread_setname_np(pthread_self(), name);
      threadSet = owner;
      context.run();
    });
  }
}

// Must be called from outside the pool, since a thread cannot join itself. Clearing the list
// leaves a second call nothing to join.
void Executors::Pool::stop() {
  guard.reset();
  context.stop();
  for (auto& thread : threads) thread.join();
  threads.clear();
}

Executors::Executors(Sizes sizes)
    : network_(this, std::max<std::size_t>(2, sizes.network), "plimsa-net"),
      work_(this, std::max<std::size_t>(2, sizes.work), "plimsa-work"),
      offload_(this, std::max<std::size_t>(2, sizes.offload), "plimsa-offload"),
      landing_(this, std::max<std::size_t>(2, sizes.landing), "plimsa-landing") {}

Executors::~Executors() { stop(); }

void Executors::stop() {
  if (stopped_) return;
  stopped_ = true;
  network_.stop();
  work_.stop();
  offload_.stop();
  landing_.stop();
}

Executors& Executors::shared() {
  // Never destroyed: detached tasks may still hold its executors while the process exits.
  static auto* executors = new Executors();
  return *executors;
}

Executors* Executors::ofThisThread() noexcept { return threadSet; }

Executors& Executors::current() {
  if (threadSet) return *threadSet;
  fallbacks.fetch_add(1, std::memory_order_relaxed);
  return shared();
}

std::uint64_t Executors::sharedFallbacks() noexcept { return fallbacks.load(std::memory_order_relaxed); }

Executors::Scope::Scope(Executors* executors) noexcept : previous_(threadSet) { threadSet = executors; }

// Has to run on the thread that opened the scope, as the pointer is per thread; nested scopes
// close in reverse order.
Executors::Scope::~Scope() { threadSet = previous_; }

// `set` is captured on the creating thread; inside the body, threadSet is the new thread's own and
// still null.
SerialThread::SerialThread(std::string name)
    : context_(1), guard_(context_.get_executor()), thread_([this, name = std::move(name), set = threadSet] {
        // Linux refuses thread names longer than 15 characters, so the name is cut.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Work it hands on without a given executor goes to its creator's set.
        threadSet = set;
        context_.run();
      }) {}

SerialThread::~SerialThread() {
  guard_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace plimsa
