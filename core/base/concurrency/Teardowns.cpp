#include "core/base/concurrency/Teardowns.h"

#include <pthread.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <thread>

#include "core/base/concurrency/Timeout.h"

namespace plimsa {

Teardowns::Teardowns(Clock::Duration bound, std::shared_ptr<Clock> clock) : bound_(bound), clock_(std::move(clock)) {}

Teardowns::~Teardowns() {
  const auto ended = calls_.close();
  if (!ended.settled()) {
    // On a context of its own: at exit there is no other to wait on.
    asio::io_context context;
    asio::co_spawn(context, endsWithin(bound_, [ended](CancelToken token) { return ended.wait(token); }, clock_),
                   asio::detached);
    context.run();
  }
  std::vector<Thread> threads;
  {
    std::lock_guard guard(threadsLock_);
    exiting_ = true;
    threads.swap(threads_);
  }
  // A teardown that has returned may still be running its thread's thread-local destructors;
  // the process ending under them would leave their records half freed. Only one that outlasted
  // the bound is let go.
  for (auto& t : threads) {
    const bool joins = (ended.settled() || t.returned->load()) && t.thread.get_id() != std::this_thread::get_id();
    if (joins) {
      t.thread.join();
    } else {
      t.thread.detach();
    }
    if (atExitThread) atExitThread(joins);
  }
}

Teardowns& Teardowns::process() {
  // The clock is taken here, so that it outlives the teardowns' wait at exit.
  static Teardowns teardowns(kExitWait, Clock::system());
  return teardowns;
}

void Teardowns::start(std::function<void()> end) {
  // Empty once the wait at exit has begun: such a teardown is not waited for.
  auto call = calls_.enter();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([call = std::move(call), end = std::move(end), returned] {
    pthread_setname_np(pthread_self(), "plimsa.release");
    end();
    returned->store(true);
  });
  std::lock_guard guard(threadsLock_);
  if (exiting_) {
    thread.detach();
    return;
  }
  // The threads of teardowns that have returned are joined as new ones come, so that a long
  // run does not keep the stacks of every one it started.
  std::erase_if(threads_, [](Thread& t) {
    if (!t.returned->load()) return false;
    t.thread.join();
    return true;
  });
  threads_.push_back(Thread{std::move(thread), std::move(returned)});
}

}  // namespace plimsa
