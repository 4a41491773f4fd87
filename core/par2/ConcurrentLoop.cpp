/*
 * Runs a loop by publishing its body and count under the mutex; the sleeping workers and the
 * caller then draw indexes from one shared counter until it is spent. The caller waits for
 * iterations still running before it withdraws the body. This state belongs to the whole team, so
 * one run must end before the next begins.
 */
#include "core/par2/ConcurrentLoop.h"

namespace plimsa {

ConcurrentLoop::ConcurrentLoop(std::size_t threads) {
  const std::size_t extra = threads > 1 ? threads - 1 : 0;
  workers_.reserve(extra);
  for (std::size_t i = 0; i < extra; ++i) {
    workers_.emplace_back([this] {
      std::size_t seen = 0;
      while (true) {
        {
          std::unique_lock lock(mutex_);
          // Comparing generations lets a worker that was busy during the notification still see
          // the new loop.
          wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
          if (stopping_) return;
          seen = generation_;
        }
        take();
      }
    });
  }
}

ConcurrentLoop::~ConcurrentLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

// Takes iterations until none is left; the last to end wakes the caller.
void ConcurrentLoop::take() {
  std::unique_lock lock(mutex_);
  while (body_ != nullptr && next_ < iterations_) {
    const std::size_t index = next_++;
    ++running_;
    const auto* body = body_;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*body)(index);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    // With 10 iterations and next_ at 6, a throw from index 3 sets next_ to 10: 4 and 5 still end,
    // 6 to 9 never start.
    if (error) next_ = iterations_;  // the rest is not started
    --running_;
  }
  if (running_ == 0) finished_.notify_all();
}

void ConcurrentLoop::run(std::size_t iterations, const std::function<void(std::size_t)>& body) {
  if (iterations == 0) return;
  if (workers_.empty() || iterations == 1) {
    for (std::size_t i = 0; i < iterations; ++i) body(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    body_ = &body;
    iterations_ = iterations;
    next_ = 0;
    running_ = 0;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  take();
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return next_ >= iterations_ && running_ == 0; });
    // A worker that wakes only now finds no body and goes back to sleep.
    body_ = nullptr;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace plimsa
