// Jobs and workers: which job a worker takes next (with second copies of slow windows),
// the bookkeeping of jobs in flight, and the worker loop with its failure handling. A
// worker holds at most one pooled connection and keeps it across consecutive jobs.
#include <algorithm>
#include <chrono>

#include "core/refresh/archive/ArchiveFetch.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/tuning/HedgeCandidate.h"

namespace plimsa {

namespace {

constexpr std::size_t kTimesKept = 32;
constexpr double kIdle = 0.2;      // no work, or not allowed to work
constexpr double kNoJobFits = 0.1;  // holding a connection, but nothing to take
// A landed batch larger than this (an answer of unusually long lines) is freed rather than
// kept for the next answers: kept ones stay for the whole fetch.
constexpr std::size_t kSpareBatchBytes = std::size_t{8} << 20;

bool isStalled(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveFetch::Stalled&) {
    return true;
  } catch (...) {
    // Any other failure is not a stall.
    return false;
  }
}

bool isArchiveError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveError&) {
    return true;
  } catch (...) {
    // Any other failure is not the archive's.
    return false;
  }
}

// Whether `client` answered the job before.
bool answeredOn(const ArchiveFetch::Job& job, const NNTPClient* client) {
  return client != nullptr && std::find(job.avoid.begin(), job.avoid.end(), client) != job.avoid.end();
}

}  // namespace

bool ArchiveFetch::anotherHolds(const Job& job) const {
  return std::any_of(holding_.begin(), holding_.end(), [&](const NNTPClient* c) { return !answeredOn(job, c); });
}

bool ArchiveFetch::anotherMayOpen() const {
  return aimd_.target > working_ && !pausedUntil_ && clock_->now() >= loginQuietUntil_;
}

void ArchiveFetch::startFlight(const Job& job) {
  ++inFlight_;
  if (job.lane == 1) ++tailInFlight_;
  if (job.kind == Job::Kind::window) flying_[job.lo] = Flying{job, clock_->now(), 1};
}

void ArchiveFetch::endFlight(const Job& job) {
  --inFlight_;
  if (job.lane == 1) --tailInFlight_;
}

std::vector<ArchiveFetch::Flight> ArchiveFetch::flightList() const {
  std::vector<Flight> list;
  for (const auto& [lo, flight] : flying_) {
    if (flight.job.stalls == 0) list.push_back({lo, flight.since, flight.copies});
  }
  return list;
}

namespace {
std::optional<std::int64_t> hedgeOf(const std::vector<ArchiveFetch::Flight>& flights, const std::vector<double>& times,
                                    Clock::TimePoint now) {
  std::vector<InFlightWindow> windows;
  windows.reserve(flights.size());
  for (const auto& f : flights) windows.push_back({f.lo, f.since, f.copies});
  return hedgeCandidate(windows, median(times), now);
}
}  // namespace

std::optional<ArchiveFetch::Job> ArchiveFetch::nextJob(const NNTPClient* asking) {
  const TimePoint now = clock_->now();
  const auto take = [this](Job job) {
    if (job.kind == Job::Kind::window && job.place < 0 && ingest_) job.place = ingest_->ask(job.lane, job.lo, job.hi);
    startFlight(job);
    return std::optional<Job>(std::move(job));
  };
  if (!groupJobs_.empty()) {
    Job job = std::move(groupJobs_.front());
    groupJobs_.erase(groupJobs_.begin());
    return take(std::move(job));
  }
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (it->notBefore > now) {
      ++it;
      continue;
    }
    // A window is asked again only on a connection that has not answered it: another one
    // held now, or one a worker without a connection opens while this one stays held.
    if (answeredOn(*it, asking)) {
      if (anotherHolds(*it)) {
        ++it;
        continue;
      }
      if (anotherMayOpen()) {
        it->soughtAnother = true;
        ++it;
        continue;
      }
      // No other connection can be had: its answers so far stand.
      const Job job = std::move(*it);
      it = retries_.erase(it);
      try {
        settleUnasked(job);
      } catch (...) {
        if (!fatal_) fatal_ = std::current_exception();
        return std::nullopt;
      }
      continue;
    }
    Job job = std::move(*it);
    retries_.erase(it);
    return take(std::move(job));
  }
  // A window handed out before goes out again whatever waits for it.
  const auto open = [this](const ArchiveJobQueue& queue, int lane) {
    return !queue.empty() && (queue.frontPlaced() || !laneWaits(lane));
  };
  if (open(newest_, 0)) return take(newest_.popFront());
  if (open(tail_, 1) && (tailInFlight_ < options_.tailConnections || front_.empty())) return take(tail_.popFront());
  if (open(front_, 0)) return take(front_.popFront());
  if (options_.hedge && retries_.empty()) {
    if (const auto candidate = hedgeOf(flightList(), times_, now)) {
      auto& flight = flying_.at(*candidate);
      if (answeredOn(flight.job, asking)) return std::nullopt;
      ++flight.copies;
      ++report_.hedged;
      Job copy = flight.job;
      copy.hedge = true;
      ++inFlight_;
      if (copy.lane == 1) ++tailInFlight_;
      return copy;
    }
  }
  return std::nullopt;
}

bool ArchiveFetch::laneWaits(int lane) const {
  if (!ingest_ || static_cast<int>(ingest_->waiting(lane)) < std::max(options_.heldWindows, 1)) return false;
  const auto awaited = ingest_->awaited(lane);
  if (!awaited) return false;
  // Only while the awaited window is being asked (or asked again soon): one put back into a
  // queue is reached only by handing out what lies before it.
  const auto isAwaited = [&](const Job& job) { return job.lane == lane && job.place == *awaited; };
  return std::any_of(flying_.begin(), flying_.end(), [&](const auto& f) { return isAwaited(f.second.job); }) ||
         std::any_of(retries_.begin(), retries_.end(), isAwaited);
}

void ArchiveFetch::passWindow(const Job& job) {
  if (!ingest_ || job.kind != Job::Kind::window || job.place < 0) return;
  // The windows that waited for it are stored now.
  const std::int64_t before = ingest_->counts().rows;
  ingest_->pass(job.lane, job.place);
  report_.received += ingest_->counts().rows - before;
}

bool ArchiveFetch::hasWork() const {
  if (!groupJobs_.empty() || !newest_.empty() || !tail_.empty() || !front_.empty()) return true;
  const TimePoint now = clock_->now();
  if (std::any_of(retries_.begin(), retries_.end(), [&](const Job& j) { return j.notBefore <= now; })) return true;
  if (options_.hedge && retries_.empty()) return hedgeOf(flightList(), times_, now).has_value();
  return false;
}

bool ArchiveFetch::claimLanding(const Job& job, double took) {
  if (job.kind != Job::Kind::window) return true;
  const auto it = flying_.find(job.lo);
  if (it == flying_.end()) {
    ++report_.hedgeLost;  // another copy came back first
    return false;
  }
  flying_.erase(it);
  lastLanded_ = clock_->now();
  times_.push_back(took);
  if (times_.size() > kTimesKept) times_.erase(times_.begin(), times_.end() - kTimesKept);
  return true;
}

bool ArchiveFetch::endCopy(Job& job, bool failed) {
  if (job.kind != Job::Kind::window) return true;
  const auto it = flying_.find(job.lo);
  if (it == flying_.end()) return false;  // another copy landed already
  Flying& flight = it->second;
  if (flight.copies > 1) {
    --flight.copies;
    // Counted on the window itself: otherwise, while every ask stalls (a slow machine, a
    // silent server), a fresh second copy would always be flying when one fails, and the
    // window would be asked for ever without reaching its limit of tries. A window with a
    // failed try gets no further second copies.
    if (failed) flight.job.stalls = std::max(flight.job.stalls, job.stalls) + 1;
    return false;
  }
  job.stalls = std::max(job.stalls, flight.job.stalls);
  flying_.erase(it);
  return true;
}

void ArchiveFetch::queueWindow(Job job, bool atFront) {
  auto& queue = job.lane == 1 ? tail_ : job.hi <= ArticleNumbers::subtract(high_, options_.newestFirst) ? front_ : newest_;
  if (atFront) {
    queue.pushFront(std::move(job));
  } else {
    queue.pushBack(std::move(job));
  }
}

void ArchiveFetch::putBack(Job job) {
  endFlight(job);
  switch (job.kind) {
    case Job::Kind::group:
      groupJobs_.insert(groupJobs_.begin(), std::move(job));
      return;
    case Job::Kind::openEnded:
      if (phase_ == Phase::openEnded) groupJobs_.insert(groupJobs_.begin(), std::move(job));
      return;
    case Job::Kind::window:
      if (!job.earlier.empty()) {
        retries_.insert(retries_.begin(), std::move(job));
      } else {
        queueWindow(std::move(job), true);
      }
      return;
  }
}

void ArchiveFetch::failJob(Job job, const std::exception_ptr& error) {
  // The last copy of the job failed (not cancelled): try it again, plain after a while,
  // and give a window up for this run after too many tries.
  if (!isStalled(error)) noteFailure(error);
  job.hedge = false;
  ++job.stalls;
  if (job.kind != Job::Kind::window || job.stalls < options_.windowTries) {
    putBack(std::move(job));
  } else {
    endFlight(job);
    passWindow(job);
    report_.leftForLater = ArticleNumbers::add(report_.leftForLater, ArticleNumbers::count(job.lo, job.hi));
  }
}

Task<void> ArchiveFetch::worker(int index, CancelToken token) {
  std::shared_ptr<NNTPClient> held;
  const auto letGo = [&]() -> Task<void> {
    if (!held) co_return;
    --working_;
    if (const auto it = std::find(holding_.begin(), holding_.end(), held.get()); it != holding_.end()) holding_.erase(it);
    co_await release(held);
  };
  for (;;) {
    if (token.cancelled() || stopping_.load() || phase_ == Phase::done || fatal_) {
      co_await letGo();
      co_return;
    }
    if (pausedUntil_) {
      co_await letGo();
      co_await sleep(kIdle, token);
      continue;
    }
    if (index >= aimd_.target || !hasWork()) {
      co_await letGo();
      co_await sleep(kIdle, token);
      continue;
    }
    std::optional<Job> job;
    if (!held) {
      if (clock_->now() < loginQuietUntil_) {
        co_await sleep(kIdle, token);
        continue;
      }
      // The job first, then the connection: a worker opens one only for a window it has in
      // hand, so that workers who would find nothing left open nothing.
      job = nextJob(nullptr);
      if (!job) {
        co_await sleep(kNoJobFits, token);
        continue;
      }
      std::exception_ptr failed;
      try {
        held = co_await pool_->acquire("archive", ConnectionPool::Priority::headers, false, std::nullopt, token);
      } catch (...) {
        failed = std::current_exception();
      }
      if (failed) {
        if (!endCopy(*job, false)) {
          endFlight(*job);
        } else {
          putBack(std::move(*job));
        }
        if (isCancelled(failed) || token.cancelled()) co_return;
        ++report_.failedLogins;
        ++failedLoginsInARow_;
        loginQuietUntil_ = clock_->now() + std::chrono::duration_cast<Clock::Duration>(
                                                std::chrono::duration<double>(options_.loginQuiet));
        noteFailure(failed);
        continue;
      }
      ++working_;
      holding_.push_back(held.get());
      report_.peakConnections = std::max(report_.peakConnections, working_);
      failedLoginsInARow_ = 0;
      if (answeredOn(*job, held.get())) {
        // The pool gave back a connection that answered this window before. It stays held
        // while another connection asks: one held now, or one the pool opens for a worker
        // without one (once; after that the answers so far stand).
        const bool elsewhere = !job->hedge && (anotherHolds(*job) || (!job->soughtAnother && anotherMayOpen()));
        job->soughtAnother = true;
        if (!endCopy(*job, false)) {
          endFlight(*job);
        } else if (elsewhere || job->hedge) {
          putBack(std::move(*job));
        } else {
          endFlight(*job);
          try {
            settleUnasked(*job);
          } catch (...) {
            if (!fatal_) fatal_ = std::current_exception();
          }
        }
        continue;
      }
      // The window's time in flight begins with its ask, not with the login before it.
      if (const auto it = flying_.find(job->lo); job->kind == Job::Kind::window && !job->hedge && it != flying_.end())
        it->second.since = clock_->now();
    } else {
      job = nextJob(held.get());
      if (!job) {
        co_await sleep(kNoJobFits, token);
        continue;
      }
    }

    std::exception_ptr failure;
    std::optional<Fetched> answer;
    try {
      if (job->kind == Job::Kind::group) {
        const GroupInfo info = co_await held->group(group_, token);
        applyGroup(info);
        queueRefetches();
        endFlight(*job);
        continue;
      }
      answer = co_await fetch(*job, held, token);
    } catch (...) {
      failure = std::current_exception();
    }

    if (!failure) {
      if (!claimLanding(*job, answer->took)) {
        endFlight(*job);
        continue;
      }
      std::exception_ptr landing;
      try {
        land(*job, *answer, held.get());
        answer->place.reset();
        const std::size_t room = answer->batch.bytes.capacity();
        if (room > 0 && room <= kSpareBatchBytes) spares_->giveBack(std::move(answer->batch));
        queueRefetches();
        co_await tellLibrary();
      } catch (...) {
        landing = std::current_exception();
      }
      if (landing && !fatal_) fatal_ = landing;
      continue;
    }

    // The job failed on this connection.
    if (isArchiveError(failure)) {
      endFlight(*job);
      if (!fatal_) fatal_ = failure;
      continue;
    }
    const bool cancelled = isCancelled(failure) || token.cancelled();
    if (isStalled(failure) && !job->hedge) ++report_.stalls;
    if (!endCopy(*job, !cancelled)) {
      // Another copy of the window still flies or has landed: only this copy ends.
      endFlight(*job);
      if (!cancelled) co_await letGo();
      continue;
    }
    if (cancelled) {
      putBack(std::move(*job));
      co_await letGo();
      co_return;
    }
    failJob(std::move(*job), failure);
    co_await letGo();
  }
}

}  // namespace plimsa
