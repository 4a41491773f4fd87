// ConcurrentLoop: a team of worker threads that runs the iterations of a loop side by
// side, the calling thread taking part. One team lives for one verification or repair, so
// the many short loops of a solve do not each pay for starting threads. Iterations must
// touch disjoint data; `run` returns when all have ended and rethrows the first error.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plimsa {

class ConcurrentLoop {
 public:
  // `threads` workers in all (at least 1), the caller counted.
  explicit ConcurrentLoop(std::size_t threads);
  ~ConcurrentLoop();
  ConcurrentLoop(const ConcurrentLoop&) = delete;
  ConcurrentLoop& operator=(const ConcurrentLoop&) = delete;

  std::size_t threads() const noexcept { return workers_.size() + 1; }
  void run(std::size_t iterations, const std::function<void(std::size_t)>& body);

 private:
  void take();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
  const std::function<void(std::size_t)>* body_ = nullptr;
  std::size_t iterations_ = 0;
  std::size_t next_ = 0;
  std::size_t running_ = 0;  // iterations handed out and not yet ended
  std::size_t generation_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
};

}  // namespace plimsa
