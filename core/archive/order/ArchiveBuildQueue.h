// ArchiveBuildQueue: what the registries of derived archive files (sort orders, titles)
// share. Jobs wait first in first out, one runner at a time takes them on its own serial
// thread, progress and failures are kept per job key, a key is given up after its third
// failure, a runner that meets this process's writer lock requeues and restarts after
// `retryAfter` seconds of the injected clock, and a build at once (`claim` ... `release`)
// keeps the runner off the same key. Nothing is stored: a failed job runs again only when
// something asks for it again.
//
// A registry implements `build` and must call `shutdown` first in its destructor, so the
// runner never outlives the registry's own fields.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"

namespace plimsa {

class ArchiveStoreSource;

class ArchiveBuildQueue {
 public:
  struct Job {
    std::filesystem::path folder;
    std::string libraryID;
    std::int64_t group = 0;
    ArchiveSortOrder order = ArchiveSortOrder::date;  // sort-order jobs only
    std::string key;
  };

  static constexpr int giveUpAfter = 3;
  static constexpr double retryAfter = 2;
  // Real seconds a build at once waits for the runner's build of the same small archive.
  static constexpr double claimWait = 30;

  ArchiveBuildQueue(const ArchiveBuildQueue&) = delete;
  ArchiveBuildQueue& operator=(const ArchiveBuildQueue&) = delete;

  // How many jobs wait for the runner (a postponed runner's jobs included).
  std::size_t queued() const;
  // Whether nothing is queued or running before the timeout passed; a timeout of 0 or less
  // is over before the state is looked at.
  bool waitUntilIdle(double timeoutSeconds);
  std::int64_t smallRows() const;
  void setSmallRows(std::int64_t rows);

 protected:
  ArchiveBuildQueue(const char* threadName, std::shared_ptr<Clock> clock);
  virtual ~ArchiveBuildQueue();

  // Queues each job unless its key waits already or was given up; starts the runner.
  void enqueue(std::vector<Job> jobs);
  std::optional<double> progressOf(const std::string& key) const;
  bool gaveUpKey(const std::string& key) const;
  void setProgress(const std::string& key, double share);
  // A success (or nothing to do) forgets the key's progress and failures; a failure counts.
  void record(const std::string& key, bool failed);
  // Puts the job back at the end of the queue (a paused build).
  void requeue(Job job);
  // Ends the runner for now: the job goes back and the runner restarts after retryAfter.
  void postpone(Job job);
  bool stopping() const;
  // For a build at once: while the runner (or another build at once) builds the key, waits
  // up to `waitSeconds` for it to end, so that a small archive never shows its list in the
  // order rows came merely because the runner was building the same file; false when it
  // still builds after that or the queue stops. Else the key is marked and taken out of
  // the queue until `release`.
  bool claim(const std::string& key, double waitSeconds = claimWait);
  void release(const std::string& key);
  // Stops the runner and waits for it; the first thing a registry's destructor does.
  void shutdown();

  // Builds one job's file from the archive (opened read-only) unless the file there is
  // fresh; `pause` says when to stop at the next step, `progress` takes the share done.
  // True when the build paused. An error counts as the key's failure.
  virtual bool build(const Job& job, ArchiveStoreSource& source, const std::function<bool()>& pause,
                     const std::function<void(double)>& progress) = 0;

 private:
  // Runs one job on the runner's thread; false when it postponed the runner. A folder
  // without an archive is done (nothing failed); while this process writes into the
  // archive the runner is postponed.
  bool runJob(const Job& job);
  void startRunner(std::unique_lock<std::mutex>& held);
  void runJobs();
  void kick();

  std::shared_ptr<Clock> clock_;
  mutable std::mutex lock_;
  std::condition_variable changed_;  // running, waiting or pendingKicks moved
  std::vector<Job> waiting_;
  std::map<std::string, double> progress_;
  std::map<std::string, int> failures_;
  bool running_ = false;
  std::set<std::string> building_;
  std::int64_t smallRows_ = 250000;
  int pendingKicks_ = 0;
  bool stopping_ = false;
  CancelSource stop_;
  // Last, so that it is the first to go: its thread ends before the fields it uses.
  SerialThread queue_;
};

// Opened files of one kind keyed by their standardized path, handed out again while the
// file on disk is the one opened (same stamp); emptied whole above `limit` entries. A file
// that does not open is none. Safe from any thread.
template <class File>
class OpenedFiles {
 public:
  static constexpr std::size_t limit = 32;

  std::shared_ptr<File> get(const std::filesystem::path& url) {
    const auto stamp = SortFileCalls::stampOf(url);
    if (!stamp) return nullptr;
    const std::string path = SortFileCalls::standardized(url);
    {
      std::lock_guard held(lock_);
      if (const auto found = files_.find(path); found != files_.end() && found->second->stamp() == *stamp) {
        return found->second;
      }
    }
    std::shared_ptr<File> opened;
    try {
      opened = std::make_shared<File>(url);
    } catch (const ArchiveError&) {
      // Damaged or unreadable: the caller reads without it and the registry rebuilds it.
      return nullptr;
    }
    std::lock_guard held(lock_);
    files_[path] = opened;
    // Emptied whole rather than pruned: readers that hold a file keep it alive anyway.
    if (files_.size() > limit) files_.clear();
    return opened;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<File>> files_;
};

}  // namespace plimsa
