// Supervision: one loop beside the workers that ends the run on a stop, a fatal error or a
// short disk, keeps a timeline and the time left, pauses the whole fetch when the server
// keeps pushing back (and gives up after too many pauses), moves the connection target,
// re-checks the group, and moves the run through its phases when the queues run dry.
#include <chrono>

#include "core/refresh/archive/ArchiveFetch.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/FetchWords.h"

namespace plimsa {

namespace {

constexpr double kPass = 0.1;
constexpr double kTimelineEvery = 1.0;
constexpr double kStalledAfter = 15.0;
constexpr std::int64_t kSmallDisk = 250000000000;
constexpr std::int64_t kSmallDiskLeast = 5000000000;

Clock::Duration duration(double seconds) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

double between(Clock::TimePoint a, Clock::TimePoint b) { return std::chrono::duration<double>(b - a).count(); }

// The two limits meet without a jump: at 250 GB in total a fiftieth is exactly the fixed 5 GB. A 1
// TB disk counts as too full below 20 GB free.
bool tooFull(const DiskSpace& space) {
  return space.total < kSmallDisk ? space.free < kSmallDiskLeast : space.free < space.total / 50;
}

}  // namespace

void ArchiveFetch::queueGroupCheck() { groupJobs_.push_back(Job::of(Job::Kind::group)); }

// Counts as waiting every queued retry plus each flying window that has stalled before or has a
// second copy out.
void ArchiveFetch::refreshProgress(TimePoint now) {
  const double elapsed = between(started_, now);
  long waiting = static_cast<long>(retries_.size());
  for (const auto& [lo, flight] : flying_) {
    if (flight.job.stalls >= 1 || flight.copies >= 2) ++waiting;
  }
  // Silence counts only while something is in flight, because the time since the last landing also
  // grows when nothing is being asked.
  const bool stalled = pausedUntil_.has_value() || (inFlight_ >= 1 && between(lastLanded_, now) >= kStalledAfter);
  estimate_.note(report_.asked, elapsed, stalled);
  report_.timeLeft = estimate_.left(std::max<std::int64_t>(0, report_.planned - report_.asked), elapsed, stalled);
  report_.waitingNote = stalled ? std::optional<std::string>(FetchWords::waiting(waiting)) : std::nullopt;
}

Task<void> ArchiveFetch::supervise(CancelToken token) {
  const TimePoint begun = clock_->now();
  TimePoint lastTick = begun;
  TimePoint lastRecheck = begun;
  std::optional<TimePoint> lastTimeline;
  // The earliest possible time makes the first pass check the disk at once.
  TimePoint nextDisk = TimePoint::min();
  std::int64_t receivedAtTick = 0;
  const auto end = [this] {
    phase_ = Phase::done;
  };
  for (;;) {
    if (token.cancelled() || stopping_.load() || fatal_) {
      // Workers test this flag before taking a job, so they let go of their connections and leave.
      stopping_.store(true);
      end();
      co_return;
    }
    const TimePoint now = clock_->now();

    if (options_.freeSpace && now >= nextDisk) {
      nextDisk = now + duration(options_.diskCheck);
      // When no figure for the space comes back, the run goes on.
      if (const auto space = options_.freeSpace(); space && tooFull(*space)) {
        report_.outcome = Outcome::pausedDisk();
        stopping_.store(true);
        end();
        co_return;
      }
    }

    if (!lastTimeline || between(*lastTimeline, now) >= kTimelineEvery) {
      lastTimeline = now;
      report_.timeline.push_back({between(started_, now), report_.received, working_});
      refreshProgress(now);
    }

    if (!pausedUntil_) {
      const int halvings = aimd_.halvings(now, options_.halvingWindow);
      if (halvings >= options_.halvingsToPause || failedLoginsInARow_ >= options_.failedLoginsToPause) {
        ++report_.pauses;
        // The count already includes this pause: with pauseRetries at 3, three pauses are waited
        // out and the fourth ends the run.
        if (report_.pauses > options_.pauseRetries) {
          report_.outcome = Outcome::pausedServer(lastServerWords_);
          end();
          co_return;
        }
        pausedUntil_ = now + duration(options_.pauseFor);
        // The evidence that led to this pause is dropped, so that it cannot be counted again for
        // the next one.
        aimd_.errors.clear();
        aimd_.halvingTimes.clear();
        failedLoginsInARow_ = 0;
      }
    } else if (now >= *pausedUntil_) {
      pausedUntil_.reset();
      // Back to the starting target, held within 1 and most_: a start of 8 with most_ at 4 gives
      // 4.
      aimd_.target = std::max(1, std::min(most_, aimd_.start));
      aimd_.ceiling = most_;
      aimd_.lastRate.reset();
      aimd_.settled = false;
      aimd_.flat = 0;
      aimd_.held = 0;
      aimd_.errors.clear();
      aimd_.halvingTimes.clear();
      aimd_.quietSince.reset();
      // The rate is measured afresh from here; otherwise the idle time of the pause would pull the
      // first one down.
      lastTick = now;
      receivedAtTick = report_.received;
      failedLoginsInARow_ = 0;
      loginQuietUntil_ = TimePoint::min();
    }

    if (!pausedUntil_ && between(lastTick, now) >= options_.aimdInterval) {
      const double span = between(lastTick, now);
      const double rate = span > 0 ? static_cast<double>(report_.received - receivedAtTick) / span : 0.0;
      aimd_.tick(now, rate);
      lastTick = now;
      receivedAtTick = report_.received;
    }

    // A check that is due while a group job is still queued is put off to a later pass, since
    // lastRecheck moves only when one is queued.
    if (between(lastRecheck, now) >= options_.groupRecheck && groupJobs_.empty() && phase_ == Phase::main) {
      queueGroupCheck();
      lastRecheck = now;
    }

    // Jobs in flight count as work, because a failed one can return to a queue after the queues
    // looked empty.
    const bool workLeft = !groupJobs_.empty() || !retries_.empty() || !newest_.empty() || !tail_.empty() ||
                          !front_.empty() || inFlight_ != 0;
    if (!workLeft) {
      switch (phase_) {
        case Phase::main:
          if (options_.update && !options_.only) {
            phase_ = Phase::update;
            queueGroupCheck();
            break;
          }
          end();
          co_return;
        case Phase::update:
          // The phase changes before the job is queued, as putBack keeps an open-ended job only in
          // this phase. With high_ already at the largest number nothing is queued, and the next
          // pass without work ends the run.
          phase_ = Phase::openEnded;
          if (high_ < ArticleNumbers::largest) {
            groupJobs_.push_back(Job::of(Job::Kind::openEnded, high_ + 1, ArticleNumbers::largest));
          }
          break;
        case Phase::openEnded:
        case Phase::done:
          end();
          co_return;
      }
    }
    co_await sleep(kPass, token);
  }
}

}  // namespace plimsa
