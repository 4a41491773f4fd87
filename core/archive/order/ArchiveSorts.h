// ArchiveSorts: the process-wide registry of sort-order files. It queues build jobs (one
// per archive folder and order), runs them one at a time on its own thread, follows their
// progress and failures, gives an order up after its third failure, postpones work while
// this process writes into the archive, builds small archives at once in the caller's
// thread and hands out opened files from a small cache.
//
// Nothing of it is stored: a failed job runs again only when something prepares it again.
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

#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/base/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/Executors.h"

namespace plimsa {

class ArchiveSorts {
 public:
  struct Job {
    std::filesystem::path folder;
    std::string libraryID;  // empty in jobs made only for their key
    std::int64_t group = 0;
    ArchiveSortOrder order = ArchiveSortOrder::date;
    friend bool operator==(const Job&, const Job&) = default;
  };

  // The standardized folder path, one NUL, the order's word: library and group do not count.
  static std::string jobKey(const std::filesystem::path& folder, ArchiveSortOrder order);

  static constexpr std::size_t openedLimit = 32;
  static constexpr int giveUpAfter = 3;

  // `clock` times the retry of a postponed runner.
  explicit ArchiveSorts(std::shared_ptr<Clock> clock = Clock::system());
  // Pauses a build under way and waits for the runner to end.
  ~ArchiveSorts();
  ArchiveSorts(const ArchiveSorts&) = delete;
  ArchiveSorts& operator=(const ArchiveSorts&) = delete;

  static ArchiveSorts& shared();

  // Queues the orders not yet queued nor given up and starts the runner; returns at once.
  void prepare(const std::filesystem::path& folder, const std::string& libraryID, std::int64_t group,
               std::span<const ArchiveSortOrder> orders);
  // 0 while queued, the build's fraction while building; none when no job is queued or running.
  std::optional<double> preparing(const std::filesystem::path& folder, ArchiveSortOrder order);
  // Whether the order's job failed three times.
  bool gaveUp(const std::filesystem::path& folder, ArchiveSortOrder order);
  // The order's file in the folder, opened or from the cache; none when there is none or it
  // cannot be opened. A file replaced on disk is opened again; the old object stays valid.
  std::shared_ptr<ArchiveSortFile> file(const std::filesystem::path& folder, ArchiveSortOrder order);
  // Builds the file now when the archive's sealed units list at most smallRows rows and no
  // one builds it already; none otherwise or on any failure.
  std::shared_ptr<ArchiveSortFile> buildNow(ArchiveReadSource& source, const std::filesystem::path& folder,
                                            ArchiveSortOrder order);
  // How many jobs wait for the runner (a postponed runner's jobs included).
  std::size_t queued() const;
  // Whether nothing is queued or running before the timeout passed.
  bool waitUntilIdle(double timeoutSeconds);

  std::int64_t smallRows() const;
  void setSmallRows(std::int64_t rows);

  // Seconds before a runner postponed by this process's writer lock starts again.
  static constexpr double retryAfter = 2;

 private:
  void startRunner(std::unique_lock<std::mutex>& held);
  void runJobs();
  // Returns false when the runner postponed itself and must end.
  bool runJob(const Job& job, const std::string& key);
  void finish(const std::string& key, bool failed);
  void scheduleKick();
  void kick();
  bool writerBusy(const std::filesystem::path& folder) const;

  std::shared_ptr<Clock> clock_;
  mutable std::mutex lock_;
  std::condition_variable changed_;  // running, waiting or pendingKicks moved
  std::vector<Job> waiting_;
  std::map<std::string, double> progress_;
  std::map<std::string, int> failures_;
  bool running_ = false;
  std::map<std::string, std::shared_ptr<ArchiveSortFile>> opened_;
  std::set<std::string> building_;
  std::int64_t smallRows_ = 250000;
  int pendingKicks_ = 0;
  bool stopping_ = false;
  CancelSource stop_;
  // Last, so that it is the first to go: its thread ends before the fields it uses.
  SerialThread queue_{"plimsa.archive-sorts"};
};

// The two user texts about an order under an archived group's list.
namespace ArchiveSortWords {
// " (<share x 100 rounded down>%)", or nothing without a share.
std::string percentPart(std::optional<double> share);
// "<phrase> is being prepared[ (<percent>%)]. Until then, posts are listed in the order they came."
std::string preparing(ArchiveSortOrder order, std::optional<double> share);
// "<subject> could not be prepared. Posts are listed in the order they came."
std::string couldNotPrepare(ArchiveSortOrder order);
}  // namespace ArchiveSortWords

}  // namespace plimsa
