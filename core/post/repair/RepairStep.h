// RepairStep: the check-and-repair step of post-processing. It reads a download's PAR2
// files into recovery sets, verifies every set against the files on disk, and then decides:
// everything is whole (perhaps after giving misnamed files their proper names), more repair
// files must be fetched first, the damage cannot be repaired, or there was nothing to check.
// When the recovery data suffices it rebuilds the damaged and missing files and records
// every file that became whole in the download's rows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "core/par2/Par2Repairer.h"
#include "core/par2/Par2Set.h"
#include "core/par2/Verdicts.h"
#include "core/post/PostStep.h"

namespace plimsa {

class RepairStep : public PostStep {
 public:
  // Moves a file to the Trash; throws when it cannot.
  using Trash = std::function<void(const std::string& path)>;

  explicit RepairStep(std::int64_t memoryBudget = Par2Repairer::kDefaultMemoryBudget, Trash trash = {})
      : memoryBudget_(memoryBudget), trash_(std::move(trash)) {}

  Task<StepOutcome> perform(const PostJob& job, const StepContext& context) override;

  // The held repair files to fetch for a set short of `needed` blocks: the subset whose
  // blocks reach the need with the least excess; empty for a need below 1; nothing when
  // even all of them fall short. Time and memory follow the need (at most a set's slice
  // count), never the block counts that volume names claim.
  static std::optional<std::vector<std::int64_t>> chooseVolumes(std::int64_t needed,
                                                                const std::vector<DownloadFileRow>& volumes,
                                                                std::int64_t sliceSize);
  // Blocks a repair file is expected to bring.
  static std::int64_t weight(const DownloadFileRow& file, std::int64_t sliceSize);
  // The blocks of all of them; stops at the largest 64-bit count rather than wrapping round.
  static std::int64_t totalWeight(const std::vector<DownloadFileRow>& volumes, std::int64_t sliceSize);

  // Finds the row that stands for every file the repair of one set rebuilt and marks it
  // whole at the rebuilt file's path. Adds to `obsolete` the path of every misnamed copy
  // as soon as its row points at the rebuilt file: the caller deletes them once every set
  // is done, since a later set may still read slices from them, or when it stops early.
  // `obsolete` must outlive the task, which the caller awaits at once.
  static Task<void> recordRebuilt(const Par2Set& set, const std::vector<FileVerdict>& perFile, const FoundSlices& found,
                                  const std::vector<std::string>& rebuilt, const PostJob& job,
                                  std::shared_ptr<Database> db, std::vector<std::string>& obsolete);

 private:
  std::int64_t memoryBudget_;
  Trash trash_;
};

}  // namespace plimsa
