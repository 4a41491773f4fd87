// The main loop's watchdog over a made-up clock and a made-up wait for a processor (see
// WatchedLoop): what it counts is exact whatever the machine does meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/ScratchFolder.h"
#include "ui/model/WatchedLoop.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Runs tasks on a loop whose clock moves only when a test says so, then compares the stalls the
// watchdog recorded with exact figures. A test first calls note() with the text that later stalls
// carry as "after", then run() or runBlocked() for one task, and then reads the longest stalls,
// the limits or the report. Stalls add up within one WatchedLoop, so later expectations in a test
// also count its earlier tasks. Two tests leave the made-up clock aside: one reads what real
// threads are blocked in, the other maps a mode to a verdict.
TEST(LoopWatchdogTest, AStallIsTheLoopsTimeNetOfItsWaitForAProcessorAndOfWhatIsNotWatched) {
  struct Case {
    const char* what;
    nanoseconds before;
    // Inside an Unwatched scope, and the wait for a processor there.
    nanoseconds unwatched;
    nanoseconds unwatchedWaiting;
    nanoseconds after;
    // The wait for a processor outside the scope.
    nanoseconds waiting;
    // What counts as the stall: before + after - waiting. With 80 ms of which 60 were spent
    // waiting, 20 are held; with 30 ms on each side of a picture, 60 are.
    nanoseconds held;
    nanoseconds waitingForProcessor;
    // Judged by held, not by the length of the task, and 50 ms itself is still within the limit.
    bool within;
    // Of the time outside the scope, off a processor and not waiting for one.
    nanoseconds blocked = 0ns;
    // Equal to held unless something was blocked. It takes its default from held, so it must be
    // declared after it. In the last case 80 - 10 waiting - 50 blocked leaves 20.
    nanoseconds onProcessor = held;
  };
  for (const Case& c : {
           Case{"a task of 80 ms", 80ms, 0ns, 0ns, 0ns, 0ns, 80ms, 0ms, false},
           Case{"80 ms, 60 of them waiting for a processor", 80ms, 0ns, 0ns, 0ns, 60ms, 20ms, 60ms, true},
           Case{"80 ms, 10 of them waiting for a processor", 80ms, 0ns, 0ns, 0ns, 10ms, 70ms, 10ms, false},
           Case{"exactly the limit", 50ms, 0ns, 0ns, 0ns, 0ns, 50ms, 0ms, true},
           Case{"a picture of 100 ms between 20 ms of work on each side", 20ms, 100ms, 0ns, 20ms, 0ns, 40ms, 0ms, true},
           Case{"a picture of 100 ms between 30 ms of work on each side", 30ms, 100ms, 0ns, 30ms, 0ns, 60ms, 0ms, false},
           Case{"the wait for a processor during the picture is not taken off the work", 30ms, 100ms, 90ms, 30ms, 0ns,
                60ms, 0ms, false},
           Case{"80 ms, 50 of them blocked and 10 waiting for a processor", 80ms, 0ns, 0ns, 0ns, 10ms, 70ms, 10ms, false,
                50ms, 20ms},
       }) {
    SCOPED_TRACE(c.what);
    // A new loop for each case, so that longest() holds that case's stall alone.
    WatchedLoop loop;
    loop.note("PASS  the check before");
    loop.run([&] {
      // The second and third figures are parts of the first, not additions to it: the clock moves
      // by c.before in all.
      loop.timing.pass(c.before, c.waiting, c.blocked);
      // The braces end the Unwatched scope before c.after passes, so that time is watched again.
      if (c.unwatched > 0ns) {
        const LoopWatchdog::Unwatched picture("the test's picture");
        loop.timing.pass(c.unwatched, c.unwatchedWaiting);
      }
      loop.timing.pass(c.after);
    });
    const auto stalls = loop.watchdog.longest();
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_EQ(stalls[0].held, c.held);
    EXPECT_EQ(stalls[0].waitingForProcessor, c.waitingForProcessor);
    EXPECT_EQ(stalls[0].onProcessor, c.onProcessor);
    EXPECT_EQ(stalls[0].after, "PASS  the check before");
    EXPECT_EQ(loop.watchdog.withinLimit(), c.within);
  }
}

TEST(LoopWatchdogTest, TheReportNamesTheWorstStallTheNextOnesWhenItIsPastTheLimitAndWhatWasNotWatched) {
  WatchedLoop loop;
  // With no stall recorded the report still gives its first sentence, with zeros and no "after"
  // part.
  EXPECT_EQ(loop.watchdog.report(), "The main loop stalled for at most 0 ms (and 0 ms more waiting for a processor).");
  loop.note("PASS  first");
  loop.run([&] { loop.timing.pass(30ms); });
  EXPECT_EQ(loop.watchdog.report(),
            "The main loop stalled for at most 30 ms (and 0 ms more waiting for a processor), after: PASS  first Of it "
            "30 ms on a processor and 0 ms blocked.");

  loop.note("PASS  second");
  // 90 ms less 5 of waiting are 85 held; 60 of those were blocked, which leaves 25 on a processor.
  loop.run([&] { loop.timing.pass(90ms, 5ms, 60ms); });
  // Only the 20 ms outside the scope become a stall. No new note was made, so it is reported after
  // "PASS  second" as well.
  loop.run([&] {
    loop.timing.pass(20ms);
    const LoopWatchdog::Unwatched picture("the test's pictures");
    loop.timing.pass(300ms);
  });
  // Nothing outside the scope here, so no stall is added. The 200 ms still join the 300 above
  // under the same name, giving "500 ms" and "2 times".
  loop.run([&] {
    const LoopWatchdog::Unwatched picture("the test's pictures");
    loop.timing.pass(200ms);
  });
  EXPECT_EQ(loop.watchdog.longest().size(), 3u) << "a ping that waited only across a picture is no stall";
  EXPECT_EQ(loop.watchdog.report(),
            "The main loop stalled for at most 85 ms (and 5 ms more waiting for a processor), after: PASS  second Of "
            "it 25 ms on a processor and 60 ms blocked. Next: 30 ms after: PASS  first; 20 ms after: PASS  second. Not "
            "watched: 500 ms of the test's pictures, 2 times.");
}

TEST(LoopWatchdogTest, AStallSaysWhatTheLoopWasSeenBlockedInAndHowMuchOfItInCallsToTheDisk) {
  // Each task blocks, for real, until the watchdog has looked at the loop while its ping
  // waited; every look is a millisecond or more after the last.
  WatchedLoop loop([] { return std::string("a lock"); });
  loop.note("PASS  work");
  // Never blocked, and longer than the stalls to come, so it stays first in longest() and in the
  // report.
  loop.run([&] { loop.timing.pass(80ms); });
  loop.note("PASS  a lock");
  // A task of 40 ms, 30 of them blocked, which goes on only after at least one look.
  loop.runBlocked(40ms, 30ms, 1);
  // longest() puts the longest stall first: index 0 is the 80 ms task, index 1 this one of 40.
  EXPECT_EQ(loop.watchdog.longest()[1].blockedIn, "a lock");
  EXPECT_EQ(loop.watchdog.worstOnDisk().inDiskCalls, 0ns) << "a lock is no call to the disk";
  EXPECT_TRUE(loop.watchdog.withinDiskLimit());

  // From here on each look finds fsync; the stalls already recorded keep what was seen during
  // them.
  loop.answer([] { return std::string("fsync"); });
  loop.note("PASS  disk");
  // Twenty looks or more, 20 ms blocked: 20 ms seen on the disk.
  loop.runBlocked(30ms, 20ms, 20);
  // Chosen by time in disk calls, not by length: this stall of 30 ms is the shortest of the three.
  const auto disk = loop.watchdog.worstOnDisk();
  EXPECT_EQ(disk.held, 30ms);
  EXPECT_EQ(disk.inDiskCalls, 20ms);
  // The disk has a limit of its own, lower than the general one: 20 ms is already past it, while a
  // stall of 50 ms in all is allowed.
  EXPECT_FALSE(loop.watchdog.withinDiskLimit());
  EXPECT_EQ(LoopWatchdog::split(disk),
            "Of it 10 ms on a processor and 20 ms blocked, mostly in fsync; 20 ms of it in calls to the disk.");
  EXPECT_EQ(loop.watchdog.report(),
            "The main loop stalled for at most 80 ms (and 0 ms more waiting for a processor), after: PASS  work Of it "
            "80 ms on a processor and 0 ms blocked. Next: 40 ms after: PASS  a lock; 30 ms after: PASS  disk. On the "
            "disk: 20 ms of a 30 ms stall after: PASS  disk, mostly in fsync.");
  // The text alone decides, with or without the path after "of".
  for (const char* call : {"a read", "a write", "fsync", "fdatasync", "an open", "a stat", "a rename", "reading a folder",
                           "a stat of /home/a/Downloads", "an open of /etc/localtime", "a read of /etc/localtime"})
    EXPECT_TRUE(LoopWatchdog::isDiskCall(call)) << call;
  // What follows "of" can rule a call out: pipes, sockets and anonymous inodes are not on a disk.
  // A stat of /etc/localtime does not count although an open or a read of it does, and "a readout"
  // shows that a matching beginning is not enough.
  for (const char* other : {"a lock", "a page fault", "the loop's own wait", "a memory mapping", "a socket", "system call 9",
                            "a stat of /etc/localtime", "a readout", "a lock of /home/a/x", "a write of pipe:[4711]",
                            "a read of socket:[12]", "a read of anon_inode:[eventfd]"})
    EXPECT_FALSE(LoopWatchdog::isDiskCall(other)) << other;
}

TEST(LoopWatchdogTest, TimeSeenInPageFaultsIsSaidButTheLimitHoldsOnlyTheRest) {
  // Paging in code while the disk is busy is the machine's wait; a lock held as long is not.
  WatchedLoop loop([] { return std::string("a page fault"); });
  loop.note("PASS  paged in");
  // Seventy looks or more while 70 ms are blocked: all of them seen in page faults.
  loop.runBlocked(80ms, 70ms, 70);
  const auto paged = loop.watchdog.worst();
  EXPECT_EQ(paged.held, 80ms);
  EXPECT_EQ(paged.inPageFaults, 70ms);
  EXPECT_EQ(paged.inDiskCalls, 0ns);
  // own() is the held time less what was seen in page faults: 80 - 70 = 10. The limit is applied
  // to this figure, so a stall of 80 ms passes.
  EXPECT_EQ(LoopWatchdog::own(paged), 10ms);
  EXPECT_TRUE(loop.watchdog.withinLimit());
  EXPECT_EQ(LoopWatchdog::split(paged),
            "Of it 10 ms on a processor and 70 ms blocked, mostly in a page fault; 70 ms of it in page faults.");

  loop.answer([] { return std::string("a lock"); });
  loop.note("PASS  locked");
  loop.runBlocked(60ms, 40ms, 1);
  EXPECT_EQ(loop.watchdog.worst().held, 80ms);
  // The two rankings part here: by held time the paged stall leads with 80 to 60, by own time the
  // lock does with 60 to 10. The report therefore names both.
  EXPECT_EQ(loop.watchdog.worstOwn().held, 60ms);
  EXPECT_FALSE(loop.watchdog.withinLimit());
  EXPECT_EQ(loop.watchdog.report(),
            "The main loop stalled for at most 80 ms (and 0 ms more waiting for a processor), after: PASS  paged in Of "
            "it 10 ms on a processor and 70 ms blocked, mostly in a page fault; 70 ms of it in page faults. Next: 60 ms "
            "after: PASS  locked. Outside page faults: 60 ms of a 60 ms stall after: PASS  locked.");
}

TEST(LoopWatchdogTest, WhatAThreadIsBlockedInIsReadFromTheSystem) {
  // A thread blocked in a read of a pipe, then on a lock another thread holds, then in an
  // open of a named pipe no one writes to (named by its path); and a thread that runs.
  const auto blockedIn = LoopWatchdog::Timing::system().blockedIn;
  // Polls, because the thread needs a moment to reach its next blocking call. On a timeout it
  // returns the last reading instead of the wanted text, so the failed expectation shows what was
  // really seen.
  const auto seen = [&](long tid, const std::string& wanted) {
    std::string last;
    return plimsa::test::waitUntil([&] { return (last = blockedIn(tid)) == wanted; }, wanted.c_str()) ? wanted : last;
  };
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  char pipeName[64] = {};
  // readlink() writes no terminating zero; the zeroed buffer and the one byte held back supply it.
  ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), pipeName, sizeof pipeName - 1), 0);
  plimsa::test::ScratchFolder scratch;
  const std::string fifo = scratch.file("named pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::mutex held;
  std::atomic<long> tid{0};
  std::atomic<bool> stop{false};
  // Taken before the thread starts, so the thread is sure to block when it gets to the lock.
  std::unique_lock holding(held);
  std::thread blocked([&] {
    // The kernel's thread id, which is what blockedIn() takes; std::thread::id is a different
    // thing. It stays 0 until the thread runs, and the wait below relies on that.
    tid = static_cast<long>(::syscall(SYS_gettid));
    char byte = 0;
    EXPECT_EQ(::read(ends[0], &byte, 1), 1);
    { std::lock_guard hold(held); }
    const int opened = ::open(fifo.c_str(), O_RDONLY);
    EXPECT_GE(opened, 0);
    ::close(opened);
  });
  ASSERT_TRUE(plimsa::test::waitUntil([&] { return tid != 0; }, "the thread to start"));
  const std::string pipeRead = std::string("a read of ") + pipeName;
  EXPECT_EQ(seen(tid, pipeRead), pipeRead);
  // Each step frees the thread from one blocking call and lets it run into the next: the byte ends
  // the read, the unlock the lock, the writer the open. The order must match the thread's own, or
  // a wait here would never be met.
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  EXPECT_EQ(seen(tid, "a lock"), "a lock");
  holding.unlock();
  const std::string fifoOpen = "an open of " + fifo;
  EXPECT_EQ(seen(tid, fifoOpen), fifoOpen);
  // Opening a named pipe to write waits for a reader. The thread is already in its open, so both
  // calls return.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  blocked.join();
  ::close(writer);
  ::close(ends[0]);
  ::close(ends[1]);

  std::atomic<long> runner{0};
  std::thread running([&] {
    runner = static_cast<long>(::syscall(SYS_gettid));
    // Spins without a call that could block, so the thread has nothing to be found in. The flag is
    // atomic so that the change made outside is seen.
    while (!stop) {
    }
  });
  ASSERT_TRUE(plimsa::test::waitUntil([&] { return runner != 0; }, "the thread to start"));
  EXPECT_EQ(blockedIn(runner), "") << "a thread that runs is blocked in nothing";
  // Must come before join(), which would otherwise wait forever for the spinning thread.
  stop = true;
  running.join();
}

TEST(LoopWatchdogTest, AnUnwatchedScopeOnAThreadWithoutAWatchdogDoesNothing) {
  WatchedLoop loop;
  // The scope is given no loop: it works for the thread it is created on, and this one has no
  // watchdog. The report below therefore has no "Not watched" part.
  std::thread other([] { const LoopWatchdog::Unwatched picture("elsewhere"); });
  other.join();
  EXPECT_EQ(loop.watchdog.report(), "The main loop stalled for at most 0 ms (and 0 ms more waiting for a processor).");
}

TEST(LoopWatchdogVerdictTest, AStallPastTheLimitFailsUnlessASharedMachineOrOnlyAWarningIsAskedFor) {
  struct Case {
    const char* mode;
    LoopWatchdog::Verdict verdict;
  };
  // Only the exact words "warn" and "shared" soften the verdict. Null, empty, other capitals or a
  // trailing space all fall back to fail, so a mistyped mode never hides a stall.
  for (const Case& c : {Case{nullptr, LoopWatchdog::Verdict::fail}, Case{"", LoopWatchdog::Verdict::fail},
                        Case{"strict", LoopWatchdog::Verdict::fail}, Case{"warn", LoopWatchdog::Verdict::warn},
                        Case{"shared", LoopWatchdog::Verdict::shared},
                        Case{"WARN", LoopWatchdog::Verdict::fail}, Case{"warn ", LoopWatchdog::Verdict::fail}}) {
    SCOPED_TRACE(c.mode ? c.mode : "unset");
    EXPECT_EQ(LoopWatchdog::verdictFor(c.mode), c.verdict);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
