/*
 * Turns spans of article numbers into windows and tracks each from pending through fetching to
 * fetched or hole, and at last stored. nextJob picks or cuts a window and handOut marks it; the
 * ask must then come back once through fetched, failed or abandon, which lower inFlight_ again.
 * take and deliver pass finished windows on and move head_ past the stored ones. Windows are only
 * appended, so an index stays good, but a reference may dangle after cutWindow or split.
 * inFlight_, buffered_ and outstanding_ together decide in isHeldBack how far fetching may run
 * ahead.
 */
#include "core/refresh/library/WindowBoard.h"

#include <algorithm>
#include <chrono>

#include "core/net/door/DoorError.h"
#include "core/net/ArticleNumbers.h"
#include "core/db/Coverage.h"
#include "core/refresh/WindowReach.h"
#include "core/refresh/tuning/HedgeCandidate.h"

namespace plimsa {
namespace {

using TimePoint = Clock::TimePoint;

Clock::Duration boardDuration(double seconds) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// An empty time means nothing is due, so the other one wins; the result is empty only when both
// are.
std::optional<TimePoint> earlier(std::optional<TimePoint> a, std::optional<TimePoint> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// The lower bounds of 1 keep later divisions and limits valid when a setting is zero or negative.
// fetchedBytes_ and fetchedCount_ start as one invented window, so that isHeldBack has an average
// before the first answer: a size of 10000 numbers counts as 2500000 bytes.
WindowBoard::WindowBoard(asio::any_io_executor executor, Settings s)
    : Actor(std::move(executor)),
      clock_(s.clock ? s.clock : Clock::system()),
      spans_(newestFirst(s.spans)),
      sizer_(s.sizer),
      silence_(std::max(s.rules.silenceFloor, 0.01), std::max(s.rules.silenceCap, 0.01), 4.0),
      aimd_(std::max(1, s.workers), std::max(1, s.rules.aimdStep), FetchAIMD::defaultGain, FetchAIMD::defaultBurst,
            FetchAIMD::defaultErrorWindow, std::max(1, s.rules.startConnections), FetchAIMD::defaultReprobe,
            FetchAIMD::defaultQuiet),
      rules_(s.rules),
      retryDelays_(std::move(s.retryDelays)),
      reach_(std::max<std::int64_t>(
          1, ArticleNumbers::multiply(std::max(1, s.workers), std::max(1, s.lookahead)))),
      workers_(std::max(1, s.workers)),
      budget_(std::max<std::int64_t>(1, s.bufferBytes)),
      fetchedBytes_(std::max<std::int64_t>(1, std::min<std::int64_t>(sizer_.size, 100000) * 250)),
      fetchedCount_(1),
      live_(workers_),
      alive_(static_cast<std::size_t>(workers_), true) {
  for (const auto& span : spans_) uncut_ = ArticleNumbers::add(uncut_, ArticleNumbers::count(span.lo, span.hi));
  const auto start = now();
  // Until the first window arrives, the time since the last delivery counts from the start of the
  // board.
  lastDelivery_ = start;
  tickAt_ = start;
}

// ---- Cutting.

std::int64_t WindowBoard::windowsToCut(std::span<const RefreshSpan> spans, std::int64_t size) noexcept {
  // A size below 1 counts as 1, which rules out a division by zero.
  const auto each = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 1));
  std::int64_t total = 0;
  for (const auto& span : spans) {
    if (span.hi < span.lo) continue;
    // With d = hi - lo (numbers d + 1), the windows are d / size + 1: the one is added apart,
    // so that a span of all 2^64 numbers in windows of one does not wrap to none.
    const std::uint64_t d = static_cast<std::uint64_t>(span.hi) - static_cast<std::uint64_t>(span.lo);
    // For the span 1 to 10 in windows of 3, d is 9 and 9 / 3 = 3 windows follow the first, 4 in
    // all.
    const std::uint64_t beyondFirst = d / each;
    total = ArticleNumbers::add(total, beyondFirst > static_cast<std::uint64_t>(ArticleNumbers::largest)
                                           ? ArticleNumbers::largest
                                           : static_cast<std::int64_t>(beyondFirst));
    total = ArticleNumbers::add(total, 1);
  }
  return total;
}

// Files the window under both its ends, which neighbours relies on. The push_back may move the
// whole list, so callers must fetch their references anew.
std::int64_t WindowBoard::addWindow(std::int64_t lo, std::int64_t hi, bool record, int attempts, bool lastRound) {
  const auto index = windowCount();
  byLo_[lo] = index;
  byHi_[hi] = index;
  Window w;
  w.span = {lo, hi, record};
  w.attempts = attempts;
  w.since = now();
  w.lastRound = lastRound;
  windows_.push_back(std::move(w));
  return index;
}

// Cuts downwards from the top of the current span; cutHi_ holds the next top and is empty when a
// span has not been started. With windows of 4000 and no shrinking, 1 to 10000 gives 6001 to
// 10000, 2001 to 6000, then 1 to 2000.
std::optional<std::int64_t> WindowBoard::cutWindow() {
  while (spanAt_ < spans_.size()) {
    const RefreshSpan& span = spans_[spanAt_];
    const std::int64_t top = cutHi_.value_or(span.hi);
    // Only a span whose hi lies below its lo gets here; it is skipped without making a window.
    if (top < span.lo) {
      ++spanAt_;
      cutHi_.reset();
      continue;
    }
    const std::int64_t s = std::max<std::int64_t>(sizer_.size, 1);
    std::int64_t size = s;
    // Near the end the last windows shrink, so that every connection still gets a share.
    const std::int64_t parts = 2 * static_cast<std::int64_t>(std::max(aimd_.target, 1));
    // Rounded up, the share of one of two windows per targeted connection. With 100000 numbers
    // uncut and a target of 10, t is 5000, so a size of 20000 shrinks to 5000, or to
    // WindowSizer::least if that is larger.
    const std::int64_t t = uncut_ / parts + (uncut_ % parts != 0 ? 1 : 0);
    if (t < s && sizer_.size > WindowSizer::least) size = std::max(t, WindowSizer::least);
    // The last window of a span takes what is left; otherwise top - size + 1 lies above the
    // span's lo and so cannot wrap (a saturating step would stick at the bottom of the line).
    const bool last =
        static_cast<std::uint64_t>(top) - static_cast<std::uint64_t>(span.lo) < static_cast<std::uint64_t>(size);
    const std::int64_t lo = last ? span.lo : top - size + 1;
    uncut_ = std::max<std::int64_t>(0, ArticleNumbers::subtract(uncut_, ArticleNumbers::count(lo, top)));
    const auto index = addWindow(lo, top, span.record, 0, false);
    if (lo == span.lo) {
      ++spanAt_;
      cutHi_.reset();
    } else {
      // Here lo is above the span's lo, so the subtraction cannot wrap and the next top is still
      // inside the span.
      cutHi_ = lo - 1;
    }
    return index;
  }
  return std::nullopt;
}

// ---- Handing out.

std::int64_t WindowBoard::averageWindowBytes() const { return fetchedBytes_ / std::max<std::int64_t>(fetchedCount_, 1); }

bool WindowBoard::isHeldBack(std::int64_t index) const {
  // The head is exempt because the storing side waits for it first: holding it back with full
  // buffers could leave both sides waiting. The index may be windowCount(), for a window not cut
  // yet, and that equals head_ once everything before it is stored.
  if (index == head_) return false;
  if (outstanding_ >= reach_) return true;
  const std::int64_t a = averageWindowBytes();
  // The allowance grows with the average window so that large windows do not starve the workers.
  // kMostAllowance caps only this growth; a larger budget_ still wins.
  const std::int64_t allowance =
      std::max(budget_, std::min(ArticleNumbers::multiply(a, 2 * static_cast<std::int64_t>(workers_) + 1),
                                 kMostAllowance));
  // Every ask in flight, and the one about to start, is reckoned at the average. With an average
  // of 1000000, 5 in flight and 28000000 buffered, 34000000 are wanted, which a budget of 33554432
  // with 4 workers refuses.
  const std::int64_t wanted =
      ArticleNumbers::add(ArticleNumbers::multiply(ArticleNumbers::add(inFlight_, 1), a), buffered_);
  return allowance < wanted;
}

WindowBoard::Job WindowBoard::heldBack() {
  // The first refusal sets the time and later ones keep it; take shortens its patience with the
  // head while it is set, and deliver clears it.
  if (!blockedAt_) blockedAt_ = now();
  Job job;
  job.kind = Job::Kind::wait;
  job.blocked = true;
  job.wake = wake();
  return job;
}

WindowBoard::Job WindowBoard::handOut(std::int64_t index) {
  Window& w = at(index);
  w.state = State::fetching;
  w.copies = 1;
  w.since = now();
  // inFlight_ counts asks, so a hedge raises it again. outstanding_ counts windows, from here
  // until they are stored or their last running copy fails or is given up.
  ++inFlight_;
  ++outstanding_;
  Job job;
  job.kind = Job::Kind::ask;
  job.index = index;
  job.span = w.span;
  job.plain = w.attempts >= rules_.plainAfter;
  if (job.plain) ++plainAsks_;
  job.again = w.attempts > 0;
  job.deadline = silence_.seconds();
  return job;
}

// Only times after `at` count, since a retry already due needs no wake. Windows in the last round
// are left out because they wait for other work, not for a time.
std::optional<TimePoint> WindowBoard::nextRetryTime(TimePoint at) const {
  std::optional<TimePoint> soonest;
  for (auto i = head_; i < windowCount(); ++i) {
    const Window& w = this->at(i);
    if (w.state == State::pending && !w.lastRound && w.notBefore && *w.notBefore > at)
      soonest = earlier(soonest, w.notBefore);
  }
  return soonest;
}

std::optional<std::int64_t> WindowBoard::hedgePick(TimePoint at) const {
  std::vector<InFlightWindow> candidates;
  for (auto i = head_; i < windowCount(); ++i) {
    const Window& w = this->at(i);
    // hedgedOnce is not cleared by a failure, so a window gets at most one second copy over all
    // its tries.
    if (w.state == State::fetching && !w.hedgedOnce) candidates.push_back({i, w.since, w.copies});
  }
  if (candidates.empty()) return std::nullopt;
  return hedgeCandidate(candidates, median(times_), at);
}

std::optional<TimePoint> WindowBoard::nextHedgeTime() const {
  if (!rules_.hedge) return std::nullopt;
  std::optional<TimePoint> soonest;
  // The threshold comes from the median of the recent fetch times, the same figure hedgePick hands
  // on, so the wake falls when a pick may succeed.
  const auto after = boardDuration(hedgeAfter(median(times_)));
  for (auto i = head_; i < windowCount(); ++i) {
    const Window& w = at(i);
    if (w.state == State::fetching && !w.hedgedOnce && w.copies == 1) soonest = earlier(soonest, w.since + after);
  }
  return soonest;
}

// Tries work in a fixed order: pending windows that are due, lowest index first, then a fresh cut,
// then the last round, then a hedge. Within the first three, a window held back ends the search,
// so later work does not use up the room.
WindowBoard::Job WindowBoard::nextJob() {
  // An empty Job has the kind done, which tells the worker to finish.
  if (stopped_ || failure_) return {};
  const TimePoint t = now();
  std::optional<std::int64_t> lastRoundAt;
  bool retryWaiting = false;
  for (auto i = head_; i < windowCount(); ++i) {
    const Window& w = at(i);
    if (w.state != State::pending) continue;
    if (w.lastRound) {
      if (!lastRoundAt) lastRoundAt = i;
      continue;
    }
    if (!w.notBefore || *w.notBefore <= t) {
      if (isHeldBack(i)) return heldBack();
      return handOut(i);
    }
    retryWaiting = true;
  }
  if (spansRemainUncut()) {
    if (isHeldBack(windowCount())) return heldBack();
    // The cut can still come back empty when the spans left hold no numbers; the search then goes
    // on below.
    if (const auto index = cutWindow()) return handOut(*index);
  }
  // Windows that keep failing wait until no ordinary retry is pending, even one whose delay still
  // runs.
  if (lastRoundAt && !retryWaiting) {
    if (isHeldBack(*lastRoundAt)) return heldBack();
    return handOut(*lastRoundAt);
  }
  if (rules_.hedge && !retryWaiting) {
    if (const auto pick = hedgePick(t)) {
      Window& w = at(*pick);
      w.hedgedOnce = true;
      ++w.copies;
      // The window is already outstanding, so only the number of asks rises. Its `since` stays
      // that of the first copy.
      ++inFlight_;
      ++hedges_;
      Job job;
      job.kind = Job::Kind::ask;
      job.index = *pick;
      job.span = w.span;
      job.plain = w.attempts >= rules_.plainAfter;
      job.again = true;
      job.deadline = silence_.seconds();
      return job;
    }
  }
  if (!workRemains()) return {};
  Job job;
  job.kind = Job::Kind::wait;
  // While a retry waits no hedge is handed out, so waking for a hedge time would be useless.
  job.wake = wake(earlier(nextRetryTime(t), retryWaiting ? std::nullopt : nextHedgeTime()));
  return job;
}

// Looks for work without taking it. It does not ask isHeldBack and counts a last-round window even
// while a retry waits, so an answer of work does not promise that nextJob hands out an ask.
WindowBoard::Outlook WindowBoard::outlook() {
  Outlook answer;
  if (stopped_ || failure_) return answer;
  if (spansRemainUncut()) {
    answer.kind = Outlook::Kind::work;
    return answer;
  }
  if (head_ >= windowCount()) return answer;
  const TimePoint t = now();
  for (auto i = head_; i < windowCount(); ++i) {
    const Window& w = at(i);
    if (w.state == State::pending && (w.lastRound || !w.notBefore || *w.notBefore <= t)) {
      answer.kind = Outlook::Kind::work;
      return answer;
    }
  }
  if (rules_.hedge && hedgePick(t)) {
    answer.kind = Outlook::Kind::work;
    return answer;
  }
  answer.kind = Outlook::Kind::wait;
  answer.wake = wake(earlier(nextRetryTime(t), nextHedgeTime()));
  return answer;
}

WindowBoard::Aside WindowBoard::standsAside(int worker) {
  Aside answer;
  // Workers count from 0: with a target of 12, workers 0 to 11 go on and 12 and above step aside.
  // Once no work remains nobody does, so that the surplus workers are not kept waiting.
  if (stopped_ || failure_ || worker < aimd_.target || !workRemains()) return answer;
  answer.aside = true;
  answer.wake = wake();
  return answer;
}

// ---- Answers of the workers.

bool WindowBoard::fetched(std::int64_t index, FetchedWindow result) {
  Window& w = at(index);
  // Lowered before the state is checked, because a copy that comes too late was in flight as well.
  --inFlight_;
  w.copies = std::max(w.copies - 1, 0);
  // The first good answer wins; the data of a later copy is dropped and none of the totals below
  // count it twice.
  if (w.state != State::fetching) {
    changed();
    return false;
  }
  const TimePoint t = now();
  const std::int64_t numbers = ArticleNumbers::count(w.span.lo, w.span.hi);
  // deliver takes the same bytes off again, so `bytes` must not change while the window is
  // buffered.
  buffered_ = ArticleNumbers::add(buffered_, result.bytes);
  fetchedBytes_ = ArticleNumbers::add(fetchedBytes_, result.bytes);
  ++fetchedCount_;
  deliveredLines_ = ArticleNumbers::add(deliveredLines_, result.lines());
  deliveredNumbers_ = ArticleNumbers::add(deliveredNumbers_, numbers);
  lastDelivery_ = t;
  // Lines and seconds are added together or not at all, so both totals cover the same windows.
  if (result.seconds > 0 && result.timedLines > 0) {
    timedLines_ = ArticleNumbers::add(timedLines_, result.timedLines);
    timedSeconds_ += result.seconds;
    ++timedWindows_;
  }
  silence_.noteFirstBytes(result.firstBytes);
  sizer_.note(numbers, result.took);
  times_.push_back(result.took);
  // Dropping the oldest time keeps the median on the last 32 windows, so the hedge threshold
  // follows the current speed.
  if (times_.size() > kTimesKept) times_.erase(times_.begin());
  w.state = State::fetched;
  w.data = std::move(result);
  changed();
  return true;
}

// Halves a window of at least kSmallestSplit numbers. For 1 to 10000, mid is 5001: the window
// keeps its index and 5001 to 10000, while 1 to 5000 is appended as a new one.
void WindowBoard::split(std::int64_t index) {
  const RefreshSpan span = at(index).span;
  const std::int64_t n = ArticleNumbers::count(span.lo, span.hi);
  if (n < kSmallestSplit) return;
  const std::int64_t mid = span.lo + n / 2;
  Window& w = at(index);
  w.span.lo = mid;
  // Only the lower end of the old window moves, so its byHi_ entry stays right; addWindow files
  // both ends of the new half.
  byLo_.erase(span.lo);
  byLo_[mid] = index;
  // Copied out first, since addWindow may move the list and leave `w` dangling.
  const int attempts = w.attempts;
  const bool lastRound = w.lastRound;
  addWindow(span.lo, mid - 1, span.record, attempts, lastRound);
  ++splits_;
}

// Each failed copy adds a try, but the window changes state only when no other copy is running.
// With holeAfter at 4 and no hedges, failures 1 to 3 bring retries, the fourth the last round and
// a fifth a hole.
WindowBoard::FailureOutcome WindowBoard::failed(std::int64_t index, bool silent, std::exception_ptr error) {
  if (error) lastError_ = error;
  Window& w = at(index);
  --inFlight_;
  w.copies = std::max(w.copies - 1, 0);
  FailureOutcome outcome;
  if (w.state != State::fetching) {
    changed();
    return outcome;
  }
  const TimePoint t = now();
  // A silence is only counted; it neither goes to the connection target as an error nor earns a
  // retry delay.
  if (silent) {
    ++silences_;
  } else if (aimd_.noteError(t)) {
    failWhenNoWorkerCanFetch();
  }
  ++w.attempts;
  if (w.copies > 0) {
    changed();
    return outcome;
  }
  // The window leaves the outstanding ones here, whether it becomes a hole or pending, which is
  // why deliver does not subtract again for a hole.
  --outstanding_;
  if (w.lastRound) {
    w.state = State::hole;
    ++holes_;
    outcome.kind = FailureOutcome::Kind::hole;
    changed();
    return outcome;
  }
  w.state = State::pending;
  if (w.attempts < rules_.holeAfter) {
    const int attempts = w.attempts;
    split(index);
    double delay = 0;
    if (!silent && !retryDelays_.empty())
      delay = retryDelays_[std::min(retryDelays_.size() - 1, static_cast<std::size_t>(attempts - 1))];
    Window& again = at(index);  // split may have moved the windows
    again.notBefore = delay > 0 ? std::optional<TimePoint>(t + boardDuration(delay)) : std::nullopt;
    outcome = {FailureOutcome::Kind::retry, attempts, rules_.holeAfter, delay > 0 ? delay : 0};
  } else {
    // Set before the split, which copies the mark to the new half.
    w.lastRound = true;
    split(index);
    outcome.kind = FailureOutcome::Kind::lastRound;
  }
  changed();
  return outcome;
}

// Gives the ask back without counting a try. If no other copy runs, the window is pending again
// and can be handed out at once.
void WindowBoard::abandon(std::int64_t index) {
  Window& w = at(index);
  --inFlight_;
  w.copies = std::max(w.copies - 1, 0);
  if (w.copies == 0 && w.state == State::fetching) {
    --outstanding_;
    w.state = State::pending;
  }
  changed();
}

void WindowBoard::reading(std::int64_t index, std::shared_ptr<OverviewTally> tally) {
  at(index).tallies.push_back(std::move(tally));
}

void WindowBoard::notReading(std::int64_t index, const std::shared_ptr<OverviewTally>& tally) {
  std::erase(at(index).tallies, tally);
}

void WindowBoard::begun(std::int64_t index) {
  Window& w = at(index);
  // With a second copy in flight the start time stays, so that the newer ask does not hide how
  // long the first has been running.
  if (w.state == State::fetching && w.copies == 1) w.since = now();
}

// Sets the failure once all workers numbered below the target have ended and at least one ended
// with an error. It must run again whenever the target moves or a worker ends, as either can leave
// only idle workers alive.
void WindowBoard::failWhenNoWorkerCanFetch() {
  if (!endedWith_ || failure_ || stopped_ || !workRemains()) return;
  // The clamp keeps the index inside alive_, which has one entry per worker.
  const auto limit = static_cast<std::size_t>(std::clamp(aimd_.target, 0, workers_));
  for (std::size_t i = 0; i < limit; ++i)
    if (alive_[i]) return;
  failure_ = endedWith_;
}

std::exception_ptr WindowBoard::workerEnded(int worker, std::exception_ptr error) {
  --live_;
  if (worker >= 0 && worker < workers_) alive_[static_cast<std::size_t>(worker)] = false;
  if (error) {
    endedWith_ = error;
    // Workers above the connection target only stand aside; once no worker below it is
    // left, nobody would ever fetch the rest, so the error ends the refresh.
    failWhenNoWorkerCanFetch();
  }
  changed();
  return error;
}

void WindowBoard::fail(std::exception_ptr error) {
  // A null error changes nothing, and a later error does not replace the first.
  if (!failure_ && error) failure_ = error;
  changed();
}

void WindowBoard::stop() {
  stopped_ = true;
  changed();
}

// ---- The storing side.

void WindowBoard::tick() {
  const TimePoint t = now();
  const double elapsed = secondsBetween(tickAt_, t);
  if (elapsed < rules_.aimdInterval) return;
  // The target is stepped by the rate: 600000 numbers in 30 seconds give 20000 a second. An
  // interval without deliveries leaves the target alone but still restarts the measurement below.
  if (deliveredNumbers_ > tickNumbers_ && elapsed > 0) {
    const int before = aimd_.target;
    aimd_.tick(t, static_cast<double>(deliveredNumbers_ - tickNumbers_) / elapsed);
    if (aimd_.target != before) {
      // A lower target may leave only ended workers below it.
      failWhenNoWorkerCanFetch();
      changed();
    }
  }
  tickAt_ = t;
  tickNumbers_ = deliveredNumbers_;
}

// Hands out a window that is fetched or a hole, and gives nothing for any other state. A hole
// becomes a Take without data, so it too is marked stored and cannot block the head.
std::optional<WindowBoard::Take> WindowBoard::deliver(std::int64_t index) {
  Window& w = at(index);
  Take take;
  if (w.state == State::fetched) {
    buffered_ = std::max<std::int64_t>(0, buffered_ - w.data->bytes);
    --outstanding_;
    take.fetched = std::move(w.data);
    w.data.reset();
  } else if (w.state != State::hole) {
    return std::nullopt;
  }
  take.kind = Take::Kind::window;
  take.index = index;
  take.span = w.span;
  w.state = State::stored;
  w.tallies.clear();
  // Storing has freed room, so the shortened wait ends until a window is held back again.
  blockedAt_.reset();
  // Steps over windows stored out of order: if 5 went ahead, delivering 4 moves the head to 6. The
  // new head starts with a fresh wait.
  while (head_ < windowCount() && at(head_).state == State::stored) {
    ++head_;
    headWait_.reset();
  }
  changed();
  return take;
}

// Prefers the head, and looks past it only when its grace has run out. Ready windows go out before
// a failure is thrown.
WindowBoard::Take WindowBoard::take() {
  const TimePoint t = now();
  std::optional<TimePoint> until;
  if (head_ < windowCount()) {
    if (auto ready = deliver(head_)) return std::move(*ready);
    if (!headWait_) headWait_ = t;
    // With graces of 5 and 1 seconds, a head first missed at 100 is passed over from 105, or from
    // 101 while a window is held back.
    const auto graceEnds = *headWait_ + boardDuration(rules_.reorderGrace);
    const auto blockedEnds = *headWait_ + boardDuration(rules_.blockedGrace);
    if (t >= graceEnds || (blockedAt_ && t >= blockedEnds)) {
      // If nothing behind the head is ready either, `until` stays empty, because only a change on
      // the board can help now.
      for (auto i = head_ + 1; i < windowCount(); ++i) {
        if (auto ready = deliver(i)) {
          ++passedOver_;
          return std::move(*ready);
        }
      }
    } else {
      until = blockedAt_ ? std::min(graceEnds, blockedEnds) : graceEnds;
    }
  } else if (!spansRemainUncut()) {
    return {};
  }
  if (failure_) std::rethrow_exception(failure_);
  // While a worker lives, an answer may still come; with none left, waiting would never end.
  if (live_ > 0) {
    Take answer;
    answer.kind = Take::Kind::wait;
    answer.wake = wake(until);
    return answer;
  }
  throw DoorError::closed();
}

BoardStats WindowBoard::stats() const {
  BoardStats s;
  s.delivered = deliveredNumbers_;
  s.inFlight = inFlight_;
  s.sinceDelivery = secondsBetween(lastDelivery_, now());
  for (auto i = head_; i < windowCount(); ++i) {
    const Window& w = at(i);
    if ((w.state == State::pending && w.attempts > 0) ||
        (w.state == State::fetching && (w.attempts > 0 || w.copies > 1)))
      ++s.askedAgain;
  }
  // A slow server's progress moves with its lines, not only once a window's answer ends.
  for (auto i = head_; i < windowCount(); ++i) {
    const Window& w = at(i);
    if (w.tallies.empty() || (w.state != State::fetching && w.state != State::fetched)) continue;
    const auto reach = WindowReach::of(w.tallies, w.span.lo, w.span.hi);
    // A fetched window counts in full, even where its answer had no lines, while one still being
    // fetched counts only what its tallies reached.
    const std::int64_t numbers = w.state == State::fetched ? ArticleNumbers::count(w.span.lo, w.span.hi) : reach.numbers;
    s.unstoredLines = ArticleNumbers::add(s.unstoredLines, reach.lines);
    s.unstoredNumbers = ArticleNumbers::add(s.unstoredNumbers, numbers);
  }
  s.silences = silences_;
  s.hedges = hedges_;
  s.plainAsks = plainAsks_;
  s.holes = holes_;
  s.passedOver = passedOver_;
  s.splits = splits_;
  s.target = aimd_.target;
  s.deadline = silence_.seconds();
  return s;
}

WindowBoard::Neighbours WindowBoard::neighbours(std::int64_t index) const {
  const RefreshSpan& span = at(index).span;
  Neighbours n;
  // The checks against both ends of the number line keep hi + 1 and lo - 1 from overflowing.
  if (span.hi < ArticleNumbers::largest) {
    if (auto it = byLo_.find(span.hi + 1); it != byLo_.end()) n.above = it->second;
  }
  if (span.lo > ArticleNumbers::smallest) {
    if (auto it = byHi_.find(span.lo - 1); it != byHi_.end()) n.below = it->second;
  }
  // Spans are cut from the newest down, so numbers below may still lie in the span being cut.
  if (!n.below) n.moreBelow = spansRemainUncut() && spans_[spanAt_].lo < span.lo;
  return n;
}

std::vector<std::pair<std::int64_t, bool>> WindowBoard::recordedNeighbours(
    std::int64_t index, const std::map<std::int64_t, bool>& taken) const {
  const Neighbours n = neighbours(index);
  std::vector<std::pair<std::int64_t, bool>> list;
  const auto add = [&](std::optional<std::int64_t> other) {
    // Neighbours whose span is not recorded are left out of the list.
    if (!other || !at(*other).span.record) return;
    list.emplace_back(*other, taken.contains(*other));
  };
  add(n.above);
  add(n.below);
  if (!n.below && n.moreBelow) list.emplace_back(-1, false);
  return list;
}

std::exception_ptr WindowBoard::nothingFetchedError() const {
  // One delivered window is enough for null, however many holes there are.
  if (holes_ == 0 || deliveredNumbers_ != 0) return nullptr;
  return lastError_ ? lastError_ : std::make_exception_ptr(DoorError::closed());
}

}  // namespace plimsa
