// The self-check's line on the event loop: a stall past the limit fails the run unless only a
// warning was asked for, or a shared machine, where a stall with more than 16 ms in calls to
// the disk still fails. The stalls are made up (WatchedLoop), so the lines are exact.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/model/WatchedLoop.h"
#include "ui/selfcheck/Printed.h"
#include "ui/selfcheck/SelfCheck.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

// Both tests make one stall in a WatchedLoop, hand its watchdog to reportLoopStalls with a
// verdict, and compare the single printed line and the report's counts. The first varies the
// length of a stall spent wholly on the processor under the verdicts fail and warn. The second
// adds the verdict shared and a stall spent partly in fsync. Time moves only as the cases say, so
// the figures in the expected lines can be written out in full.
TEST(LoopStallsCheckTest, AStallPastTheLimitFailsByDefaultAndIsAWarningOnlyWhenAskedFor) {
  struct Case {
    const char* what;
    std::chrono::milliseconds work;
    LoopWatchdog::Verdict verdict;
    std::string line;
    // A warning counts as neither: the case of 80 ms with warn expects 0 passes and 0 failures.
    std::int64_t passes;
    std::int64_t failures;
  };
  const std::string check = "The event loop never stalls for more than 50 ms";
  const std::string stalled80 =
      "The main loop stalled for at most 80 ms (and 0 ms more waiting for a processor), after: PASS  before Of it 80 "
      "ms on a processor and 0 ms blocked.";
  const std::string stalled30 =
      "The main loop stalled for at most 30 ms (and 0 ms more waiting for a processor), after: PASS  before Of it 30 "
      "ms on a processor and 0 ms blocked.";
  for (const Case& c : {
           Case{"80 ms, by default", 80ms, LoopWatchdog::Verdict::fail, "FAIL  " + check + "  [" + stalled80 + "]", 0, 1},
           Case{"80 ms, warned", 80ms, LoopWatchdog::Verdict::warn, "WARN  " + check + "  [" + stalled80 + "]", 0, 0},
           Case{"30 ms, by default", 30ms, LoopWatchdog::Verdict::fail, "PASS  " + check + "  [" + stalled30 + "]", 1, 0},
           Case{"30 ms, warned", 30ms, LoopWatchdog::Verdict::warn, "PASS  " + check + "  [" + stalled30 + "]", 1, 0},
       }) {
    SCOPED_TRACE(c.what);
    WatchedLoop loop;
    // The noted line comes back in the detail behind "after:", which tells the reader what the
    // loop had last reported before it stalled.
    loop.note("PASS  before");
    loop.run([&] { loop.timing.pass(c.work); });
    Printed out;
    CheckReport report(out.stream());
    SelfCheck::reportLoopStalls(report, loop.watchdog, c.verdict);
    EXPECT_EQ(out.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(report.passes(), c.passes);
    EXPECT_EQ(report.failures(), c.failures);
  }
}

TEST(LoopStallsCheckTest, OnASharedMachineAStallPastTheLimitIsAWarningAndOneOnTheDiskFails) {
  struct Case {
    const char* what;
    LoopWatchdog::Verdict verdict;
    // A stall of 80 ms on a processor; or 30 ms, 20 of them seen in fsync.
    bool disk;
    const char* verdictWord;
  };
  const std::string check = "The event loop never stalls for more than 50 ms";
  const std::string onProcessor =
      "The main loop stalled for at most 80 ms (and 0 ms more waiting for a processor), after: PASS  before Of it 80 "
      "ms on a processor and 0 ms blocked.";
  // Of the 30 ms, 20 are blocked, which leaves 10 on the processor. The function's name in the
  // text is the one the loop's callback below returns.
  const std::string onDisk =
      "The main loop stalled for at most 30 ms (and 0 ms more waiting for a processor), after: PASS  before Of it 10 "
      "ms on a processor and 20 ms blocked, mostly in fsync; 20 ms of it in calls to the disk.";
  // The disk stall lasts 30 ms, less than the 50 ms in the sentence, yet it fails under shared and
  // fail, because its 20 ms in disk calls exceed the 16 ms allowed there. Only warn turns it into
  // a warning.
  for (const Case& c : {
           Case{"80 ms on a processor, shared", LoopWatchdog::Verdict::shared, false, "WARN  "},
           Case{"20 ms on the disk, shared", LoopWatchdog::Verdict::shared, true, "FAIL  "},
           Case{"20 ms on the disk, by default", LoopWatchdog::Verdict::fail, true, "FAIL  "},
           Case{"20 ms on the disk, warned", LoopWatchdog::Verdict::warn, true, "WARN  "},
       }) {
    SCOPED_TRACE(c.what);
    WatchedLoop loop([] { return std::string("fsync"); });
    loop.note("PASS  before");
    if (c.disk) {
      loop.runBlocked(30ms, 20ms, 20);
    } else {
      loop.run([&] { loop.timing.pass(80ms); });
    }
    // Declared before the report, so the stream is closed only after the report that writes to it
    // is gone.
    Printed out;
    CheckReport report(out.stream());
    SelfCheck::reportLoopStalls(report, loop.watchdog, c.verdict);
    EXPECT_EQ(out.lines(), std::vector<std::string>{c.verdictWord + check + "  [" + (c.disk ? onDisk : onProcessor) + "]"});
    // The word is made a std::string so that its characters are compared, not two pointers; the
    // two spaces belong to it.
    EXPECT_EQ(report.failures(), std::string(c.verdictWord) == "FAIL  " ? 1 : 0);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
