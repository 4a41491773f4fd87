// CombineRecovery: settles a combine journal that outlived its combine (a crash, a disk
// that went away, an undo that failed). It finishes the moves when it can, else moves
// everything back, else leaves the journal for a later attempt; files and rows end in
// agreement or stay as they were. It never throws.
//
// The journal is read back from the library after a crash, so it is treated as outside
// input: a move is acted on only when it takes an item from below the download's own root
// folder straight into the combined folder, the combined folder being one plain folder
// name under the journal's destination. Any other move is left alone (and logged).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/queue/CombineJournal.h"
#include "core/queue/HeldDownloads.h"

namespace plimsa {

class Database;

class CombineRecovery {
 public:
  // Whether nothing works on the download any more: fetching, checking and unpacking are
  // over and the download engine no longer holds it.
  using Movable = std::function<Task<bool>(const DownloadRow&)>;

  enum class Outcome {
    none,          // no journal, or it could not be read
    dropped,       // unreadable, or it named a download that is gone or replaced
    left,          // kept for a later attempt
    alreadyDone,   // the rows already named the new places
    completed,     // the moves were finished and the rows written
    movedBack,     // the moves were taken back; the old rows stand
  };

  CombineRecovery(Database& db, std::shared_ptr<HeldDownloads> held, Movable movable,
                  asio::any_io_executor pool = Executors::current().offload());

  // Runs the recovery unless a combine or another recovery is running already (that one
  // settles the journal); then returns at once with `left`.
  Task<Outcome> finish();
  // The recovery itself; the caller holds HeldDownloads::beginMoving.
  Task<Outcome> recover();

  // The state half of the movability test: done (damaged or not) and no post-processing
  // stage under way.
  static bool isSettled(const DownloadRow& row);
  // The journal with only the moves the recovery may act on (see above); `ignored` gets
  // the others.
  static CombineJournal trusted(const CombineJournal& journal, const std::string& oldRoot,
                                std::vector<CombineJournal::Move>* ignored = nullptr);

 private:
  Task<void> dropJournal();

  Database& db_;
  std::shared_ptr<HeldDownloads> held_;
  Movable movable_;
  asio::any_io_executor pool_;
};

}  // namespace plimsa
