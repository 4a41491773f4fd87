// The window board on its own: its members called directly, time moved with a manual clock.
#include "core/refresh/library/WindowBoard.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

using BoardJob = WindowBoard::Job;
using BoardTake = WindowBoard::Take;
using BoardOutcome = WindowBoard::FailureOutcome;
using std::chrono::milliseconds;
using std::chrono::seconds;

// For tests where only the number of failures matters. Those that look at the error's kind make
// their own.
std::exception_ptr lost() { return std::make_exception_ptr(DoorError::closed()); }

// Builds an answer of equal filler lines. Their number need not match the window's: tests answer
// 1,000 numbers with 10 lines and tell two answers apart by that count.
FetchedWindow answer(std::int64_t lines, std::int64_t bytesPerLine = 100) {
  FetchedWindow f;
  LineBatch batch;
  const std::string line(static_cast<std::size_t>(bytesPerLine), 'x');
  for (std::int64_t i = 0; i < lines; ++i) batch.appendLine(asBytes(line));
  // An answer without lines carries no batch at all, not an empty one.
  if (lines > 0) f.batches.push_back(std::move(batch));
  f.bytes = lines * bytesPerLine;
  f.code = 224;
  f.took = 0.01;
  return f;
}

// The tests play both sides of the board: the workers through nextJob, fetched and failed, the
// store through take. The io_context is never run, so each result comes straight from a call, and
// time passes only through advance.
class WindowBoardTest : public testing::Test {
 protected:
  // Defaults that each test overrides by name. The three delays, in seconds, follow the first
  // three failures of a window, and holeAfter makes the fourth send it to the last round.
  struct Shape {
    std::vector<RefreshSpan> spans;
    std::int64_t windowSize = 2000;  // the sizer's size (no rate: its least)
    int workers = 4;
    int start = 12;
    std::vector<double> delays{2, 8, 30};
    int holeAfter = 4;
    bool hedge = false;
    int lookahead = 2;
    std::int64_t buffer = 33554432;
  };

  // Replaces the board of an earlier call, so one test can try several shapes. The clock is kept
  // and runs on from where it stood.
  void make(const Shape& shape) {
    WindowBoard::Settings s;
    s.spans = shape.spans;
    s.sizer = WindowSizer(shape.windowSize, 8, std::nullopt);
    // Set directly as well, so that cutting starts from exactly the size the shape names, small
    // ones such as 4 included.
    s.sizer.size = shape.windowSize;
    RefreshConfig config;
    config.headerStartConnections = shape.start;
    config.headerHoleAfter = shape.holeAfter;
    config.headerHedge = shape.hedge;
    s.rules = SchedulerRules::from(config, shape.workers);
    s.retryDelays = shape.delays;
    s.workers = shape.workers;
    s.lookahead = shape.lookahead;
    s.bufferBytes = shape.buffer;
    s.clock = clock;
    board = std::make_unique<WindowBoard>(context.get_executor(), std::move(s));
  }

  // Takes the next window, which then counts as in flight. A job of another kind fails the test
  // but is still returned, and the test goes on.
  BoardJob ask() {
    BoardJob job = board->nextJob();
    EXPECT_EQ(job.kind, BoardJob::Kind::ask);
    return job;
  }
  void advance(double s) { clock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s))); }

  // Declared before the board, so it is destroyed after the board that holds its executor.
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<WindowBoard> board;
};

// With windows of 2,000 the upper span gives one short window, 1-3000 gives 1001-3000 and the rest
// 1-1000, and 7000-6999 gives none. Cutting starts at the highest span whatever the order given.
TEST_F(WindowBoardTest, SpansAreCutNewestFirstAndEmptyOnesYieldNothing) {
  make({.spans = {{1, 3000, true}, {5001, 6000, false}, {7000, 6999, true}}});
  std::vector<RefreshSpan> handed;
  for (int i = 0; i < 3; ++i) handed.push_back(ask().span);
  EXPECT_EQ(handed, (std::vector<RefreshSpan>{{5001, 6000, false}, {1001, 3000, true}, {1, 1000, true}}));
  EXPECT_EQ(board->nextJob().kind, BoardJob::Kind::wait);
}

// Each span is rounded up by itself: 10,000 numbers at 4,000 make 3 windows and a single number
// makes 1, so 4. A size of 0 counts as 1. The full number line has 2^64 numbers, two windows of
// kMax and a rest of 2, hence 3. A sum too large for the type stays at kMax.
TEST(WindowsToCut, CountsEachSpansWindowsWithoutCuttingThem) {
  constexpr std::int64_t kMax = INT64_MAX;
  const struct {
    std::vector<RefreshSpan> spans;
    std::int64_t size, expected;
  } cases[] = {
      {{{1, 10000, true}, {20001, 20001, true}}, 4000, 4},
      {{{1, 5, false}, {11, 20, true}, {7, 6, true}}, 4, 5},
      {{{3, 3, true}}, 0, 1},
      {{}, 10, 0},
      {{{1, kMax, true}}, 50000, kMax / 50000 + 1},
      {{{INT64_MIN, kMax, true}}, kMax, 3},
      {{{INT64_MIN, kMax, true}, {INT64_MIN, kMax, true}}, 1, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowBoard::windowsToCut(c.spans, c.size), c.expected) << c.size;
}

TEST_F(WindowBoardTest, AHugeHostileSpanIsCutFromItsTopWithoutWrapping) {
  constexpr std::int64_t kMax = INT64_MAX;
  make({.spans = {{1, kMax, true}}, .windowSize = 50000});
  EXPECT_EQ(ask().span, (RefreshSpan{kMax - 49999, kMax, true}));
  EXPECT_EQ(ask().span, (RefreshSpan{kMax - 99999, kMax - 50000, true}));

  // At the bottom of the number line every number is asked once, none below the span.
  make({.spans = {{INT64_MIN, INT64_MIN + 5, true}}, .windowSize = 4, .workers = 1, .lookahead = 8});
  std::vector<RefreshSpan> handed;
  // The lookahead of 8 lets the single worker take every window of these six numbers without
  // answering one, so the loop ends when nothing is left to cut.
  for (BoardJob job = board->nextJob(); job.kind == BoardJob::Kind::ask; job = board->nextJob()) {
    handed.push_back(job.span);
  }
  // Each window has to end right below the one before it, which rules out both gaps and overlaps.
  std::int64_t next = INT64_MIN + 5;
  for (const auto& w : handed) {
    EXPECT_EQ(w.hi, next);
    EXPECT_LE(w.lo, w.hi);
    EXPECT_GE(w.lo, INT64_MIN);
    // Subtracting one from the lowest number would overflow, so next stays as it is there.
    next = w.lo == INT64_MIN ? next : w.lo - 1;
  }
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed.back().lo, INT64_MIN);
}

TEST_F(WindowBoardTest, TheTailShrinksOnlyLargeWindows) {
  const struct {
    std::int64_t size, expected;
  } cases[] = {{5000, 2000}, {1500, 1500}, {20000, 2000}};
  // 5,000 and 20,000 both come down to 2,000 for these 10,000 numbers and 12 workers, while 1,500
  // is smaller already and stays. The window still ends at the top of the span.
  for (const auto& c : cases) {
    make({.spans = {{1, 10000, true}}, .windowSize = c.size, .workers = 12});
    const BoardJob job = ask();
    EXPECT_EQ(job.span.hi - job.span.lo + 1, c.expected) << c.size;
    EXPECT_EQ(job.span.hi, 10000);
  }
}

TEST_F(WindowBoardTest, RetriesAfterTheDelaysThenALastRoundThenAHole) {
  make({.spans = {{1, 2000, true}}});
  const struct {
    BoardOutcome::Kind kind;
    int attempt;
    double after;
  } steps[] = {{BoardOutcome::Kind::retry, 1, 2}, {BoardOutcome::Kind::retry, 2, 8}, {BoardOutcome::Kind::retry, 3, 30},
               {BoardOutcome::Kind::lastRound, 0, 0}, {BoardOutcome::Kind::hole, 0, 0}};
  // Each pass is one more failure of the same window: three retries, then the last round, then a
  // hole. The last round has no delay, so the fifth ask comes without moving the clock.
  for (const auto& step : steps) {
    const BoardJob job = ask();
    EXPECT_EQ(job.span, (RefreshSpan{1, 2000, true}));
    const BoardOutcome outcome = board->failed(job.index, false, lost());
    EXPECT_EQ(outcome.kind, step.kind);
    if (step.kind == BoardOutcome::Kind::retry) {
      EXPECT_EQ(outcome, (BoardOutcome{BoardOutcome::Kind::retry, step.attempt, 4, step.after}));
      // Until the delay is over the worker is told to wait, with the time at which to ask again.
      // Moving the clock by exactly the delay is enough.
      const BoardJob waiting = board->nextJob();
      EXPECT_EQ(waiting.kind, BoardJob::Kind::wait);
      ASSERT_TRUE(waiting.wake.until);
      EXPECT_EQ(*waiting.wake.until, clock->now() + std::chrono::duration_cast<Clock::Duration>(
                                                         std::chrono::duration<double>(step.after)));
      advance(step.after);
    }
  }
  // A hole still comes out of take in its turn, as a window without an answer, so the store can go
  // past it and reach the end.
  const BoardTake hole = board->take();
  EXPECT_EQ(hole.kind, BoardTake::Kind::window);
  EXPECT_FALSE(hole.fetched);
  EXPECT_EQ(board->take().kind, BoardTake::Kind::done);
  EXPECT_EQ(board->stats().holes, 1);
}

TEST_F(WindowBoardTest, ASilentWindowIsAskedAgainAtOnce) {
  make({.spans = {{1, 1000, true}}});
  const BoardJob job = ask();
  // The second argument marks the failure as a silence. It counts as attempt 1 of 4 like any other
  // failure but skips the 2 second delay.
  EXPECT_EQ(board->failed(job.index, true, lost()), (BoardOutcome{BoardOutcome::Kind::retry, 1, 4, 0}));
  const BoardJob again = ask();
  EXPECT_EQ(again.index, job.index);
  EXPECT_TRUE(again.again);
  EXPECT_EQ(board->stats().silences, 1);
}

TEST_F(WindowBoardTest, FromTwoFailuresOnAWindowIsAskedUncompressed) {
  // Without delays the window can be asked again while the clock stands still.
  make({.spans = {{1, 1000, true}}, .delays = {}});
  for (bool plain : {false, false, true}) {
    const BoardJob job = ask();
    EXPECT_EQ(job.plain, plain);
    board->failed(job.index, false, lost());
  }
  EXPECT_EQ(board->stats().plainAsks, 1);
}

TEST_F(WindowBoardTest, LargeFailedWindowsAreSplitInHalves) {
  // One worker and twice the window size uncut: the first window has the sizer's size.
  const struct {
    std::int64_t size;
    std::vector<RefreshSpan> after;
  } cases[] = {{3999, {{4000, 7998, true}}},
               {4000, {{6001, 8000, true}, {4001, 6000, true}}},
               {4001, {{6002, 8002, true}, {4002, 6001, true}}}};
  for (const auto& c : cases) {
    // The first window is the upper half of the span, for 4,001 that is 4002-8002. It splits into
    // 6002-8002 with 2,001 numbers and 4002-6001 with 2,000. At 3,999 it stays whole.
    make({.spans = {{1, 2 * c.size, true}}, .windowSize = c.size, .workers = 1});
    const BoardJob job = ask();
    board->failed(job.index, true, lost());
    std::vector<RefreshSpan> windows;
    // windowCount covers only windows already cut, so the lower half of the span is not among
    // them.
    for (std::int64_t i = 0; i < board->windowCount(); ++i) windows.push_back(board->window(i));
    EXPECT_EQ(windows, c.after) << c.size;
    EXPECT_EQ(board->stats().splits, c.after.size() - 1);
  }
}

TEST_F(WindowBoardTest, ALateSecondCopyIsDropped) {
  for (bool lateFails : {false, true}) {
    make({.spans = {{1, 1000, true}}, .hedge = true});
    const BoardJob first = ask();
    advance(3);
    const BoardJob hedge = ask();  // nothing else to hand out, and it ran 3 s
    EXPECT_EQ(hedge.index, first.index);
    EXPECT_TRUE(hedge.again);
    // The first answer wins, whichever copy brings it. The later copy must change nothing, whether
    // it fails or delivers.
    EXPECT_TRUE(board->fetched(first.index, answer(10)));
    if (lateFails) {
      EXPECT_EQ(board->failed(hedge.index, false, lost()).kind, BoardOutcome::Kind::noChange);
    } else {
      EXPECT_FALSE(board->fetched(hedge.index, answer(7)));
    }
    const BoardTake take = board->take();
    ASSERT_TRUE(take.fetched);
    EXPECT_EQ(take.fetched->lines(), 10);
    const BoardStats stats = board->stats();
    EXPECT_EQ(stats.hedges, 1);
    EXPECT_EQ(stats.inFlight, 0);
    // Delivered counts the window's article numbers, not the 10 lines of the answer, and the
    // second copy adds nothing to it.
    EXPECT_EQ(stats.delivered, 1000);
    EXPECT_EQ(board->attempts(first.index), 0);
    EXPECT_EQ(board->take().kind, BoardTake::Kind::done);
  }
}

TEST_F(WindowBoardTest, AHedgeWaitsForItsTime) {
  make({.spans = {{1, 1000, true}}, .hedge = true});
  ask();
  const BoardJob wait = board->nextJob();
  EXPECT_EQ(wait.kind, BoardJob::Kind::wait);
  ASSERT_TRUE(wait.wake.until);
  // The wait ends when the window has been out for 3 seconds, the moment a second copy of it may
  // be asked.
  EXPECT_EQ(*wait.wake.until, clock->now() + seconds(3));
}

TEST_F(WindowBoardTest, NoLastRoundWhileARetryWaits) {
  make({.spans = {{1, 2000, true}}, .windowSize = 1000, .holeAfter = 2, .hedge = true});
  const BoardJob a = ask();
  const BoardJob b = ask();
  board->failed(a.index, false, lost());
  advance(2);
  const BoardJob again = ask();
  EXPECT_EQ(again.index, a.index);
  // With holeAfter at 2 the second failure already puts this window into the last round, while the
  // other has only its first failure and waits for its retry.
  EXPECT_EQ(board->failed(again.index, false, lost()).kind, BoardOutcome::Kind::lastRound);
  EXPECT_EQ(board->failed(b.index, false, lost()).kind, BoardOutcome::Kind::retry);  // waits 2 s
  advance(100);  // long enough for any hedge
  const BoardJob next = ask();
  EXPECT_EQ(next.index, b.index) << "the retry comes first";
  const BoardJob last = ask();
  EXPECT_EQ(last.index, a.index) << "then the last round";
  // Both asks were due to failures, so neither counts as a second copy, although 100 seconds had
  // passed.
  EXPECT_EQ(board->stats().hedges, 0);
}

TEST_F(WindowBoardTest, TheHeadWindowIsNeverHeldBack) {
  // Room for one window at a time: the head still goes out while others wait.
  make({.spans = {{1, 5000, true}}, .windowSize = 1000, .workers = 1, .lookahead = 1, .buffer = 1});
  const BoardJob head = ask();
  EXPECT_EQ(board->nextJob().kind, BoardJob::Kind::wait);
  // More numbers are left to cut, so blocked tells that the limits hold the worker back and not a
  // lack of work.
  EXPECT_TRUE(board->nextJob().blocked);
  // The head has to go out again even with no room left, since the windows after it are stored
  // behind it and would otherwise wait for nothing.
  board->failed(head.index, true, lost());
  const BoardJob again = ask();
  EXPECT_EQ(again.index, head.index);
}

TEST_F(WindowBoardTest, WindowsAreStoredInOrderAndPassedOverAfterTheGrace) {
  make({.spans = {{1, 3000, true}}, .windowSize = 1000});
  const BoardJob a = ask();
  const BoardJob b = ask();
  // The lower window is answered first. The store waits up to 5 seconds for the head before it
  // takes this one out of turn.
  EXPECT_TRUE(board->fetched(b.index, answer(5)));
  const BoardTake wait = board->take();
  EXPECT_EQ(wait.kind, BoardTake::Kind::wait);
  ASSERT_TRUE(wait.wake.until);
  EXPECT_EQ(*wait.wake.until, clock->now() + seconds(5));
  advance(5);
  const BoardTake passed = board->take();
  EXPECT_EQ(passed.index, b.index);
  EXPECT_EQ(board->stats().passedOver, 1);
  // A window that was passed over is still accepted when its answer comes, and it is taken next.
  EXPECT_TRUE(board->fetched(a.index, answer(3)));
  EXPECT_EQ(board->take().index, a.index);
  // Indexes start at 0, so with both windows taken the head stands at the third.
  EXPECT_EQ(board->head(), 2);
}

TEST_F(WindowBoardTest, TheLastWorkerEndingLeavesAFailure) {
  make({.spans = {{1, 3000, true}}, .workers = 2});
  // A worker that ends without an error does not hide the error of another: take throws the
  // refusal. If no worker left an error, the board reports closed.
  board->workerEnded(1, nullptr);
  board->workerEnded(0, std::make_exception_ptr(DoorError::refused(502, "no")));
  try {
    board->take();
    FAIL() << "take went on";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::refused);
  }
  make({.spans = {{1, 3000, true}}, .workers = 2});
  board->workerEnded(0, nullptr);
  board->workerEnded(1, nullptr);
  try {
    board->take();
    FAIL() << "take went on";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::closed);
  }
}

TEST_F(WindowBoardTest, WorkersBelowTheTargetAllGoneFailTheBoard) {
  // Target 2 of 6 workers: workers 2 to 5 only stand aside, so once 0 and 1 are gone for
  // errors nobody would ever fetch again.
  make({.spans = {{1, 30000, true}}, .workers = 6, .start = 2});
  EXPECT_TRUE(board->standsAside(3).aside);
  EXPECT_FALSE(board->standsAside(1).aside);
  board->workerEnded(0, std::make_exception_ptr(DoorError::refused(502, "too many")));
  // Worker 1 is still within the target and can go on fetching, so one loss is no failure yet.
  EXPECT_FALSE(board->failure());
  board->workerEnded(1, std::make_exception_ptr(DoorError::refused(502, "too many")));
  ASSERT_TRUE(board->failure());
  // Workers standing aside are told that all is done, so they end as well instead of waiting.
  EXPECT_EQ(board->nextJob().kind, BoardJob::Kind::done);
  EXPECT_THROW(board->take(), DoorError);
}

TEST_F(WindowBoardTest, NeighboursAndTheOpenEndBelow) {
  make({.spans = {{1, 3000, true}, {5001, 6000, false}}, .windowSize = 1000});
  const BoardJob top = ask();     // 5001-6000, not recorded
  const BoardJob second = ask();  // 2001-3000
  // The three values are the recorded window right above, the one right below, and whether numbers
  // below are still to be cut. Nothing counts as above here, because 5001-6000 is not recorded and
  // does not touch 3000.
  EXPECT_EQ(board->neighbours(second.index), (WindowBoard::Neighbours{std::nullopt, std::nullopt, true}));
  const BoardJob third = ask();   // 1001-2000
  // Cutting 1001-2000 changes the answer for the window above it: the open end is replaced by that
  // window's index.
  EXPECT_EQ(board->neighbours(second.index), (WindowBoard::Neighbours{std::nullopt, third.index, false}));
  EXPECT_EQ(board->neighbours(third.index), (WindowBoard::Neighbours{second.index, std::nullopt, true}));
  std::map<std::int64_t, bool> taken{{second.index, true}};
  // An index of -1 stands for the open end below, which has no window to name yet and so is not
  // taken.
  EXPECT_EQ(board->recordedNeighbours(third.index, taken),
            (std::vector<std::pair<std::int64_t, bool>>{{second.index, true}, {-1, false}}));
  // Nothing recorded around the top window, but more windows will come below it.
  EXPECT_EQ(board->recordedNeighbours(top.index, taken), (std::vector<std::pair<std::int64_t, bool>>{{-1, false}}));
}

TEST_F(WindowBoardTest, NothingButHolesReportsTheLastError) {
  make({.spans = {{1, 1000, true}}, .holeAfter = 1});
  // With holeAfter at 1 the first failure leads to the last round and the second makes the hole.
  // Of the two errors the later one is kept.
  board->failed(ask().index, false, std::make_exception_ptr(DoorError::timeout("reading")));
  board->failed(ask().index, false, std::make_exception_ptr(DoorError::protocolError("answer")));
  ASSERT_TRUE(board->nothingFetchedError());
  try {
    std::rethrow_exception(board->nothingFetchedError());
  } catch (const DoorError& e) {
    EXPECT_EQ(e.kind(), DoorError::Kind::protocolError);
  }
}

TEST_F(WindowBoardTest, AWaitingWorkerIsWokenByAChange) {
  make({.spans = {{1, 1000, true}}});
  const BoardJob job = ask();
  const BoardJob wait = board->nextJob();
  // A wait also carries a signal that settles as soon as the board changes, so a worker need not
  // sleep until a set time.
  EXPECT_FALSE(wait.wake.change.settled());
  board->fetched(job.index, answer(1));
  EXPECT_TRUE(wait.wake.change.settled());
}

TEST_F(WindowBoardTest, TheTargetRisesWithDeliveries) {
  make({.spans = {{1, 1000000, true}}, .windowSize = 1000, .workers = 20, .start = 4});
  EXPECT_EQ(board->stats().target, 4);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      const BoardJob job = ask();
      board->fetched(job.index, answer(1));
      // Taking each window at once keeps the head moving, so windows waiting for the store don't
      // hold back the next ask.
      board->take();
    }
    advance(30);
    board->tick();
  }
  // Three ticks 30 seconds apart must raise the target from 4, with 20 workers leaving room for
  // it. How far it rises is left open.
  EXPECT_GT(board->stats().target, 4);
}

}  // namespace
}  // namespace plimsa
