// DownloadUpkeep: everything a user does to downloads besides starting them, bound to the
// running download engine: failure reports and retries, repair files, removing, clearing
// and the saved list, queue moves, post-processing tools on downloads and folders,
// finishing with what arrived, combining and relocating. The engine's segment scheduler
// answers "is it still fetched?", its assembler forgets the names of removed files, and
// the post-processor comes in through PostTools until it exists as a type of its own.
//
//   DownloadUpkeep upkeep(db, engine, {.post = tools, .trash = trash});
//   co_await upkeep.retryFailed(id);
//   co_await upkeep.clearFinished();
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/db/LibraryRows.h"
#include "core/queue/CombineRecovery.h"
#include "core/queue/Combiner.h"
#include "core/queue/DownloadRemover.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/Relocator.h"
#include "core/queue/PostOptions.h"

namespace plimsa {

class Database;
class DownloadEngine;

// One post-processing tool run once more by hand.
enum class DownloadTool { checkAndRepair, unpack, join };
PostOptions postOptionsOf(DownloadTool tool) noexcept;

// What the upkeep asks of post-processing. A hook that is not set refuses or has nothing
// to stop.
struct PostTools {
  // Queues one run of the options on a finished download; false when refused (not
  // finished, busy, queued already, held, still fetched, or post-processing has closed).
  std::function<Task<bool>(PostOptions, std::int64_t)> runTool;
  // Cancels and awaits a running job of the download; drops a queued one as stopped.
  std::function<Task<void>(std::int64_t)> stop;
};

// The regular files directly inside a folder, by name, with their sizes: hidden names,
// the system's own work files, folders and links are left out. Blocking. Throws
// FileError when the folder cannot be listed and PlimsaError::invalid when it holds more
// than `limit` files.
std::vector<FolderJobFile> listFolderFiles(const std::filesystem::path& folder, std::size_t limit);
// True for the root folder and for the top folder of any mounted volume.
bool isWholeVolume(const std::filesystem::path& folder);

class DownloadUpkeep {
 public:
  struct Settings {
    PostTools post;
    TrashAction trash;                    // Trash::moveToTrash when absent
    std::shared_ptr<Clock> clock;         // the system clock when absent (waits)
    std::function<std::int64_t()> now;    // seconds since 1970; the system's when absent
    asio::any_io_executor pool;           // blocking file work; the offload pool when absent
    CombineFaultHook combineFault;        // tests only
  };

  static constexpr std::size_t kFolderFileLimit = 20000;
  static constexpr const char* kNotAFolder = "That is not a folder.";
  static constexpr const char* kWholeDisk = "A whole disk cannot be checked. Choose a folder on it.";
  static constexpr const char* kTooManyFiles = "That folder holds too many files to check at once.";
  static constexpr const char* kClosing = "Veldrian is closing, so the folder was not looked at.";

  DownloadUpkeep(Database& db, std::shared_ptr<DownloadEngine> engine, Settings settings);

  // ---- Failures and repair files.
  Task<FailureReport> failures(std::int64_t download);
  // Puts the bad parts of a finished download back in the queue and starts it; gives their
  // number (0: nothing to do, or the download may not be touched now).
  Task<std::int64_t> retryFailed(std::int64_t download);
  Task<RepairSearch> findRepairFiles(std::int64_t download);
  Task<std::int64_t> addRepairFiles(std::int64_t download, std::vector<std::int64_t> files, PostOptions options);

  // ---- Removing, combining, relocating.
  Task<RemoveReport> removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files);
  Task<CombineRecovery::Outcome> finishCombineJournal();
  Task<CombineReport> combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                              CombineProgress progress = {}, CancelToken token = {});
  Task<RelocationPreview> relocatePlan(std::int64_t download, std::string folder);
  Task<std::int64_t> relocate(std::int64_t download, std::string folder);

  // ---- Clearing and the saved list.
  Task<std::vector<SavedRow>> savedList(std::int64_t limit);
  Task<std::int64_t> clearFromList(std::vector<std::int64_t> ids);
  Task<std::int64_t> clearFinished();
  Task<RemoveReport> clearFailed();
  Task<std::int64_t> clearSavedCount();
  Task<std::int64_t> clearSaved();

  // ---- Queue moves, tools, finishing with what arrived.
  Task<void> moveInQueue(std::vector<std::int64_t> ids, bool toFront);
  Task<bool> runTool(DownloadTool tool, std::int64_t download);
  // Records the folder as a finished download of the files in it and runs the tool on it;
  // gives the new download's id.
  Task<std::int64_t> runToolOnFolder(DownloadTool tool, std::filesystem::path folder);
  Task<bool> finishWithWhatArrived(std::int64_t download);

 private:
  // Active or being activated in the download engine.
  Task<bool> fetching(std::int64_t download);
  // Whether a finished download may be fetched again (retry, repair files).
  Task<bool> mayFetchAgain(const DownloadRow& row);
  std::int64_t nowSeconds() const;

  Database& db_;
  std::shared_ptr<DownloadEngine> engine_;
  std::shared_ptr<HeldDownloads> held_;
  Settings settings_;
  CombineRecovery recovery_;
  DownloadRemover remover_;
  Combiner combiner_;
  Relocator relocator_;
};

}  // namespace plimsa
