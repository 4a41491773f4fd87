// The protocol of a post-processing step and its records: the job a step works on, what
// the post-processor hands it for each call, and the one outcome it answers. The repair
// step (PAR2 check and repair) is one such step; the post-processor drives them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/queue/PostOptions.h"
#include "core/db/PostStage.h"

namespace plimsa {

class ActivityCenter;
class Database;

struct PostJob {
  std::int64_t downloadID = 0;
  std::string destination;             // the download's folder
  std::vector<DownloadFileRow> files;  // its file rows
  bool lastFetchRound = false;         // post_rounds above 1: this fetch round is the last
  bool wholeFolder = false;            // the download's source is "folder"
  bool once = false;                   // asked for once, by hand (post_once)
  PostOptions options;                 // the effective options (empty when none)
  std::vector<std::string> folders;    // distinct folders of the files' final paths, in order
  std::optional<std::string> password; // the archive password known for the download
  bool saveWhatIsWhole = false;        // unpack from what is whole although damage was not repaired
};

struct StepContext {
  std::shared_ptr<Database> db;
  std::shared_ptr<ActivityCenter> activity;  // may be empty
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  // Writes checking, repairing or unpacking to the download's row; other stages are ignored.
  std::function<Task<void>(PostStage)> setStage;
  // The post-processor's cancellation; blocking work sees it through its stop check.
  CancelToken cancel;
};

// What a step answers.
struct StepOutcome {
  struct Whole {
    std::optional<std::string> note;
    friend bool operator==(const Whole&, const Whole&) = default;
  };
  struct FetchMore {
    std::vector<std::int64_t> fileIDs;
    std::string message;
    friend bool operator==(const FetchMore&, const FetchMore&) = default;
  };
  struct NeedsPassword {
    std::optional<std::string> message;
    friend bool operator==(const NeedsPassword&, const NeedsPassword&) = default;
  };
  struct Problem {
    std::string message;
    friend bool operator==(const Problem&, const Problem&) = default;
  };
  struct NothingToCheck {
    friend bool operator==(const NothingToCheck&, const NothingToCheck&) = default;
  };

  std::variant<Whole, FetchMore, NeedsPassword, Problem, NothingToCheck> value;

  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

class PostStep {
 public:
  virtual ~PostStep() = default;
  virtual Task<StepOutcome> perform(const PostJob& job, const StepContext& context) = 0;
};

}  // namespace plimsa
