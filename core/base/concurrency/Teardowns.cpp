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
  if (ended.settled()) return;
  // On a context of its own: at exit there is no other to wait on.
  asio::io_context context;
  asio::co_spawn(context, endsWithin(bound_, [ended](CancelToken token) { return ended.wait(token); }, clock_),
                 asio::detached);
  context.run();
}

Teardowns& Teardowns::process() {
  // The clock is taken here, so that it outlives the teardowns' wait at exit.
  static Teardowns teardowns(kExitWait, Clock::system());
  return teardowns;
}

void Teardowns::start(std::function<void()> end) {
  // Empty once the wait at exit has begun: such a teardown is not waited for.
  auto call = calls_.enter();
  std::thread([call = std::move(call), end = std::move(end)] {
    pthread_setname_np(pthread_self(), "plimsa.release");
    end();
  }).detach();
}

}  // namespace plimsa
