// ArchiveSorts: the process-wide registry of sort-order files. It queues build jobs (one
// per archive folder and order), runs them one at a time on its own thread, follows their
// progress and failures, gives an order up after its third failure, postpones work while
// this process writes into the archive, builds small archives at once in the caller's
// thread and hands out opened files from a small cache.
//
// Nothing of it is stored: a failed job runs again only when something prepares it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/archive/order/ArchiveBuildQueue.h"
#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/base/Clock.h"

namespace plimsa {

class ArchiveSorts final : public ArchiveBuildQueue {
 public:
  // The standardized folder path, one NUL, the order's word: library and group do not count.
  static std::string jobKey(const std::filesystem::path& folder, ArchiveSortOrder order);

  static constexpr std::size_t openedLimit = OpenedFiles<ArchiveSortFile>::limit;

  // `clock` times the retry of a postponed runner.
  explicit ArchiveSorts(std::shared_ptr<Clock> clock = Clock::system());
  // Pauses a build under way and waits for the runner to end.
  ~ArchiveSorts() override;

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

 private:
  bool build(const Job& job, ArchiveStoreSource& source, const std::function<bool()>& pause,
             const std::function<void(double)>& progress) override;

  OpenedFiles<ArchiveSortFile> opened_;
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
