/*
 * Keeps one process-wide watch behind a mutex, with an atomic flag that lets note() return early
 * when none is set.
 */
#include "core/platform/DiskCalls.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace plimsa::DiskCalls {
namespace {

struct Held {
  std::atomic<bool> any{false};
  std::mutex lock;
  std::shared_ptr<const Watch> watch;
};

Held& held() {
  static Held h;
  return h;
}

}  // namespace

void watch(Watch watch) {
  auto& h = held();
  std::lock_guard guard(h.lock);
  h.watch = watch ? std::make_shared<const Watch>(std::move(watch)) : nullptr;
  h.any.store(h.watch != nullptr);
}

void note(std::string_view call) {
  auto& h = held();
  if (!h.any.load(std::memory_order_relaxed)) return;
  std::shared_ptr<const Watch> current;
  {
    // Only the pointer is copied under the lock; the call runs outside it, on a watch kept alive
    // even if replaced meanwhile.
    std::lock_guard guard(h.lock);
    current = h.watch;
  }
  if (current) (*current)(call);
}

}  // namespace plimsa::DiskCalls
