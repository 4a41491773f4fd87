// concurrentFor: runs body(0) ... body(count - 1) side by side on the work pool and returns
// when all have ended, like a parallel loop. The calling thread takes iterations too, so the
// loop finishes even when every pool thread is busy (or when the caller is itself a pool
// thread): helpers that start late find nothing left to do. Bodies must not throw; they
// record their own errors.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "core/base/concurrency/Executors.h"

namespace plimsa {

// At most `width` iterations run at once (the caller counts as one); 0 means one per
// processor.
inline void concurrentFor(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t width = 0,
                          asio::any_io_executor pool = {}) {
  if (count == 0) return;
  if (width == 0) width = Executors::processorCount();
  const std::size_t helpers = std::min(count, std::max<std::size_t>(width, 1)) - 1;
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    const std::function<void(std::size_t)>* body = nullptr;
    std::mutex lock;
    std::condition_variable ended;
    std::size_t running = 0;  // helpers that have taken work and not yet finished
    bool closed = false;      // the caller has returned: late helpers do nothing
  };
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->body = &body;
  auto work = [](Shared& s) {
    for (std::size_t i; (i = s.next.fetch_add(1)) < s.count;) (*s.body)(i);
  };
  if (!pool) pool = Executors::current().work();
  for (std::size_t h = 0; h < helpers; ++h) {
    asio::post(pool, [shared, work] {
      {
        std::lock_guard guard(shared->lock);
        if (shared->closed) return;
        ++shared->running;
      }
      work(*shared);
      std::lock_guard guard(shared->lock);
      if (--shared->running == 0) shared->ended.notify_all();
    });
  }
  work(*shared);
  std::unique_lock guard(shared->lock);
  shared->ended.wait(guard, [&] { return shared->running == 0; });
  shared->closed = true;
}

}  // namespace plimsa
