#include "core/archive/order/ArchiveBuildQueue.h"

#include "core/base/IdleMemory.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>

#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

ArchiveBuildQueue::ArchiveBuildQueue(const char* threadName, std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), queue_(threadName) {}

ArchiveBuildQueue::~ArchiveBuildQueue() { shutdown(); }

void ArchiveBuildQueue::shutdown() {
  {
    std::lock_guard held(lock_);
    stopping_ = true;
    changed_.notify_all();  // a build at once waiting for a key gives up
  }
  stop_.cancel();
  std::unique_lock held(lock_);
  changed_.wait(held, [&] { return !running_ && pendingKicks_ == 0; });
}

void ArchiveBuildQueue::enqueue(std::vector<Job> jobs) {
  // All under one lock, the runner started once: a runner must never see half of a request.
  std::unique_lock held(lock_);
  for (auto& job : jobs) {
    const bool queued =
        std::any_of(waiting_.begin(), waiting_.end(), [&](const Job& other) { return other.key == job.key; });
    const auto failed = failures_.find(job.key);
    if (!queued && (failed == failures_.end() || failed->second < giveUpAfter)) {
      progress_.try_emplace(job.key, 0.0);
      waiting_.push_back(std::move(job));
    }
  }
  startRunner(held);
}

void ArchiveBuildQueue::startRunner(std::unique_lock<std::mutex>& held) {
  if (running_ || waiting_.empty() || stopping_) return;
  running_ = true;
  held.unlock();
  asio::post(queue_.executor(), [this] { runJobs(); });
}

std::optional<double> ArchiveBuildQueue::progressOf(const std::string& key) const {
  std::lock_guard held(lock_);
  const auto found = progress_.find(key);
  if (found == progress_.end()) return std::nullopt;
  return found->second;
}

bool ArchiveBuildQueue::gaveUpKey(const std::string& key) const {
  std::lock_guard held(lock_);
  const auto found = failures_.find(key);
  return found != failures_.end() && found->second >= giveUpAfter;
}

void ArchiveBuildQueue::setProgress(const std::string& key, double share) {
  std::lock_guard held(lock_);
  progress_[key] = share;
}

void ArchiveBuildQueue::record(const std::string& key, bool failed) {
  std::lock_guard held(lock_);
  progress_.erase(key);
  if (failed) {
    ++failures_[key];
  } else {
    failures_.erase(key);
  }
}

void ArchiveBuildQueue::requeue(Job job) {
  std::lock_guard held(lock_);
  waiting_.push_back(std::move(job));
}

bool ArchiveBuildQueue::stopping() const {
  std::lock_guard held(lock_);
  return stopping_;
}

void ArchiveBuildQueue::runJobs() {
  std::unique_lock held(lock_);
  while (!waiting_.empty() && !stopping_) {
    const Job job = waiting_.front();
    waiting_.erase(waiting_.begin());
    // A build at once works on this one already; its file is picked up when asked for.
    if (building_.contains(job.key)) continue;
    building_.insert(job.key);
    held.unlock();
    const bool goOn = runJob(job);
    held.lock();
    if (!goOn) {
      // postpone() let go of the key already; a build at once may hold it by now.
      changed_.notify_all();
      return;
    }
    building_.erase(job.key);
    changed_.notify_all();  // a build at once may wait for this key
  }
  running_ = false;
  changed_.notify_all();
  held.unlock();
  // The queue ran dry: what its builds kept to go fast goes back to the system.
  IdleMemory::giveBack();
}

void ArchiveBuildQueue::postpone(Job job) {
  {
    std::lock_guard held(lock_);
    // No longer being built, before the retry can be seen waiting: a build at once may take
    // the key as soon as the runner has postponed itself.
    building_.erase(job.key);
    waiting_.push_back(std::move(job));
    running_ = false;
    ++pendingKicks_;
  }
  const auto wait = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(retryAfter));
  asio::co_spawn(
      queue_.executor(),
      [this, clock = clock_, wait, token = stop_.token()]() -> Task<void> {
        co_await clock->sleepFor(wait, token);
        kick();
      },
      [this](std::exception_ptr error) {
        std::lock_guard held(lock_);
        --pendingKicks_;
        changed_.notify_all();
        // A stop ends the wait with Cancelled; the runner's own errors never get here.
        (void)error;
      });
}

void ArchiveBuildQueue::kick() {
  {
    std::lock_guard held(lock_);
    if (running_ || stopping_) return;
    running_ = true;
  }
  runJobs();
}

bool ArchiveBuildQueue::runJob(const Job& job) {
  std::error_code missing;
  if (!std::filesystem::exists(job.folder / ArchiveStore::Meta::fileName, missing)) {
    // The folder is gone or is no archive: nothing to build and nothing failed.
    record(job.key, false);
    return true;
  }
  if (ArchiveStore::writerOpen(job.folder)) {
    // A fetch of this process writes into the archive: every queued job waits for the retry.
    postpone(job);
    return false;
  }
  try {
    ArchiveStoreSource source(std::make_shared<ArchiveStore>(job.folder, job.libraryID, job.group, true));
    const bool paused = build(
        job, source, [&] { return stopping() || ArchiveStore::writerOpen(job.folder); },
        [&](double share) { setProgress(job.key, share); });
    if (paused) {
      requeue(job);
    } else {
      record(job.key, false);
    }
  } catch (const std::exception&) {
    // The registry's callers see a failed build as a count (gaveUp), never as an error.
    record(job.key, true);
  }
  return true;
}

bool ArchiveBuildQueue::claim(const std::string& key, double waitSeconds) {
  std::unique_lock held(lock_);
  changed_.wait_for(held, std::chrono::duration<double>(std::max(waitSeconds, 0.0)),
                    [&] { return stopping_ || !building_.contains(key); });
  if (stopping_ || building_.contains(key)) return false;
  building_.insert(key);
  std::erase_if(waiting_, [&](const Job& job) { return job.key == key; });
  return true;
}

void ArchiveBuildQueue::release(const std::string& key) {
  std::lock_guard held(lock_);
  building_.erase(key);
  progress_.erase(key);
  changed_.notify_all();
}

bool ArchiveBuildQueue::waitUntilIdle(double timeoutSeconds) {
  if (timeoutSeconds <= 0) return false;
  std::unique_lock held(lock_);
  return changed_.wait_for(held, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return !running_ && waiting_.empty(); });
}

std::size_t ArchiveBuildQueue::queued() const {
  std::lock_guard held(lock_);
  return waiting_.size();
}

std::int64_t ArchiveBuildQueue::smallRows() const {
  std::lock_guard held(lock_);
  return smallRows_;
}

void ArchiveBuildQueue::setSmallRows(std::int64_t rows) {
  std::lock_guard held(lock_);
  smallRows_ = rows;
}

}  // namespace plimsa
