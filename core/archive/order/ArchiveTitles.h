// ArchiveTitles: the process-wide registry of title files. It queues build jobs (one per
// archive folder), runs them one at a time on its own thread, follows their progress and
// failures, gives a folder up after its third failure, postpones work while this process
// writes into the archive, builds small archives at once in the caller's thread and hands
// out opened files from a small cache. A title file is fresh only when it was built from
// the archive's present change mark under the present title rules.
//
// It works as the sort-order registry does (ArchiveSorts), with one job per folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/base/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/Executors.h"

namespace plimsa {

class ArchiveTitles {
 public:
  struct Job {
    std::filesystem::path folder;
    std::string libraryID;
    std::int64_t group = 0;
  };

  static constexpr std::size_t openedLimit = 32;
  static constexpr int giveUpAfter = 3;
  static constexpr double retryAfter = 2;

  // `clock` times the retry of a postponed runner.
  explicit ArchiveTitles(std::shared_ptr<Clock> clock = Clock::system());
  // Pauses a build under way and waits for the runner to end.
  ~ArchiveTitles();
  ArchiveTitles(const ArchiveTitles&) = delete;
  ArchiveTitles& operator=(const ArchiveTitles&) = delete;

  static ArchiveTitles& shared();

  // Queues the folder unless it is queued or given up, and starts the runner; returns at once.
  void prepare(const std::filesystem::path& folder, const std::string& libraryID, std::int64_t group);
  // 0 while queued, the build's share while building; none otherwise.
  std::optional<double> preparing(const std::filesystem::path& folder);
  bool gaveUp(const std::filesystem::path& folder);
  // The folder's title file as it is on disk now (fresh or not), opened or from the cache;
  // none when there is none or it does not open.
  std::shared_ptr<ArchiveTitleFile> file(const std::filesystem::path& folder);
  // Whether the file was built under the present title rules from an archive with this mark.
  static bool isFresh(const ArchiveTitleFile& file, std::span<const std::int64_t> mark);
  // Builds the file now when all the source's units list at most smallRows rows, no one
  // builds it already and this process does not write into the archive; none otherwise or
  // on any failure.
  std::shared_ptr<ArchiveTitleFile> buildNow(ArchiveReadSource& source, const std::filesystem::path& folder);
  std::size_t queued() const;
  bool waitUntilIdle(double timeoutSeconds);

  std::int64_t smallRows() const;
  void setSmallRows(std::int64_t rows);

 private:
  void startRunner(std::unique_lock<std::mutex>& held);
  void runJobs();
  bool runJob(const Job& job, const std::string& key);
  void record(const std::string& key, bool failed);
  void scheduleKick();
  void kick();

  std::shared_ptr<Clock> clock_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Job> waiting_;
  std::map<std::string, double> progress_;
  std::map<std::string, int> failures_;
  bool running_ = false;
  std::set<std::string> building_;
  std::map<std::string, std::shared_ptr<ArchiveTitleFile>> opened_;
  std::int64_t smallRows_ = 250000;
  int pendingKicks_ = 0;
  bool stopping_ = false;
  CancelSource stop_;
  // Last, so that it is the first to go: its thread ends before the fields it uses.
  SerialThread queue_{"plimsa.archive-titles"};
};

}  // namespace plimsa
