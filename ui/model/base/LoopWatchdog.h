// LoopWatchdog: how long the main executor's loop went without taking up new work, measured
// from outside it. A thread of its own posts a ping to the loop every few milliseconds and
// waits for the loop to run it; the time a ping waited is a stall of the loop, whatever held
// it (work on the loop, a wait on the disk, a nested event loop that does not run it).
//
// A busy machine stalls a loop too, by giving its thread no processor: the time the loop's
// thread waited for one (its run-queue wait, which Linux counts per thread) is taken off each
// stall and reported apart, so that a shared machine under load does not pass for slow code
// while a wait on the disk still counts in full. A loop that runs only now and then (a test's
// io_context, run inside the test's calls) says when it runs with entered() and left(); a
// ping that waited across a pause counts for nothing.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <asio/any_io_executor.hpp>

namespace plimsa::ui {

class LoopWatchdog {
 public:
  // The worst stall seen: the time the loop was held, net of the time its thread waited for
  // a processor, and that wait.
  struct Stall {
    std::chrono::nanoseconds held{0};
    std::chrono::nanoseconds waitingForProcessor{0};
    // What the loop's owner last noted before the stall.
    std::string after;
  };
  // A stall longer than this is a fault: a window that stops for it is seen to stop.
  static constexpr std::chrono::milliseconds limit{50};

  // Made on the loop's thread, whose run-queue wait it reads. `running`: the loop runs from
  // now on; false for a loop that will say entered() first.
  explicit LoopWatchdog(asio::any_io_executor loop, bool running = true);
  ~LoopWatchdog();
  LoopWatchdog(const LoopWatchdog&) = delete;
  LoopWatchdog& operator=(const LoopWatchdog&) = delete;

  // The loop starts or stops running; called on its thread.
  void entered();
  void left();

  // Notes where the loop's owner stands, for the stalls that follow; any thread.
  void note(std::string where);

  Stall worst() const;
  // The worst stall is within the limit.
  bool withinLimit() const { return worst().held <= limit; }
  // "The main loop stalled for at most 12 ms (and 3 ms more waiting for a processor)", and
  // " after: <note>" when a note was made.
  static std::string line(Stall stall);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread probe_;
};

}  // namespace plimsa::ui
