// ArchiveSortBuilder: builds the sort-order file of one archive folder and one order as an
// external sort. A plan lists the sealed blocks; consecutive blocks are cut into runs of
// about `runRows` listed rows, several built at once, each sorted in memory and written to
// a run file; then all runs are merged into the file in one pass. Every work file lives in
// the order's build folder, so a paused, stopped or killed build resumes where it was as
// long as the archive's blocks are still those of the stored plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/read/ArchiveReadSource.h"

namespace plimsa {

struct ArchiveSortBuild {
  std::int64_t entries = 0;       // written to the file (0 unless finished)
  std::int64_t blocks = 0;        // plan blocks used
  std::int64_t runs = 0;          // run files of the build so far, taken over and new
  std::int64_t runsTakenOver = 0; // of an earlier call
  std::int64_t runBytes = 0;      // all run files when the merge began
  std::int64_t fileBytes = 0;     // the finished file
  double runSeconds = 0;
  double mergeSeconds = 0;
  double seconds = 0;
  bool paused = false;
  friend bool operator==(const ArchiveSortBuild&, const ArchiveSortBuild&) = default;
};

class ArchiveSortBuilder {
 public:
  ArchiveSortBuilder(ArchiveReadSource& source, std::filesystem::path folder, ArchiveSortOrder order);

  std::int64_t runRows = 1048576;
  std::int64_t workers = 0;  // runs built at once; 0: one per processor
  // Listed rows held by all the runs built at once: each run closes by runRows or by its
  // share of this, so that a build on many cores needs no more memory than on a few.
  std::int64_t memoryRows = 2097152;
  std::optional<std::int64_t> stopAfterRuns;

  // Synchronous. `pause` is asked before every batch of runs and every 1048576 merged
  // entries; `progress` gets 0 ... 0.8 over the runs, 0.8 ... 1 over the merge, 1 when done.
  // Both are called on the calling thread. Errors of the source, the work files and the
  // final rename are thrown; finished runs and the plan stay for the next call.
  ArchiveSortBuild run(const std::function<bool()>& pause = nullptr,
                       const std::function<void(double)>& progress = nullptr);

  std::filesystem::path buildFolder() const;

 private:
  ArchiveReadSource& source_;
  std::filesystem::path folder_;
  ArchiveSortOrder order_;
};

}  // namespace plimsa
