// UnpackStep: the post-processing step that unpacks a finished download's archives into its
// folder. A run plans (which sets, which extractors, whether their listings and the disk
// allow it), unpacks one set after the other into hidden work folders beside the archives
// under a watcher that stops an extraction grown too large, a disk running low or an
// extractor that stopped moving, unpacks archives found inside (up to five levels), all of
// it within one budget derived from the download's size, sweeps each result, and only when every set is done moves the results into place, records them
// and, when asked, moves the archives to the Trash. Split files are joined.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Clock.h"
#include "core/post/Extractor.h"
#include "core/post/PostStep.h"
#include "core/post/unpack/UnpackLimits.h"

namespace plimsa {

class UnpackStep final : public PostStep {
 public:
  using FreeSpace = std::function<std::int64_t(const std::string& folder)>;
  using Trash = std::function<void(const std::string& file)>;
  using SavedPasswords = std::function<std::vector<std::string>()>;
  using Trip = UnpackTrip;
  using Halt = UnpackHalt;

  struct Parts {
    std::vector<std::shared_ptr<const Extractor>> extractors = Extractors::all();
    UnpackLimits limits;
    FreeSpace freeSpace;            // empty: the free bytes of the disk
    Trash trash;                    // empty: the user's Trash
    SavedPasswords savedPasswords;  // empty: none
    std::shared_ptr<Clock> clock;   // the watcher's ticks; empty: the system clock
  };

  // One archive set as a run unpacks it.
  struct Plan {
    ArchiveSet set;
    std::vector<std::shared_ptr<const Extractor>> engines;
    std::int64_t archiveBytes = 0;
    std::optional<std::int64_t> listed;  // what the first engine's listing adds up to
  };

  UnpackStep();
  explicit UnpackStep(std::vector<std::shared_ptr<const Extractor>> extractors);
  explicit UnpackStep(Parts parts);

  Task<StepOutcome> perform(const PostJob& job, const StepContext& context) override;

  const Parts& parts() const noexcept { return parts_; }

  // Extracts one planned set into `out` (inside its work folder `work`): the first engine
  // that does not call the set unsupported does it, under the watcher, within what is left
  // of `budget`, which it charges with what it wrote. Throws UnpackTrip tooLarge beyond it.
  Task<Extracted> unpackSet(const Plan& plan, const std::string& work, const std::string& out,
                            const std::vector<std::string>& passwords, ExtractProgress progress,
                            UnpackBudget& budget, CancelToken token) const;

  // Unpacks in place the archives of a tree that holds nothing but archives and side
  // files, level after level down to the fifth, within `budget`. An archive that cannot be
  // unpacked is left as it is; only exceeding the budget fails (UnpackTrip tooLarge), since
  // then the download as a whole unpacks to more than it may.
  Task<void> unpackInnerArchives(const std::string& folder, const std::string& work,
                                 const std::vector<std::string>& passwords, int depth,
                                 const std::shared_ptr<ActivityCenter>& activity, UnpackBudget& budget,
                                 CancelToken token) const;

  // The outcome and sentence for the error that ended a run; may post the reason.
  StepOutcome failureOutcome(std::exception_ptr error, const ArchiveSet* set,
                             const std::optional<std::string>& password, ActivityCenter* activity) const;

  // Runs the engine beside a watcher that looks at `out` once a tick; no file it writes may
  // be larger than `cap`, and however it ends, a tree grown past `cap` is a trip.
  Task<Extracted> watchedExtract(const ArchiveSet& set, const std::string& out,
                                 const std::vector<std::string>& passwords, const Extractor& engine,
                                 ExtractProgress progress, std::int64_t cap, CancelToken token) const;

  // The extractors that can handle the set, in the step's order.
  std::vector<std::shared_ptr<const Extractor>> enginesFor(const ArchiveSet& set) const;

  // The progress of one plan: counts capped at the plan's weight, added to `base`.
  static ExtractProgress planProgress(std::function<void(std::int64_t, std::int64_t)> progress, std::int64_t base,
                                      const Plan& plan, std::int64_t total);
  static std::int64_t weight(const Plan& plan) noexcept;
  // Whether the download's repair files list every one of the files.
  static bool coveredByRepairFiles(const std::vector<std::string>& files, const PostJob& job);
  // Extensions of the side files that may sit beside archives inside an archive.
  static bool isSideFile(const std::string& name);

 private:
  Parts parts_;
};

}  // namespace plimsa
