#include "core/archive/order/ArchiveTitles.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/headers/LikelyTitle.h"

namespace plimsa {

ArchiveTitles::ArchiveTitles(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

ArchiveTitles::~ArchiveTitles() {
  {
    std::lock_guard held(lock_);
    stopping_ = true;
  }
  stop_.cancel();
  std::unique_lock held(lock_);
  changed_.wait(held, [&] { return !running_ && pendingKicks_ == 0; });
}

ArchiveTitles& ArchiveTitles::shared() {
  // Never destroyed: background builds may still be asked about while the process ends.
  static ArchiveTitles* const registry = new ArchiveTitles();
  return *registry;
}

void ArchiveTitles::prepare(const std::filesystem::path& folder, const std::string& libraryID, std::int64_t group) {
  const std::string key = SortFileCalls::standardized(folder);
  std::unique_lock held(lock_);
  const bool queued = std::any_of(waiting_.begin(), waiting_.end(),
                                  [&](const Job& other) { return SortFileCalls::standardized(other.folder) == key; });
  const auto failed = failures_.find(key);
  if (!queued && (failed == failures_.end() || failed->second < giveUpAfter)) {
    waiting_.push_back({folder, libraryID, group});
    progress_.try_emplace(key, 0.0);
  }
  startRunner(held);
}

void ArchiveTitles::startRunner(std::unique_lock<std::mutex>& held) {
  if (running_ || waiting_.empty() || stopping_) return;
  running_ = true;
  held.unlock();
  asio::post(queue_.executor(), [this] { runJobs(); });
}

std::optional<double> ArchiveTitles::preparing(const std::filesystem::path& folder) {
  std::lock_guard held(lock_);
  const auto found = progress_.find(SortFileCalls::standardized(folder));
  if (found == progress_.end()) return std::nullopt;
  return found->second;
}

bool ArchiveTitles::gaveUp(const std::filesystem::path& folder) {
  std::lock_guard held(lock_);
  const auto found = failures_.find(SortFileCalls::standardized(folder));
  return found != failures_.end() && found->second >= giveUpAfter;
}

bool ArchiveTitles::isFresh(const ArchiveTitleFile& file, std::span<const std::int64_t> mark) {
  return file.rules() == LikelyTitle::rulesVersion && file.markHash() == ArchiveTitleBuilder::markHash(mark);
}

void ArchiveTitles::runJobs() {
  std::unique_lock held(lock_);
  while (!waiting_.empty() && !stopping_) {
    const Job job = waiting_.front();
    waiting_.erase(waiting_.begin());
    const std::string key = SortFileCalls::standardized(job.folder);
    // buildNow builds this one already; its file is picked up through file().
    if (building_.contains(key)) continue;
    building_.insert(key);
    held.unlock();
    const bool goOn = runJob(job, key);
    held.lock();
    building_.erase(key);
    if (!goOn) {
      changed_.notify_all();
      return;
    }
  }
  running_ = false;
  changed_.notify_all();
}

bool ArchiveTitles::runJob(const Job& job, const std::string& key) {
  std::error_code missing;
  if (!std::filesystem::exists(job.folder / ArchiveStore::Meta::fileName, missing)) {
    // The folder is gone or is no archive: nothing to build and nothing failed.
    std::lock_guard held(lock_);
    progress_.erase(key);
    failures_.erase(key);
    return true;
  }
  if (ArchiveStore::writerOpen(job.folder)) {
    // A fetch of this process writes into the archive: every queued job waits for the retry.
    {
      std::lock_guard held(lock_);
      waiting_.push_back(job);
      running_ = false;
      ++pendingKicks_;
    }
    scheduleKick();
    return false;
  }
  try {
    auto store = std::make_shared<ArchiveStore>(job.folder, job.libraryID, job.group, true);
    ArchiveStoreSource source(store);
    if (const auto existing = file(job.folder); existing && isFresh(*existing, store->changeMark())) {
      record(key, false);
      return true;
    }
    ArchiveTitleBuilder builder(source, job.folder);
    const auto built = builder.run(
        [&] {
          {
            std::lock_guard held(lock_);
            if (stopping_) return true;
          }
          return ArchiveStore::writerOpen(job.folder);
        },
        [&](double share) {
          std::lock_guard held(lock_);
          progress_[key] = share;
        });
    if (built.paused) {
      std::lock_guard held(lock_);
      waiting_.push_back(job);
    } else {
      record(key, false);
    }
  } catch (const std::exception&) {
    // The registry's callers see a failed folder as a count (gaveUp), never as an error.
    record(key, true);
  }
  return true;
}

void ArchiveTitles::record(const std::string& key, bool failed) {
  std::lock_guard held(lock_);
  progress_.erase(key);
  if (failed) {
    ++failures_[key];
  } else {
    failures_.erase(key);
  }
}

void ArchiveTitles::scheduleKick() {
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

void ArchiveTitles::kick() {
  {
    std::lock_guard held(lock_);
    if (running_ || stopping_) return;
    running_ = true;
  }
  runJobs();
}

std::shared_ptr<ArchiveTitleFile> ArchiveTitles::file(const std::filesystem::path& folder) {
  const auto url = folder / ArchiveTitleFile::fileName;
  const auto stamp = SortFileCalls::stampOf(url);
  if (!stamp) return nullptr;
  const std::string path = SortFileCalls::standardized(url);
  {
    std::lock_guard held(lock_);
    if (const auto found = opened_.find(path); found != opened_.end() && found->second->stamp() == *stamp) {
      return found->second;
    }
  }
  std::shared_ptr<ArchiveTitleFile> opened;
  try {
    opened = std::make_shared<ArchiveTitleFile>(url);
  } catch (const ArchiveError&) {
    // Damaged or unreadable: the caller lists without it and the registry rebuilds it.
    return nullptr;
  }
  std::lock_guard held(lock_);
  opened_[path] = opened;
  // Emptied whole rather than pruned: lists that hold a file keep it alive anyway.
  if (opened_.size() > openedLimit) opened_.clear();
  return opened;
}

std::shared_ptr<ArchiveTitleFile> ArchiveTitles::buildNow(ArchiveReadSource& source,
                                                          const std::filesystem::path& folder) {
  if (ArchiveStore::writerOpen(folder)) return nullptr;
  std::int64_t rows = 0;
  try {
    for (const auto& unit : source.units()) rows += unit.counts.listed();
  } catch (const std::exception&) {
    // The background build meets the same error and counts it.
    return nullptr;
  }
  const std::string key = SortFileCalls::standardized(folder);
  {
    std::lock_guard held(lock_);
    if (rows > smallRows_ || building_.contains(key)) return nullptr;
    building_.insert(key);
    std::erase_if(waiting_, [&](const Job& job) { return SortFileCalls::standardized(job.folder) == key; });
  }
  std::shared_ptr<ArchiveTitleFile> result;
  try {
    ArchiveTitleBuilder(source, folder).buildFile();
    result = file(folder);
  } catch (const std::exception&) {
    // Answered as "no titles yet": the list shows posts one by one and the queue may try again.
  }
  std::lock_guard held(lock_);
  building_.erase(key);
  progress_.erase(key);
  changed_.notify_all();
  return result;
}

bool ArchiveTitles::waitUntilIdle(double timeoutSeconds) {
  if (timeoutSeconds <= 0) return false;  // the time is up before the state is looked at
  std::unique_lock held(lock_);
  return changed_.wait_for(held, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return !running_ && waiting_.empty(); });
}

std::size_t ArchiveTitles::queued() const {
  std::lock_guard held(lock_);
  return waiting_.size();
}

std::int64_t ArchiveTitles::smallRows() const {
  std::lock_guard held(lock_);
  return smallRows_;
}

void ArchiveTitles::setSmallRows(std::int64_t rows) {
  std::lock_guard held(lock_);
  smallRows_ = rows;
}

}  // namespace plimsa
