// The main loop's watchdog over a made-up clock and a made-up wait for a processor (see
// WatchedLoop): what it counts is exact whatever the machine does meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ui/model/WatchedLoop.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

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
    nanoseconds held;
    nanoseconds waitingForProcessor;
    bool within;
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
       }) {
    SCOPED_TRACE(c.what);
    WatchedLoop loop;
    loop.watchdog.note("PASS  the check before");
    loop.run([&] {
      loop.timing.pass(c.before, c.waiting);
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
    EXPECT_EQ(stalls[0].after, "PASS  the check before");
    EXPECT_EQ(loop.watchdog.withinLimit(), c.within);
  }
}

TEST(LoopWatchdogTest, TheReportNamesTheWorstStallTheNextOnesWhenItIsPastTheLimitAndWhatWasNotWatched) {
  WatchedLoop loop;
  EXPECT_EQ(loop.watchdog.report(), "The main loop stalled for at most 0 ms (and 0 ms more waiting for a processor).");
  loop.watchdog.note("PASS  first");
  loop.run([&] { loop.timing.pass(30ms); });
  EXPECT_EQ(loop.watchdog.report(),
            "The main loop stalled for at most 30 ms (and 0 ms more waiting for a processor), after: PASS  first");

  loop.watchdog.note("PASS  second");
  loop.run([&] { loop.timing.pass(90ms, 5ms); });
  loop.run([&] {
    loop.timing.pass(20ms);
    const LoopWatchdog::Unwatched picture("the test's pictures");
    loop.timing.pass(300ms);
  });
  loop.run([&] {
    const LoopWatchdog::Unwatched picture("the test's pictures");
    loop.timing.pass(200ms);
  });
  EXPECT_EQ(loop.watchdog.longest().size(), 3u) << "a ping that waited only across a picture is no stall";
  EXPECT_EQ(loop.watchdog.report(),
            "The main loop stalled for at most 85 ms (and 5 ms more waiting for a processor), after: PASS  second "
            "Next: 30 ms after: PASS  first; 20 ms after: PASS  second. Not watched: 500 ms of the test's pictures, 2 "
            "times.");
}

TEST(LoopWatchdogTest, AnUnwatchedScopeOnAThreadWithoutAWatchdogDoesNothing) {
  WatchedLoop loop;
  std::thread other([] { const LoopWatchdog::Unwatched picture("elsewhere"); });
  other.join();
  EXPECT_EQ(loop.watchdog.report(), "The main loop stalled for at most 0 ms (and 0 ms more waiting for a processor).");
}

TEST(LoopWatchdogVerdictTest, AStallPastTheLimitFailsUnlessOnlyAWarningIsAskedFor) {
  struct Case {
    const char* mode;
    LoopWatchdog::Verdict verdict;
  };
  for (const Case& c : {Case{nullptr, LoopWatchdog::Verdict::fail}, Case{"", LoopWatchdog::Verdict::fail},
                        Case{"strict", LoopWatchdog::Verdict::fail}, Case{"warn", LoopWatchdog::Verdict::warn},
                        Case{"WARN", LoopWatchdog::Verdict::fail}, Case{"warn ", LoopWatchdog::Verdict::fail}}) {
    SCOPED_TRACE(c.mode ? c.mode : "unset");
    EXPECT_EQ(LoopWatchdog::verdictFor(c.mode), c.verdict);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
