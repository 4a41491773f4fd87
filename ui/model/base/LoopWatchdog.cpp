#include "ui/model/base/LoopWatchdog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

namespace plimsa::ui {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;
// Between two pings; short against the limit, so that no stall falls between them unseen.
constexpr std::chrono::milliseconds kPingInterval{2};

// The second figure of the thread's schedstat: its wait for a processor so far.
std::optional<nanoseconds> systemRunQueueWait(long tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long running = 0;
  long long waiting = 0;
  if (!(file >> running >> waiting)) return std::nullopt;
  return nanoseconds(waiting);
}

std::string wholeMilliseconds(nanoseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

long thisThread() { return static_cast<long>(::syscall(SYS_gettid)); }

// The watchdog made on this thread, for the Unwatched scopes opened on it.
thread_local LoopWatchdog* watchdogOfThisThread = nullptr;

}  // namespace

LoopWatchdog::Timing LoopWatchdog::Timing::system() {
  return Timing{[] { return Steady::now(); }, systemRunQueueWait};
}

LoopWatchdog::Verdict LoopWatchdog::verdictFor(const char* mode) {
  return mode && std::string_view(mode) == "warn" ? Verdict::warn : Verdict::fail;
}

LoopWatchdog::Verdict LoopWatchdog::verdict() { return verdictFor(std::getenv("PLIMSA_LOOP_STALLS")); }

struct LoopWatchdog::State {
  asio::any_io_executor loop;
  Timing timing;
  long tid = 0;
  LoopWatchdog* previousOfThread = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  // Open pauses (left() without entered(), Unwatched scopes); the loop is watched at none.
  int pauses = 0;
  // Where the open pause began, and the thread's processor wait then.
  Steady::time_point pausedSince;
  std::optional<nanoseconds> queuedWhenPaused;
  // Since the ping in flight was sent: the time paused, and the processor wait in it.
  nanoseconds pausedInPing{0};
  nanoseconds queuedPausedInPing{0};
  // Set by the ping when it runs: then, and the pauses it waited across.
  std::optional<Steady::time_point> pingRan;
  nanoseconds pingPaused{0};
  nanoseconds pingQueuedPaused{0};
  std::string noted;
  // What was noted when the ping in flight was sent.
  std::string notedAtSend;
  // Longest first, at most `kept`.
  std::vector<Stall> longest;
  struct Unwatched {
    nanoseconds time{0};
    std::int64_t times = 0;
  };
  std::map<std::string, Unwatched> unwatched;

  void pause() {
    if (pauses++ > 0) return;
    pausedSince = timing.now();
    queuedWhenPaused = timing.runQueueWait(tid);
  }
  void resume() {
    if (pauses == 0 || --pauses > 0) return;
    pausedInPing += timing.now() - pausedSince;
    const auto queued = timing.runQueueWait(tid);
    if (queued && queuedWhenPaused) queuedPausedInPing += *queued - *queuedWhenPaused;
    changed.notify_all();
  }
  void keep(Stall stall) {
    const auto at = std::find_if(longest.begin(), longest.end(),
                                 [&](const Stall& kept) { return stall.held > kept.held; });
    if (at == longest.end() && longest.size() >= kept) return;
    longest.insert(at, std::move(stall));
    if (longest.size() > kept) longest.pop_back();
  }

  static void probe(const std::shared_ptr<State>& self);
};

void LoopWatchdog::State::probe(const std::shared_ptr<State>& self) {
  State& s = *self;
  std::unique_lock hold(s.lock);
  while (!s.stopping) {
    if (s.pauses > 0) {
      s.changed.wait(hold, [&] { return s.stopping || s.pauses == 0; });
      continue;
    }
    s.notedAtSend = s.noted;
    s.pingRan.reset();
    s.pausedInPing = nanoseconds(0);
    s.queuedPausedInPing = nanoseconds(0);
    const auto queuedBefore = s.timing.runQueueWait(s.tid);
    const auto sent = s.timing.now();
    // Holds the state: a loop that runs the ping after the watchdog has gone finds it there.
    asio::post(s.loop, [self] {
      State& s = *self;
      std::lock_guard ran(s.lock);
      s.pingRan = s.timing.now();
      s.pingPaused = s.pausedInPing;
      s.pingQueuedPaused = s.queuedPausedInPing;
      // A ping run inside a pause waited across its start only.
      if (s.pauses > 0) {
        s.pingPaused += *s.pingRan - s.pausedSince;
        const auto queued = s.timing.runQueueWait(s.tid);
        if (queued && s.queuedWhenPaused) s.pingQueuedPaused += *queued - *s.queuedWhenPaused;
      }
      s.changed.notify_all();
    });
        s.changed.wait(hold, [&] { return s.stopping || s.pingRan.has_value(); });
    if (s.stopping) break;
    // Read after the ping ran, so it may hold a little more of the thread's wait than the
    // ping's: a stall is never overstated for it.
    const auto queuedAfter = s.timing.runQueueWait(s.tid);
    const nanoseconds held = std::max(nanoseconds(0), *s.pingRan - sent - s.pingPaused);
    nanoseconds queued(0);
    if (queuedBefore && queuedAfter) queued = std::clamp(*queuedAfter - *queuedBefore - s.pingQueuedPaused, nanoseconds(0), held);
    if (held - queued > nanoseconds(0)) s.keep(Stall{held - queued, queued, s.notedAtSend});
    s.changed.wait_for(hold, kPingInterval, [&] { return s.stopping; });
  }
}

LoopWatchdog::LoopWatchdog(asio::any_io_executor loop, bool running, Timing timing)
    : state_(std::make_shared<State>()) {
  state_->loop = std::move(loop);
  state_->timing = std::move(timing);
  state_->tid = thisThread();
  if (!running) state_->pause();
  state_->previousOfThread = std::exchange(watchdogOfThisThread, this);
  probe_ = std::thread([state = state_] { State::probe(state); });
}

LoopWatchdog::~LoopWatchdog() {
  {
    std::lock_guard hold(state_->lock);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  probe_.join();
  if (watchdogOfThisThread == this) watchdogOfThisThread = state_->previousOfThread;
}

void LoopWatchdog::entered() {
  std::lock_guard hold(state_->lock);
  state_->resume();
}

void LoopWatchdog::left() {
  std::lock_guard hold(state_->lock);
  state_->pause();
}

LoopWatchdog::Unwatched::Unwatched(std::string what) : watchdog_(watchdogOfThisThread), what_(std::move(what)) {
  if (!watchdog_) return;
  std::lock_guard hold(watchdog_->state_->lock);
  began_ = watchdog_->state_->timing.now();
  watchdog_->state_->pause();
}

LoopWatchdog::Unwatched::~Unwatched() {
  if (!watchdog_) return;
  State& s = *watchdog_->state_;
  std::lock_guard hold(s.lock);
  auto& kept = s.unwatched[what_];
  kept.time += s.timing.now() - began_;
  ++kept.times;
  s.resume();
}

void LoopWatchdog::note(std::string where) {
  std::lock_guard hold(state_->lock);
  state_->noted = std::move(where);
}

LoopWatchdog::Stall LoopWatchdog::worst() const {
  std::lock_guard hold(state_->lock);
  return state_->longest.empty() ? Stall{} : state_->longest.front();
}

std::vector<LoopWatchdog::Stall> LoopWatchdog::longest() const {
  std::lock_guard hold(state_->lock);
  return state_->longest;
}

std::string LoopWatchdog::line(const Stall& stall) {
  return "The main loop stalled for at most " + wholeMilliseconds(stall.held) + " (and " +
         wholeMilliseconds(stall.waitingForProcessor) + " more waiting for a processor)" +
         (stall.after.empty() ? "." : ", after: " + stall.after);
}

std::string LoopWatchdog::report() const {
  std::lock_guard hold(state_->lock);
  const State& s = *state_;
  std::string text = line(s.longest.empty() ? Stall{} : s.longest.front());
  if (!s.longest.empty() && s.longest.front().held > limit && s.longest.size() > 1) {
    text += " Next:";
    for (std::size_t at = 1; at < s.longest.size(); ++at) {
      const Stall& stall = s.longest[at];
      text += " " + wholeMilliseconds(stall.held) + (stall.after.empty() ? "" : " after: " + stall.after) +
              (at + 1 < s.longest.size() ? ";" : ".");
    }
  }
  for (const auto& [what, kept] : s.unwatched)
    text += " Not watched: " + wholeMilliseconds(kept.time) + " of " + what + ", " + std::to_string(kept.times) +
            (kept.times == 1 ? " time." : " times.");
  return text;
}

}  // namespace plimsa::ui
