#include "core/archive/order/ArchiveSorts.h"

#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveSortBuilder.h"
#include "core/archive/order/ArchiveSortFold.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/Decimal.h"

namespace plimsa {
using SortFileCalls::standardized;

std::string ArchiveSorts::jobKey(const std::filesystem::path& folder, ArchiveSortOrder order) {
  std::string key = standardized(folder);
  key.push_back('\0');
  key += ArchiveSortOrders::word(order);
  return key;
}

ArchiveSorts::ArchiveSorts(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

ArchiveSorts::~ArchiveSorts() {
  {
    std::lock_guard held(lock_);
    stopping_ = true;
  }
  stop_.cancel();
  std::unique_lock held(lock_);
  changed_.wait(held, [&] { return !running_ && pendingKicks_ == 0; });
}

ArchiveSorts& ArchiveSorts::shared() {
  // Never destroyed: background builds may still be asked about while the process ends.
  static ArchiveSorts* const registry = new ArchiveSorts();
  return *registry;
}

void ArchiveSorts::prepare(const std::filesystem::path& folder, const std::string& libraryID, std::int64_t group,
                           std::span<const ArchiveSortOrder> orders) {
  std::unique_lock held(lock_);
  for (const auto order : orders) {
    Job job{folder, libraryID, group, order};
    const std::string key = jobKey(folder, order);
    const bool queued = std::any_of(waiting_.begin(), waiting_.end(),
                                    [&](const Job& other) { return jobKey(other.folder, other.order) == key; });
    if (queued) continue;
    if (const auto failed = failures_.find(key); failed != failures_.end() && failed->second >= giveUpAfter) continue;
    waiting_.push_back(std::move(job));
    progress_.try_emplace(key, 0.0);
  }
  startRunner(held);
}

void ArchiveSorts::startRunner(std::unique_lock<std::mutex>& held) {
  if (running_ || waiting_.empty() || stopping_) return;
  running_ = true;
  held.unlock();
  asio::post(queue_.executor(), [this] { runJobs(); });
}

std::optional<double> ArchiveSorts::preparing(const std::filesystem::path& folder, ArchiveSortOrder order) {
  std::lock_guard held(lock_);
  const auto found = progress_.find(jobKey(folder, order));
  if (found == progress_.end()) return std::nullopt;
  return found->second;
}

bool ArchiveSorts::gaveUp(const std::filesystem::path& folder, ArchiveSortOrder order) {
  std::lock_guard held(lock_);
  const auto found = failures_.find(jobKey(folder, order));
  return found != failures_.end() && found->second >= giveUpAfter;
}

bool ArchiveSorts::writerBusy(const std::filesystem::path& folder) const { return ArchiveStore::writerOpen(folder); }

void ArchiveSorts::runJobs() {
  std::unique_lock held(lock_);
  while (!waiting_.empty() && !stopping_) {
    const Job job = waiting_.front();
    waiting_.erase(waiting_.begin());
    const std::string key = jobKey(job.folder, job.order);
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

bool ArchiveSorts::runJob(const Job& job, const std::string& key) {
  std::error_code missing;
  if (!std::filesystem::exists(job.folder / ArchiveStore::Meta::fileName, missing)) {
    // The folder is gone or is no archive: nothing to build and nothing failed.
    std::lock_guard held(lock_);
    progress_.erase(key);
    failures_.erase(key);
    return true;
  }
  if (writerBusy(job.folder)) {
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
    std::unique_ptr<ArchiveSortFile> existing;
    try {
      existing = ArchiveSortFile::open(job.folder, job.order);
    } catch (const ArchiveError&) {
      // A file that does not open is built again.
    }
    if (existing && !ArchiveSortFold::wanted(*existing, source)) {
      std::lock_guard held(lock_);
      progress_.erase(key);
      failures_.erase(key);
      return true;
    }
    existing.reset();
    ArchiveSortBuilder builder(source, job.folder, job.order);
    const auto built = builder.run(
        [&] {
          {
            std::lock_guard held(lock_);
            if (stopping_) return true;
          }
          return writerBusy(job.folder);
        },
        [&](double fraction) {
          std::lock_guard held(lock_);
          progress_[key] = fraction;
        });
    std::lock_guard held(lock_);
    if (built.paused) {
      waiting_.push_back(job);
    } else {
      progress_.erase(key);
      failures_.erase(key);
    }
  } catch (const std::exception&) {
    // The registry's callers see a failed order as a count (gaveUp), never as an error.
    finish(key, true);
  }
  return true;
}

void ArchiveSorts::finish(const std::string& key, bool failed) {
  std::lock_guard held(lock_);
  progress_.erase(key);
  if (failed) {
    ++failures_[key];
  } else {
    failures_.erase(key);
  }
}

void ArchiveSorts::scheduleKick() {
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

void ArchiveSorts::kick() {
  {
    std::lock_guard held(lock_);
    if (running_ || stopping_) return;
    running_ = true;
  }
  runJobs();
}

std::shared_ptr<ArchiveSortFile> ArchiveSorts::file(const std::filesystem::path& folder, ArchiveSortOrder order) {
  const auto url = folder / ArchiveSortOrders::fileName(order);
  const auto stamp = SortFileCalls::stampOf(url);
  if (!stamp) return nullptr;
  const std::string path = standardized(url);
  {
    std::lock_guard held(lock_);
    if (const auto found = opened_.find(path); found != opened_.end() && found->second->stamp() == *stamp) {
      return found->second;
    }
  }
  std::shared_ptr<ArchiveSortFile> opened;
  try {
    opened = std::make_shared<ArchiveSortFile>(url);
  } catch (const ArchiveError&) {
    // Damaged or unreadable: the caller lists without it and the registry rebuilds it.
    return nullptr;
  }
  std::lock_guard held(lock_);
  opened_[path] = opened;
  // Emptied whole rather than pruned: views that hold a file keep it alive anyway.
  if (opened_.size() > openedLimit) opened_.clear();
  return opened;
}

std::shared_ptr<ArchiveSortFile> ArchiveSorts::buildNow(ArchiveReadSource& source, const std::filesystem::path& folder,
                                                        ArchiveSortOrder order) {
  if (writerBusy(folder)) return nullptr;
  std::int64_t rows = 0;
  try {
    for (const auto& unit : source.sealedUnits()) rows += unit.counts.listed();
  } catch (const std::exception&) {
    // The background build meets the same error and counts it.
    return nullptr;
  }
  const std::string key = jobKey(folder, order);
  {
    std::lock_guard held(lock_);
    if (rows > smallRows_ || building_.contains(key)) return nullptr;
    building_.insert(key);
    std::erase_if(waiting_, [&](const Job& job) { return jobKey(job.folder, job.order) == key; });
  }
  std::shared_ptr<ArchiveSortFile> result;
  try {
    ArchiveSortBuilder builder(source, folder, order);
    builder.run();
    result = file(folder, order);
  } catch (const std::exception&) {
    // Answered as "no file yet": the list shows article order and the queue may try again.
  }
  std::lock_guard held(lock_);
  building_.erase(key);
  progress_.erase(key);
  changed_.notify_all();
  return result;
}

bool ArchiveSorts::waitUntilIdle(double timeoutSeconds) {
  std::unique_lock held(lock_);
  return changed_.wait_for(held, std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)),
                           [&] { return !running_ && waiting_.empty(); });
}

std::size_t ArchiveSorts::queued() const {
  std::lock_guard held(lock_);
  return waiting_.size();
}

std::int64_t ArchiveSorts::smallRows() const {
  std::lock_guard held(lock_);
  return smallRows_;
}

void ArchiveSorts::setSmallRows(std::int64_t rows) {
  std::lock_guard held(lock_);
  smallRows_ = rows;
}

namespace ArchiveSortWords {
namespace {

struct Texts {
  const char* phrase;
  const char* subject;
};

Texts textsOf(ArchiveSortOrder order) {
  switch (order) {
    case ArchiveSortOrder::date: return {"Exact date order", "The exact date order"};
    case ArchiveSortOrder::size: return {"Sorting by size", "The order by size"};
    case ArchiveSortOrder::name: return {"Sorting by name", "The order by name"};
    case ArchiveSortOrder::completeness: return {"Sorting by completeness", "The order by completeness"};
    case ArchiveSortOrder::posterName: return {"Sorting by poster name", "The order by poster name"};
    case ArchiveSortOrder::posterEmail: return {"Sorting by poster email", "The order by poster email"};
  }
  return {"Sorting", "The order"};
}

}  // namespace

std::string percentPart(std::optional<double> share) {
  if (!share) return {};
  const double percent = std::floor(*share * 100);
  return " (" + decimal(std::isfinite(percent) ? static_cast<std::int64_t>(std::clamp(percent, 0.0, 100.0)) : 0) + "%)";
}

std::string preparing(ArchiveSortOrder order, std::optional<double> share) {
  return std::string(textsOf(order).phrase) + " is being prepared" + percentPart(share) +
         ". Until then, posts are listed in the order they came.";
}

std::string couldNotPrepare(ArchiveSortOrder order) {
  return std::string(textsOf(order).subject) + " could not be prepared. Posts are listed in the order they came.";
}

}  // namespace ArchiveSortWords

}  // namespace plimsa
