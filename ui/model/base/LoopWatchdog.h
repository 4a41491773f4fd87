// LoopWatchdog: how long the main executor's loop went without taking up new work, measured
// from outside it. A thread of its own posts a ping to the loop every few milliseconds and
// waits for the loop to run it; the time a ping waited is a stall of the loop, whatever held
// it (work on the loop, a wait on the disk, a nested event loop that does not run it).
//
// A busy machine stalls a loop too, by giving its thread no processor: the time the loop's
// thread waited for one (its run-queue wait, which Linux counts per thread) is taken off each
// stall and reported apart, so that a shared machine under load does not pass for slow code
// while a wait on the disk still counts in full. What is left is split into the thread's own
// time on a processor and the time it was blocked, and while a ping is overdue the thread is
// looked at now and then, so that a report can say what it was blocked in (a lock, a page
// fault, a call to the disk). Time seen blocked in a page fault is the machine's too (paging
// in the program's own code and libraries while other work fills the disk: the loop reads no
// mapped file): it stays in the stall and its report, but not in what the limit is held to.
//
// Some stretches on the loop's thread are not the program's: a loop that runs only now and
// then (a test's io_context, run inside the test's calls) says when it runs with entered()
// and left(), and a test harness that must do its own work on the loop's thread (drawing a
// view into a picture) wraps it in an Unwatched scope. A ping's wait counts net of such
// stretches (and of the processor wait inside them), so what the program does before and
// after one on the same turn of the loop still counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>

namespace plimsa::ui {

class LoopWatchdog {
 public:
  // A stall: the time the loop was held, net of the time its thread waited for a processor,
  // and that wait.
  struct Stall {
    std::chrono::nanoseconds held{0};
    std::chrono::nanoseconds waitingForProcessor{0};
    // The part of `held` the thread ran on a processor; the rest it was blocked.
    std::chrono::nanoseconds onProcessor{0};
    // What the loop's owner last noted before the stall.
    std::string after;
    // What the thread was seen blocked in most often while the stall lasted, when it was
    // seen blocked at all ("a lock", "a page fault", "fsync of /home/a/x"), with the file a
    // call was on when it could be read: said for the worst stall.
    std::string blockedIn;
    // The part of the blocked time it was seen in calls to the disk (at most; looks are a
    // millisecond apart or more).
    std::chrono::nanoseconds inDiskCalls{0};
    // The same for page faults.
    std::chrono::nanoseconds inPageFaults{0};
  };
  // What of a stall is held to the limit: all of it but its time in page faults.
  static std::chrono::nanoseconds own(const Stall& stall) { return stall.held - stall.inPageFaults; }
  // A stall longer than this is a fault: a window that stops for it is seen to stop.
  static constexpr std::chrono::milliseconds limit{50};
  // How many of the longest stalls are kept, to name more than one culprit.
  static constexpr std::size_t kept = 5;

  // Of a stall's blocked time, the part seen in calls to the disk (reads, writes, syncs,
  // opens, stats, renames, folder reads) is the window's own waiting, whatever the machine
  // does: past this it is a fault on any machine.
  static constexpr std::chrono::milliseconds diskLimit{16};

  // How a stall past the limit is taken: it fails (the default); with
  // PLIMSA_LOOP_STALLS=shared, on a machine shared with other work (a test run beside
  // sanitizer builds on two cores, where a window's first paint takes two to three times its
  // quiet processor time), it is said, and only a stall with more than `diskLimit` in calls to the
  // disk fails; with PLIMSA_LOOP_STALLS=warn, for looking into one on a machine of one's own,
  // it is only said.
  enum class Verdict { fail, shared, warn };
  // The verdict the environment's PLIMSA_LOOP_STALLS asks for (`mode`, none when unset).
  static Verdict verdictFor(const char* mode);
  static Verdict verdict();

  // A thread's time so far: on a processor, and waiting for one (in its run queue).
  struct ThreadTimes {
    std::chrono::nanoseconds onProcessor{0};
    std::chrono::nanoseconds waitingForProcessor{0};
  };
  // Where the watchdog reads the time and a thread's times, and looks at what a thread is
  // blocked in; tests make them up.
  struct Timing {
    std::function<std::chrono::steady_clock::time_point()> now;
    // The times of the thread `tid` of this process so far; none where the kernel does not
    // count them.
    std::function<std::optional<ThreadTimes>(long tid)> threadTimes;
    // What the thread `tid` is blocked in now, in a few words; empty when it runs or waits
    // for a processor, or cannot be told. May be left unset.
    std::function<std::string(long tid)> blockedIn;
    static Timing system();
  };

  // Made on the loop's thread, whose run-queue wait it reads, and the watchdog of that
  // thread while it lives (see Unwatched). `running`: the loop runs from now on; false for a
  // loop that will say entered() first.
  explicit LoopWatchdog(asio::any_io_executor loop, bool running = true, Timing timing = Timing::system());
  ~LoopWatchdog();
  LoopWatchdog(const LoopWatchdog&) = delete;
  LoopWatchdog& operator=(const LoopWatchdog&) = delete;

  // The loop starts or stops running; called on its thread.
  void entered();
  void left();

  // A stretch of the loop's thread that is the test harness's own work, not the program's
  // (drawing a finished view into a picture): the watchdog of this thread, if any, does not
  // count it. Never around the program's work. Named for the report.
  class Unwatched {
   public:
    explicit Unwatched(std::string what);
    ~Unwatched();
    Unwatched(const Unwatched&) = delete;
    Unwatched& operator=(const Unwatched&) = delete;

   private:
    LoopWatchdog* watchdog_;
    std::string what_;
    std::chrono::steady_clock::time_point began_;
  };

  // Notes where the loop's owner stands, for the stalls that follow; any thread.
  void note(std::string where);

  Stall worst() const;
  // The longest stalls seen, longest first, at most `kept`.
  std::vector<Stall> longest() const;
  // The stall with the most time of its own (see own()), and whether that is within the limit.
  Stall worstOwn() const;
  bool withinLimit() const { return own(worstOwn()) <= limit; }
  // The stall with the most time in calls to the disk, and whether that is within
  // `diskLimit`.
  Stall worstOnDisk() const;
  bool withinDiskLimit() const { return worstOnDisk().inDiskCalls <= diskLimit; }
  // Whether a look's answer (Timing::blockedIn) is a call to the disk. A call on a pipe or
  // a socket is not, nor a stat of the system's zone file, which the C library makes for
  // every local time Qt works out.
  static bool isDiskCall(const std::string& blockedIn);
  // "The main loop stalled for at most 12 ms (and 3 ms more waiting for a processor)", and
  // " after: <note>" when a note was made.
  static std::string line(const Stall& stall);
  // How a stall's time went: "Of it 12 ms on a processor and 40 ms blocked, mostly in a page
  // fault." (without "mostly…" when the thread was never seen blocked), and "; 9 ms of it in
  // calls to the disk" and "; 38 ms of it in page faults" before the full stop when it was
  // seen in some; empty for no stall.
  static std::string split(const Stall& stall);
  // The worst stall's line and its split, then, when it is past the limit, the next longest
  // ("Next: 31 ms after: <note>; 22 ms after: <note>."), the stall with the most time of its
  // own when that is past the limit and another ("Outside page faults: 52 ms of a 54 ms
  // stall after: <note>."), the stall with the most time in calls to the disk when that is
  // past `diskLimit` and another ("On the disk: 20 ms of a 31 ms stall after: <note>, mostly
  // in fsync."), and what was not watched ("Not watched: 1712 ms of <what>, 96 times.").
  std::string report() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread probe_;
};

}  // namespace plimsa::ui
