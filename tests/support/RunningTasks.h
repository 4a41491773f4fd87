// The tasks a fixture started on its own threads, which a failed test may leave running.
// Each gets a cancel token of its own; stopAll() cancels those still running and waits until
// every one has ended, so that none still holds a connection or touches the fixture's members
// while the fixture is torn down.
#pragma once

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace plimsa::test {

class RunningTasks {
 public:
  // A token for the next task: cancelled with `parent`, or by stopAll().
  CancelToken token(const CancelToken& parent = {}) {
    std::lock_guard lock(state_->lock);
    state_->sources.emplace_back(parent);
    return state_->sources.back().token();
  }

  // Starts `task` on `executor`, counted until it has ended.
  template <class T>
  std::future<T> spawn(const asio::any_io_executor& executor, Task<T> task) {
    {
      std::lock_guard lock(state_->lock);
      ++state_->running;
    }
    return asio::co_spawn(executor, counted(std::move(task), state_), asio::use_future);
  }

  // Cancels every task still running and waits until all have ended; false when some task
  // did not end within `limit`.
  bool stopAll(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<CancelSource> sources;
    {
      std::lock_guard lock(state_->lock);
      sources = state_->sources;
    }
    for (const auto& source : sources) source.cancel();
    std::unique_lock lock(state_->lock);
    return state_->ended.wait_for(lock, limit, [&] { return state_->running == 0; });
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
    std::vector<CancelSource> sources;
  };

  template <class T>
  static Task<T> counted(Task<T> task, std::shared_ptr<State> state) {
    struct Ended {
      std::shared_ptr<State> state;
      ~Ended() {
        {
          std::lock_guard lock(state->lock);
          --state->running;
        }
        state->ended.notify_all();
      }
    } ended{std::move(state)};
    co_return co_await std::move(task);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace plimsa::test
