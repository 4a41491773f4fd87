// ArchiveTitles: the process-wide registry of title files. It queues build jobs (one per
// archive folder), runs them one at a time on its own thread, follows their progress and
// failures, gives a folder up after its third failure, postpones work while this process
// writes into the archive, builds small archives at once in the caller's thread and hands
// out opened files from a small cache. A title file is fresh only when it was built from
// the archive's present change mark under the present title rules.
//
// It works as the sort-order registry does (ArchiveSorts), with one job per folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/archive/order/ArchiveBuildQueue.h"
#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/base/Clock.h"

namespace plimsa {

class ArchiveTitles final : public ArchiveBuildQueue {
 public:
  static constexpr std::size_t openedLimit = OpenedFiles<ArchiveTitleFile>::limit;

  // `clock` times the retry of a postponed runner.
  explicit ArchiveTitles(std::shared_ptr<Clock> clock = Clock::system());
  // Pauses a build under way and waits for the runner to end.
  ~ArchiveTitles() override;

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

 private:
  bool build(const Job& job, ArchiveStoreSource& source, const std::function<bool()>& pause,
             const std::function<void(double)>& progress) override;

  OpenedFiles<ArchiveTitleFile> opened_;
};

}  // namespace plimsa
