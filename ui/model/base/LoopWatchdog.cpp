#include "ui/model/base/LoopWatchdog.h"

#include "core/base/text/Decimal.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace plimsa::ui {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;
// Between two pings; short against the limit, so that no stall falls between them unseen.
constexpr std::chrono::milliseconds kPingInterval{2};
// How often a ping that has not run yet has the loop's thread looked at.
constexpr std::chrono::milliseconds kLookInterval{1};

// The first two figures of the thread's schedstat: its time on a processor so far, and its
// wait for one.
std::optional<LoopWatchdog::ThreadTimes> systemThreadTimes(long tid) {
  std::ifstream file("/proc/self/task/" + decimal(tid) + "/schedstat");
  long long running = 0;
  long long waiting = 0;
  if (!(file >> running >> waiting)) return std::nullopt;
  return LoopWatchdog::ThreadTimes{nanoseconds(running), nanoseconds(waiting)};
}

// The system calls a blocked loop is likely to be found in, by their x86-64 numbers, each
// with its name in a report and whether it is a call to the disk.
struct Call {
  const char* name;
  bool disk;
  std::vector<long> numbers;
};

// Where a call's file is among its arguments, by call number: the argument that holds a
// path, or a descriptor. A close is not named: the kernel frees its descriptor before the
// call waits (on the disk, for a file it flushes or a removed folder it frees), so by the
// time the probe looks the number may already be a file the probe itself has open.
struct FileArgument {
  long number;
  int at;
  bool descriptor;
};
constexpr FileArgument kFileArguments[] = {
    {0, 0, true},   {1, 0, true},   {17, 0, true},  {18, 0, true},  {19, 0, true},  {20, 0, true},
    {295, 0, true}, {296, 0, true}, {74, 0, true},  {75, 0, true},  {2, 0, false},  {257, 1, false},
    {437, 1, false}, {4, 0, false}, {5, 0, true},   {6, 0, false},  {262, 1, false}, {332, 1, false},
    {21, 0, false}, {269, 1, false}, {439, 1, false}, {87, 0, false}, {263, 1, false}, {82, 0, false},
    {264, 1, false}, {316, 1, false}, {78, 0, true}, {217, 0, true}, {137, 0, false}, {138, 0, true},
};

// The system's time zone file. The C library (on every local time Qt makes) and ICU look
// at it to follow a change of the computer's zone; it is always in memory, so a wait in a
// look at it is the machine's (short of memory or processors), not the disk's.
constexpr std::string_view kZoneFile = "/etc/localtime";
// What a look says of a thread blocked outside any system call.
constexpr const char* kPageFault = "a page fault";
const std::vector<Call>& calls() {
  static const std::vector<Call> known = {
      {"a lock", false, {202}},
      {"the loop's own wait", false, {7, 232, 271, 281, 441}},
      {"a read", true, {0, 17, 19, 295}},
      {"a write", true, {1, 18, 20, 296}},
      {"fsync", true, {74}},
      {"fdatasync", true, {75}},
      {"an open", true, {2, 257, 437}},
      {"closing a file", true, {3}},
      {"a stat", true, {4, 5, 6, 262, 332}},
      {"statfs", true, {137, 138}},
      {"an access check", true, {21, 269, 439}},
      {"a rename", true, {82, 264, 316}},
      {"an unlink", true, {87, 263}},
      {"reading a folder", true, {78, 217}},
      {"a memory mapping", false, {9, 10, 11, 25, 28}},
      {"a sleep", false, {35, 230}},
      {"waiting for a child", false, {61, 247}},
      {"a socket", false, {42, 43, 44, 45, 46, 47, 288}},
  };
  return known;
}

std::string callName(long number) {
  for (const Call& call : calls())
    if (std::find(call.numbers.begin(), call.numbers.end(), number) != call.numbers.end()) return call.name;
  return "system call " + decimal(number);
}

// The file a call is on, from its arguments (as /proc shows them for a blocked thread):
// its path read from this process's memory, or its descriptor's path; empty when the call
// takes no file or it cannot be read (the call may have ended and its buffer moved on).
std::string fileOfCall(long number, const std::vector<std::uintptr_t>& arguments) {
  const auto* argument = std::find_if(std::begin(kFileArguments), std::end(kFileArguments),
                                      [&](const FileArgument& known) { return known.number == number; });
  if (argument == std::end(kFileArguments) || static_cast<std::size_t>(argument->at) >= arguments.size()) return {};
  const std::uintptr_t value = arguments[static_cast<std::size_t>(argument->at)];
  constexpr std::size_t kMost = 256;  // enough to tell a file in a report
  if (argument->descriptor) {
    char path[kMost];
    const auto link = "/proc/self/fd/" + decimal(static_cast<int>(value));
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
  }
  char bytes[kMost];
  iovec local{bytes, sizeof bytes};
  iovec remote{reinterpret_cast<void*>(value), sizeof bytes};
  // Read through the kernel, which answers a short read or none for memory that is gone.
  const ssize_t read = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  if (read <= 0) return {};
  const std::string_view text(bytes, static_cast<std::size_t>(read));
  const auto end = text.find('\0');
  if (end == 0) {
    // No path (AT_EMPTY_PATH): the call is on the descriptor before it, named as fstat's is.
    return argument->at > 0 ? fileOfCall(5, {arguments.front()}) : std::string();
  }
  return std::string(text.substr(0, end));
}

// What the thread is blocked in, read from its state and its current system call: nothing
// when it runs (or waits to), "a page fault" when it is blocked outside any system call.
std::string systemBlockedIn(long tid) {
  const std::string task = "/proc/self/task/" + decimal(tid);
  std::ifstream stat(task + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return {};
  const char state = line[close + 2];
  if (state == 'R') return {};
  std::ifstream call(task + "/syscall");
  std::string first;
  if (!(call >> first) || first == "running") return {};
  if (first == "-1") return kPageFault;
  long number = 0;
  for (const char c : first) {
    if (c < '0' || c > '9') return {};
    number = number * 10 + (c - '0');
  }
  std::vector<std::uintptr_t> arguments;
  for (std::string word; arguments.size() < 6 && call >> word;)
    arguments.push_back(static_cast<std::uintptr_t>(std::strtoull(word.c_str(), nullptr, 16)));
  const std::string file = fileOfCall(number, arguments);
  return callName(number) + (file.empty() ? "" : " of " + file);
}

std::string wholeMilliseconds(nanoseconds time) {
  return decimal(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

long thisThread() { return static_cast<long>(::syscall(SYS_gettid)); }

// The watchdog made on this thread, for the Unwatched scopes opened on it.
thread_local LoopWatchdog* watchdogOfThisThread = nullptr;

// b - a, figure by figure; none unless both are known.
std::optional<LoopWatchdog::ThreadTimes> minus(const std::optional<LoopWatchdog::ThreadTimes>& b,
                                               const std::optional<LoopWatchdog::ThreadTimes>& a) {
  if (!a || !b) return std::nullopt;
  return LoopWatchdog::ThreadTimes{b->onProcessor - a->onProcessor, b->waitingForProcessor - a->waitingForProcessor};
}

void add(LoopWatchdog::ThreadTimes& to, const std::optional<LoopWatchdog::ThreadTimes>& times) {
  if (!times) return;
  to.onProcessor += times->onProcessor;
  to.waitingForProcessor += times->waitingForProcessor;
}

}  // namespace

LoopWatchdog::Timing LoopWatchdog::Timing::system() {
  return Timing{[] { return Steady::now(); }, systemThreadTimes, systemBlockedIn};
}

LoopWatchdog::Verdict LoopWatchdog::verdictFor(const char* mode) {
  if (mode && std::string_view(mode) == "warn") return Verdict::warn;
  if (mode && std::string_view(mode) == "shared") return Verdict::shared;
  return Verdict::fail;
}

bool LoopWatchdog::isDiskCall(const std::string& blockedIn) {
  const std::string_view where(blockedIn);
  return std::any_of(calls().begin(), calls().end(), [&](const Call& call) {
    const std::string_view name(call.name);
    if (!call.disk || where.substr(0, name.size()) != name) return false;
    const std::string_view file = where.substr(name.size());
    if (file.empty()) return true;
    if (file.substr(0, 4) != " of ") return false;
    const std::string_view path = file.substr(4);
    // A pipe, a socket or a kernel object (an eventfd, a timer) is no file on a disk.
    for (const std::string_view notOnDisk : {"pipe:[", "socket:[", "anon_inode:"})
      if (path.substr(0, notOnDisk.size()) == notOnDisk) return false;
    return !(name == "a stat" && path == kZoneFile);
  });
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
  // Where the open pause began, and the thread's times then.
  Steady::time_point pausedSince;
  std::optional<ThreadTimes> timesWhenPaused;
  // Since the ping in flight was sent: the time paused, and the thread's times in it.
  nanoseconds pausedInPing{0};
  ThreadTimes timesPausedInPing;
  // Set by the ping when it runs: then, the loop thread's times then, and the pauses it
  // waited across.
  std::optional<Steady::time_point> pingRan;
  std::optional<ThreadTimes> timesAtRun;
  nanoseconds pingPaused{0};
  ThreadTimes pingTimesPaused;
  // What the loop's thread was seen blocked in while the ping in flight waited, how often.
  std::map<std::string, int> seenBlocked;
  std::string noted;
  // What was noted when the ping in flight was sent.
  std::string notedAtSend;
  // Longest first, at most `kept`.
  std::vector<Stall> longest;
  // The one with the most time in calls to the disk.
  Stall mostOnDisk;
  // The one with the most time of its own (outside page faults), which the limit holds.
  Stall mostOwn;
  struct Unwatched {
    nanoseconds time{0};
    std::int64_t times = 0;
  };
  std::map<std::string, Unwatched> unwatched;

  std::optional<ThreadTimes> times() const { return timing.threadTimes ? timing.threadTimes(tid) : std::nullopt; }
  void pause() {
    if (pauses++ > 0) return;
    pausedSince = timing.now();
    timesWhenPaused = times();
  }
  void resume() {
    if (pauses == 0 || --pauses > 0) return;
    pausedInPing += timing.now() - pausedSince;
    add(timesPausedInPing, minus(times(), timesWhenPaused));
    changed.notify_all();
  }
  void keep(Stall stall) {
    if (stall.inDiskCalls > mostOnDisk.inDiskCalls) mostOnDisk = stall;
    if (own(stall) > own(mostOwn)) mostOwn = stall;
    const auto at = std::find_if(longest.begin(), longest.end(),
                                 [&](const Stall& kept) { return stall.held > kept.held; });
    if (at == longest.end() && longest.size() >= kept) return;
    longest.insert(at, std::move(stall));
    if (longest.size() > kept) longest.pop_back();
  }
  template <class Which>
  nanoseconds seenIn(Which&& which) const {
    int looks = 0;
    for (const auto& [where, times] : seenBlocked)
      if (which(where)) looks += times;
    return looks * std::chrono::duration_cast<nanoseconds>(kLookInterval);
  }
  std::string mostSeenBlocked() const {
    const auto most = std::max_element(seenBlocked.begin(), seenBlocked.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == seenBlocked.end() ? std::string() : most->first;
  }

  // Waits for the ping in flight to run, looking at the loop's thread now and then while it
  // is overdue and watched.
  void awaitPing(std::unique_lock<std::mutex>& hold) {
    const auto ranOrStopping = [&] { return stopping || pingRan.has_value(); };
    while (!changed.wait_for(hold, kLookInterval, ranOrStopping)) {
      if (pauses > 0 || !timing.blockedIn) continue;
      // Looked at while the ping waited, so it counts even if the ping runs meanwhile.
      hold.unlock();
      std::string where = timing.blockedIn(tid);
      hold.lock();
      if (!where.empty()) ++seenBlocked[std::move(where)];
    }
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
    s.pingRan.reset();
    s.timesAtRun.reset();
    s.pausedInPing = nanoseconds(0);
    s.timesPausedInPing = ThreadTimes{};
    s.seenBlocked.clear();
    const auto timesBefore = s.times();
    // Posted without the lock, which the ping takes: a wait of this thread's while it posts
    // must not hold the loop.
    hold.unlock();
    // Holds the state: a loop that runs the ping after the watchdog has gone finds it there.
    asio::post(s.loop, [self] {
      State& s = *self;
      std::lock_guard ran(s.lock);
      s.pingRan = s.timing.now();
      // Read by the loop's thread as the ping runs, so that what it does next is not counted.
      s.timesAtRun = s.times();
      s.pingPaused = s.pausedInPing;
      s.pingTimesPaused = s.timesPausedInPing;
      // A ping run inside a pause waited across its start only.
      if (s.pauses > 0) {
        s.pingPaused += *s.pingRan - s.pausedSince;
        add(s.pingTimesPaused, minus(s.timesAtRun, s.timesWhenPaused));
      }
      s.changed.notify_all();
    });
    // Read once the ping is queued: posting can wait (for the loop's own lock on its queue,
    // for a processor), and that wait is this thread's, not a stall of the loop. A ping that
    // ran before it is no stall.
    const auto sent = s.timing.now();
    hold.lock();
    s.notedAtSend = s.noted;
    s.awaitPing(hold);
    if (s.stopping) break;
    const auto times = minus(s.timesAtRun, timesBefore);
    const nanoseconds wall = std::max(nanoseconds(0), *s.pingRan - sent - s.pingPaused);
    nanoseconds queued(0);
    nanoseconds running = wall;
    if (times) {
      queued = std::clamp(times->waitingForProcessor - s.pingTimesPaused.waitingForProcessor, nanoseconds(0), wall);
      running = std::clamp(times->onProcessor - s.pingTimesPaused.onProcessor, nanoseconds(0), wall - queued);
    }
    if (wall - queued > nanoseconds(0)) {
      const nanoseconds held = wall - queued;
      const nanoseconds blocked = held - running;
      s.keep(Stall{held, queued, running, s.notedAtSend, s.mostSeenBlocked(),
                   std::min(s.seenIn(isDiskCall), blocked),
                   std::min(s.seenIn([](const std::string& where) { return where == kPageFault; }), blocked)});
    }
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

LoopWatchdog::Stall LoopWatchdog::worstOwn() const {
  std::lock_guard hold(state_->lock);
  return state_->mostOwn;
}

LoopWatchdog::Stall LoopWatchdog::worstOnDisk() const {
  std::lock_guard hold(state_->lock);
  return state_->mostOnDisk;
}

std::string LoopWatchdog::split(const Stall& stall) {
  if (stall.held <= nanoseconds(0)) return {};
  return "Of it " + wholeMilliseconds(stall.onProcessor) + " on a processor and " +
         wholeMilliseconds(stall.held - stall.onProcessor) + " blocked" +
         (stall.blockedIn.empty() ? "" : ", mostly in " + stall.blockedIn) +
         (stall.inDiskCalls > nanoseconds(0) ? "; " + wholeMilliseconds(stall.inDiskCalls) + " of it in calls to the disk"
                                             : "") +
         (stall.inPageFaults > nanoseconds(0) ? "; " + wholeMilliseconds(stall.inPageFaults) + " of it in page faults"
                                              : "") +
         ".";
}

std::string LoopWatchdog::report() const {
  std::lock_guard hold(state_->lock);
  const State& s = *state_;
  const Stall worst = s.longest.empty() ? Stall{} : s.longest.front();
  std::string text = line(worst);
  if (const auto how = split(worst); !how.empty()) text += " " + how;
  if (!s.longest.empty() && s.longest.front().held > limit && s.longest.size() > 1) {
    text += " Next:";
    for (std::size_t at = 1; at < s.longest.size(); ++at) {
      const Stall& stall = s.longest[at];
      text += " " + wholeMilliseconds(stall.held) + (stall.after.empty() ? "" : " after: " + stall.after) +
              (at + 1 < s.longest.size() ? ";" : ".");
    }
  }
  const Stall& most = s.mostOwn;
  if (own(most) > limit && own(most) > own(worst)) {
    text += " Outside page faults: " + wholeMilliseconds(own(most)) + " of a " + wholeMilliseconds(most.held) +
            " stall" + (most.after.empty() ? "." : " after: " + most.after + ".");
  }
  const Stall& disk = s.mostOnDisk;
  if (disk.inDiskCalls > diskLimit && disk.inDiskCalls > worst.inDiskCalls) {
    text += " On the disk: " + wholeMilliseconds(disk.inDiskCalls) + " of a " + wholeMilliseconds(disk.held) +
            " stall" + (disk.after.empty() ? "" : " after: " + disk.after) +
            (disk.blockedIn.empty() ? "." : ", mostly in " + disk.blockedIn + ".");
  }
  for (const auto& [what, kept] : s.unwatched)
    text += " Not watched: " + wholeMilliseconds(kept.time) + " of " + what + ", " + decimal(kept.times) +
            (kept.times == 1 ? " time." : " times.");
  return text;
}

}  // namespace plimsa::ui
