// Combiner: moves the files of several finished downloads into one new folder and points
// the download store at the new places. Each download is moved under a combine journal
// written before its first move and removed once its rows name the new places, so that a
// crash at any point leaves something CombineRecovery can finish or undo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/queue/CombineJournal.h"
#include "core/queue/CombineRecovery.h"
#include "core/queue/HeldDownloads.h"

namespace plimsa {

class Database;

struct CombineReport {
  std::string folder;         // the combined folder
  std::int64_t moved = 0;     // files actually moved (an unpack folder that moved along is none)
  std::int64_t numbered = 0;  // items that took a numbered name (only when every download was combined)
  std::int64_t downloads = 0;
  std::int64_t asked = 0;
  friend bool operator==(const CombineReport&, const CombineReport&) = default;
};

// Where the fault hook of tests is asked.
struct CombineFault {
  enum class Kind { beforeMove, beforeWrite, beforeMoveBack };
  Kind kind = Kind::beforeMove;
  std::int64_t value = 0;  // the move's position over the whole combine, or the download
  friend bool operator==(const CombineFault&, const CombineFault&) = default;
};

// Thrown by a fault hook to stop on the spot as a crash would: nothing is undone.
class CombineKilled final : public Error {
 public:
  CombineKilled() : Error("The move was stopped.") {}
};

using CombineFaultHook = std::function<void(const CombineFault&)>;
using CombineProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// One download's plan.
struct CombinePlan {
  CombineJournal journal;
  std::int64_t numbered = 0;
  bool usable = false;  // every file reachable, inside its root, and at least one move
};

// Blocking. `taken` holds the lowercased destinations already planned in this combine.
CombinePlan planCombineMoves(const DownloadRow& row, const std::vector<DownloadFileRow>& files, const std::string& inside,
                             const std::string& name, std::set<std::string>& taken);

struct CombineRun {
  std::int64_t done = 0;   // moves made, the unpack folder among them
  std::int64_t files = 0;  // of those, the downloaded files
  bool completed = false;
  bool movedBack = false;
};

// Blocking. Moves the journal's items; on a failure takes back what it moved.
CombineRun runCombineMoves(const CombineJournal& journal, const Offload::CancelCheck& stop, const CombineFaultHook& fault,
                           std::int64_t base, const CombineProgress& progress, std::int64_t total);

class Combiner {
 public:
  static constexpr const char* kBusy = "A download that is still being fetched, checked or unpacked cannot be moved yet.";
  static constexpr const char* kCutShort =
      "An earlier move into one folder was cut short and could not be finished yet. Its files are safe. Connect the "
      "disk it used and try again.";

  // `idle`: whether the download engine no longer holds the download.
  Combiner(Database& db, std::shared_ptr<HeldDownloads> held, CombineRecovery& recovery, CombineRecovery::Movable idle,
           CombineFaultHook fault = {}, asio::any_io_executor pool = Executors::current().offload());

  // The folder name a combine would use for what the user typed ("Combined" at worst).
  static std::string folderName(std::string_view typed);

  Task<CombineReport> combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                              CombineProgress progress = {}, CancelToken token = {});

 private:
  Task<CombineReport> combineClaimed(const std::vector<std::int64_t>& ids, const std::string& name,
                                     const std::string& inside, CombineProgress progress, CancelToken token);

  Database& db_;
  std::shared_ptr<HeldDownloads> held_;
  CombineRecovery& recovery_;
  CombineRecovery::Movable idle_;
  CombineFaultHook fault_;
  asio::any_io_executor pool_;
};

}  // namespace plimsa
