#include "core/base/IdleMemory.h"

#include <malloc.h>

#include <asio/post.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace plimsa::IdleMemory {
namespace {

struct Holders {
  std::mutex mutex;
  std::vector<std::function<void()>> drops;
};

// Never destroyed: holders live as long as the process, and a give-back may still run while
// static objects are being destroyed at exit.
Holders& holders() {
  static auto* all = new Holders;
  return *all;
}

// Under a sanitizer the heap is the sanitizer's own: glibc's arenas were never set up, and
// trimming them reads through null pointers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLIMSA_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PLIMSA_SANITIZED_HEAP 1
#endif
#endif

void trimHeap() {
#ifndef PLIMSA_SANITIZED_HEAP
  malloc_trim(0);
#endif
}

}  // namespace

void onGiveBack(std::function<void()> drop) {
  auto& all = holders();
  std::lock_guard lock(all.mutex);
  all.drops.push_back(std::move(drop));
}

void giveBack() {
  std::vector<std::function<void()>> drops;
  {
    auto& all = holders();
    std::lock_guard lock(all.mutex);
    drops = all.drops;
  }
  for (const auto& drop : drops) drop();
  trimHeap();
}

void trimFree() { trimHeap(); }

void trimFreeOn(const asio::any_io_executor& executor) {
  static std::atomic<bool> underWay{false};
  if (underWay.exchange(true)) return;
  asio::post(executor, [] {
    trimHeap();
    underWay = false;
  });
}

void tuneAllocator() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace plimsa::IdleMemory
