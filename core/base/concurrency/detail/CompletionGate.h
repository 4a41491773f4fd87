// CompletionGate: how a thread that does not run an execution context hands work to it safely.
//
// Asio's post wakes the context's threads only after it has released the context's lock. The
// posted work can therefore run, finish what its owner waited for, and let the owner destroy
// the context while the posting thread is still inside post, touching the freed context. So
// every context gets one gate (an Asio service, which the context's own destruction shuts
// down before anything else of it is freed): a post from outside passes through the gate, and
// closing the gate waits until every post inside it has returned. Once the gate is closed the
// context is going away and nothing of it may be touched again, not even to destroy a handler
// meant for it.
#pragma once

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>

namespace plimsa::detail {

class CompletionGate {
 public:
  // The gate of `context`. Call it where that context is surely alive: on one of its
  // threads, or from its owner.
  static std::shared_ptr<CompletionGate> of(asio::execution_context& context);
  template <class Executor>
    requires(!std::is_base_of_v<asio::execution_context, Executor>)
  static std::shared_ptr<CompletionGate> of(const Executor& executor) {
    return of(asio::query(executor, asio::execution::context));
  }

  // Runs `post` (which hands something to the gate's context) unless the context is going
  // away; tells whether it ran.
  template <class Post>
  bool pass(Post&& post) {
    if (!enter()) return false;
    struct Leave {
      CompletionGate* gate;
      ~Leave() { gate->leave(); }
    } leave{this};
    post();
    return true;
  }

  // Refuses every later pass and returns once the passes under way have left.
  void close();
  bool closed() const;

 private:
  bool enter();
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t inside_ = 0;
  bool closed_ = false;
};

}  // namespace plimsa::detail
