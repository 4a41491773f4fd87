#include "ui/model/base/LoopWatchdog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>

namespace plimsa::ui {
namespace {

using Steady = std::chrono::steady_clock;
// Between two pings; short against the limit, so that no stall falls between them unseen.
constexpr std::chrono::milliseconds kPingInterval{2};

// The time the thread `tid` of this process has waited for a processor so far: the second
// figure of its schedstat. None where the kernel does not count it.
std::optional<std::chrono::nanoseconds> runQueueWait(long tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long running = 0;
  long long waiting = 0;
  if (!(file >> running >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(waiting);
}

std::string wholeMilliseconds(std::chrono::nanoseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

}  // namespace

struct LoopWatchdog::State {
  asio::any_io_executor loop;
  long tid = 0;
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  // Counts the loop's starts and stops; a ping that sees another count when it runs waited
  // across a pause.
  std::uint64_t epoch = 0;
  bool running = true;
  std::optional<Steady::time_point> pingRan;
  bool pingCounts = false;
  std::string noted;
  // What was noted when the ping in flight was sent.
  std::string notedAtSend;
  Stall worst;

  static void probe(const std::shared_ptr<State>& self);
};

void LoopWatchdog::State::probe(const std::shared_ptr<State>& self) {
  State& s = *self;
  std::unique_lock hold(s.lock);
  while (!s.stopping) {
    if (!s.running) {
      s.changed.wait(hold, [&] { return s.stopping || s.running; });
      continue;
    }
    const std::uint64_t sentIn = s.epoch;
    s.notedAtSend = s.noted;
    s.pingRan.reset();
    const auto queuedBefore = runQueueWait(s.tid);
    const auto sent = Steady::now();
    // Holds the state: a loop that runs the ping after the watchdog has gone finds it there.
    asio::post(s.loop, [self, sentIn] {
      std::lock_guard ran(self->lock);
      self->pingCounts = self->epoch == sentIn && self->running;
      self->pingRan = Steady::now();
      self->changed.notify_all();
    });
    s.changed.wait(hold, [&] { return s.stopping || s.pingRan.has_value(); });
    if (s.stopping) break;
    const auto queuedAfter = runQueueWait(s.tid);
    if (s.pingCounts) {
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*s.pingRan - sent);
      const auto queued = queuedBefore && queuedAfter ? std::min(*queuedAfter - *queuedBefore, wait)
                                                      : std::chrono::nanoseconds(0);
      if (wait - queued > s.worst.held) s.worst = Stall{wait - queued, queued, s.notedAtSend};
    }
    s.changed.wait_for(hold, kPingInterval, [&] { return s.stopping; });
  }
}

LoopWatchdog::LoopWatchdog(asio::any_io_executor loop, bool running) : state_(std::make_shared<State>()) {
  state_->loop = std::move(loop);
  state_->tid = static_cast<long>(::syscall(SYS_gettid));
  state_->running = running;
  probe_ = std::thread([state = state_] { State::probe(state); });
}

LoopWatchdog::~LoopWatchdog() {
  {
    std::lock_guard hold(state_->lock);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  probe_.join();
}

void LoopWatchdog::entered() {
  std::lock_guard hold(state_->lock);
  ++state_->epoch;
  state_->running = true;
  state_->changed.notify_all();
}

void LoopWatchdog::left() {
  std::lock_guard hold(state_->lock);
  ++state_->epoch;
  state_->running = false;
}

void LoopWatchdog::note(std::string where) {
  std::lock_guard hold(state_->lock);
  state_->noted = std::move(where);
}

LoopWatchdog::Stall LoopWatchdog::worst() const {
  std::lock_guard hold(state_->lock);
  return state_->worst;
}

std::string LoopWatchdog::line(Stall stall) {
  return "The main loop stalled for at most " + wholeMilliseconds(stall.held) + " (and " +
         wholeMilliseconds(stall.waitingForProcessor) + " more waiting for a processor)" +
         (stall.after.empty() ? "." : ", after: " + stall.after);
}

}  // namespace plimsa::ui
