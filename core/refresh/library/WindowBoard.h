// WindowBoard: the article-number windows of one running header refresh into the library.
// It cuts the refresh's spans into windows, newest numbers first, hands them to the window
// workers one ask per connection, retries failed windows after a delay and splits large
// ones, gives a window that keeps failing a last round and then leaves a hole, asks a slow
// window a second time on another connection, bounds how much fetched but unstored data
// piles up, and hands fetched windows to the storing side in window order, passing over a
// head window that keeps everything waiting. It also steps the connection target from the
// rate of delivered numbers and keeps the counters the refresh's progress shows.
//
// The board is an actor: its members are called on its strand, through perform(), by the
// workers and the storing loop; code that owns a board alone (tests) calls them directly.
// Every change of its state wakes the parties that wait on it (ChangeSignal), and every
// answer that says "wait" carries the time at which the board changes by itself.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/base/concurrency/Actor.h"
#include "core/base/Clock.h"
#include "core/db/RefreshRecords.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/net/nntp/OverviewTally.h"
#include "core/refresh/FetchedWindow.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/refresh/tuning/FetchAIMD.h"
#include "core/refresh/library/SchedulerRules.h"
#include "core/refresh/tuning/SilenceDeadline.h"
#include "core/refresh/tuning/WindowSizer.h"

namespace plimsa {

struct IngestLine;

struct BoardStats {
  std::int64_t delivered = 0;   // numbers of fetched windows
  std::int64_t inFlight = 0;
  double sinceDelivery = 0;     // seconds since the last fetched window
  std::int64_t askedAgain = 0;
  std::int64_t silences = 0;
  std::int64_t hedges = 0;
  std::int64_t plainAsks = 0;
  std::int64_t holes = 0;
  std::int64_t passedOver = 0;
  std::int64_t splits = 0;
  // What the answers of windows not yet stored brought so far (their copy that brought most):
  // lines, and the numbers they reached.
  std::int64_t unstoredLines = 0;
  std::int64_t unstoredNumbers = 0;
  int target = 0;               // the connection target
  double deadline = 0;          // the current silence deadline, seconds
  friend bool operator==(const BoardStats&, const BoardStats&) = default;
};

class WindowBoard : public Actor {
 public:
  using TimePoint = Clock::TimePoint;

  // The most bytes of fetched windows that may wait for the storing side, whatever the
  // average window size.
  static constexpr std::int64_t kMostAllowance = 268435456;
  static constexpr std::size_t kTimesKept = 32;
  static constexpr std::int64_t kSmallestSplit = 4000;

  // One window's answer, as the reader brought it.

  enum class State { pending, fetching, fetched, hole, stored };

  // What a waiting party waits for: the board's next change, or `until`, when the board
  // changes by itself (a retry comes due, a hedge or a pass-over becomes possible).
  struct Wake {
    OneShot<void> change;
    std::optional<TimePoint> until;
  };

  struct Job {
    enum class Kind { ask, wait, done };
    Kind kind = Kind::done;
    std::int64_t index = -1;
    RefreshSpan span;
    bool plain = false;     // ask with uncompressed overview
    bool again = false;     // the numbers are asked again
    double deadline = 0;    // the silence deadline, seconds
    bool blocked = false;   // a wait because a window was held back
    Wake wake;
  };

  struct Take {
    enum class Kind { window, wait, done };
    Kind kind = Kind::done;
    std::int64_t index = -1;
    RefreshSpan span;
    std::optional<FetchedWindow> fetched;  // none for a hole
    Wake wake;
  };

  struct FailureOutcome {
    enum class Kind { retry, lastRound, hole, noChange };
    Kind kind = Kind::noChange;
    int attempt = 0;
    int of = 0;
    double after = 0;  // seconds to wait before the retry
    friend bool operator==(const FailureOutcome&, const FailureOutcome&) = default;
  };

  struct Outlook {
    enum class Kind { work, wait, done };
    Kind kind = Kind::done;
    Wake wake;
  };

  // Whether a worker stands aside (its number is at or above the connection target) while
  // work remains.
  struct Aside {
    bool aside = false;
    Wake wake;
  };

  struct Neighbours {
    std::optional<std::int64_t> above;  // the window that starts right above
    std::optional<std::int64_t> below;  // the window that ends right below
    bool moreBelow = false;             // no window below yet, but the span being cut reaches there
    friend bool operator==(const Neighbours&, const Neighbours&) = default;
  };

  struct Settings {
    std::vector<RefreshSpan> spans;
    WindowSizer sizer{1, 0.1, std::nullopt};
    SchedulerRules rules;
    std::vector<double> retryDelays;
    int workers = 1;
    int lookahead = 2;
    std::int64_t bufferBytes = 33554432;
    std::shared_ptr<Clock> clock;
  };

  WindowBoard(asio::any_io_executor executor, Settings settings);

  // Runs `body(*this)` on the board's strand and gives back its value or error.
  template <class F>
  auto perform(F body) -> Task<std::invoke_result_t<F&, WindowBoard&>> {
    using Result = std::invoke_result_t<F&, WindowBoard&>;
    co_return co_await run([this, body = std::move(body)]() mutable -> Task<Result> { co_return body(*this); });
  }

  // ---- Workers.
  Job nextJob();
  Outlook outlook();
  Aside standsAside(int worker);
  // False when the window was no longer being fetched (the other copy came first).
  bool fetched(std::int64_t index, FetchedWindow result);
  FailureOutcome failed(std::int64_t index, bool silent, std::exception_ptr error);
  // An ask given up without a verdict.
  void abandon(std::int64_t index);
  // The ask of a window handed out before its worker had a connection begins now: its time
  // in flight counts from here, not from the login.
  void begun(std::int64_t index);
  // A copy of a window's ask tells what its answer has brought so far through `tally`, which
  // counts until the window is stored; a copy that failed or was given up takes its tally out.
  void reading(std::int64_t index, std::shared_ptr<OverviewTally> tally);
  void notReading(std::int64_t index, const std::shared_ptr<OverviewTally>& tally);
  // A worker ends; gives the error back unchanged.
  std::exception_ptr workerEnded(int worker, std::exception_ptr error);
  // An error that ends the whole refresh; the first one stays.
  void fail(std::exception_ptr error);

  // ---- The storing side.
  // The next window in window order; throws the board's failure, or DoorError closed when
  // every worker has ended with windows left.
  Take take();
  void tick();
  BoardStats stats() const;
  Neighbours neighbours(std::int64_t index) const;
  // The recorded neighbours of a window, each with whether `taken` holds an entry for it (the
  // storing side has taken its answer), and (-1, false) when more windows will come below.
  std::vector<std::pair<std::int64_t, bool>> recordedNeighbours(std::int64_t index,
                                                               const std::map<std::int64_t, bool>& taken) const;
  // The error to report when the run got nothing but holes.
  std::exception_ptr nothingFetchedError() const;
  void stop();

  // ---- Read by the run.
  bool stopped() const noexcept { return stopped_; }
  std::exception_ptr failure() const noexcept { return failure_; }
  std::int64_t deliveredLines() const noexcept { return deliveredLines_; }
  std::int64_t deliveredNumbers() const noexcept { return deliveredNumbers_; }
  std::int64_t timedLines() const noexcept { return timedLines_; }
  double timedSeconds() const noexcept { return timedSeconds_; }
  std::int64_t timedWindows() const noexcept { return timedWindows_; }
  int target() const noexcept { return aimd_.target; }
  // How many windows of `size` numbers (at least 1) the spans make, counted without cutting
  // them (saturating at the largest Int64), so that a span of 2^62 numbers from a hostile GROUP
  // answer costs nothing; the shrunken last windows of a cut are not foreseen.
  static std::int64_t windowsToCut(std::span<const RefreshSpan> spans, std::int64_t size) noexcept;
  std::int64_t windowCount() const noexcept { return static_cast<std::int64_t>(windows_.size()); }
  const RefreshSpan& window(std::int64_t index) const { return windows_[static_cast<std::size_t>(index)].span; }
  State state(std::int64_t index) const { return windows_[static_cast<std::size_t>(index)].state; }
  int attempts(std::int64_t index) const { return windows_[static_cast<std::size_t>(index)].attempts; }
  std::int64_t head() const noexcept { return head_; }
  int live() const noexcept { return live_; }
  bool spansRemainUncut() const noexcept { return spanAt_ < spans_.size(); }
  const WindowSizer& sizer() const noexcept { return sizer_; }
  const SilenceDeadline& silence() const noexcept { return silence_; }

 private:
  struct Window {
    RefreshSpan span;
    State state = State::pending;
    std::optional<FetchedWindow> data;
    int attempts = 0;
    std::optional<TimePoint> notBefore;
    TimePoint since;
    int copies = 0;
    bool hedgedOnce = false;
    bool lastRound = false;
    std::vector<std::shared_ptr<OverviewTally>> tallies = {};
  };

  TimePoint now() const { return clock_->now(); }
  Window& at(std::int64_t index) { return windows_[static_cast<std::size_t>(index)]; }
  const Window& at(std::int64_t index) const { return windows_[static_cast<std::size_t>(index)]; }

  std::optional<std::int64_t> cutWindow();
  std::int64_t addWindow(std::int64_t lo, std::int64_t hi, bool record, int attempts, bool lastRound);
  std::int64_t averageWindowBytes() const;
  bool isHeldBack(std::int64_t index) const;
  Job heldBack();
  Job handOut(std::int64_t index);
  void split(std::int64_t index);
  std::optional<Take> deliver(std::int64_t index);
  bool workRemains() const noexcept { return spansRemainUncut() || head_ < windowCount(); }
  // The hedge candidate among the windows in flight, and when the next one becomes one.
  std::optional<std::int64_t> hedgePick(TimePoint now) const;
  std::optional<TimePoint> nextHedgeTime() const;
  // When the earliest waiting retry comes due.
  std::optional<TimePoint> nextRetryTime(TimePoint now) const;
  // A worker that could fetch is alive: one whose number is below the connection target.
  void failWhenNoWorkerCanFetch();
  Wake wake(std::optional<TimePoint> until = std::nullopt) { return {changes_.next(), until}; }
  void changed() { changes_.notify(); }

  const std::shared_ptr<Clock> clock_;
  const std::vector<RefreshSpan> spans_;
  std::int64_t uncut_ = 0;
  std::size_t spanAt_ = 0;
  std::optional<std::int64_t> cutHi_;
  std::vector<Window> windows_;
  std::unordered_map<std::int64_t, std::int64_t> byLo_;
  std::unordered_map<std::int64_t, std::int64_t> byHi_;
  WindowSizer sizer_;
  SilenceDeadline silence_;
  FetchAIMD aimd_;
  const SchedulerRules rules_;
  const std::vector<double> retryDelays_;
  std::int64_t head_ = 0;
  std::optional<TimePoint> headWait_;
  std::optional<TimePoint> blockedAt_;
  const std::int64_t reach_;
  const int workers_;
  const std::int64_t budget_;
  std::int64_t buffered_ = 0;
  std::int64_t inFlight_ = 0;
  std::int64_t outstanding_ = 0;
  std::int64_t fetchedBytes_ = 0;
  std::int64_t fetchedCount_ = 0;
  std::vector<double> times_;
  std::int64_t deliveredLines_ = 0;
  std::int64_t deliveredNumbers_ = 0;
  TimePoint lastDelivery_;
  TimePoint tickAt_;
  std::int64_t tickNumbers_ = 0;
  std::int64_t silences_ = 0, hedges_ = 0, plainAsks_ = 0, holes_ = 0, passedOver_ = 0, splits_ = 0;
  std::int64_t timedLines_ = 0;
  double timedSeconds_ = 0;
  std::int64_t timedWindows_ = 0;
  std::exception_ptr failure_;
  std::exception_ptr lastError_;
  std::exception_ptr endedWith_;  // the latest error a worker ended with
  bool stopped_ = false;
  int live_ = 0;
  std::vector<bool> alive_;
  ChangeSignal changes_;
};

}  // namespace plimsa
