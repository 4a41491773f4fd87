// DownloadRemover: takes downloads out of the library for good. Per download: claim it,
// stop its post-processing and its fetching, wait (bounded) until the download engine has
// let go of it, send its files to the Trash as asked, let the assembler forget its names,
// then delete its rows. Never throws; failures only lower the counts. Downloads of one call
// are removed one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Task.h"
#include "core/queue/CombineRecovery.h"
#include "core/queue/DownloadRemoval.h"
#include "core/queue/HeldDownloads.h"

namespace plimsa {

class Database;

// What the removal asks of the parts of the system that may still work on a download.
// Every hook is optional: one that is not set has nothing to stop.
struct RemovalHooks {
  // Cancels and awaits a running post-processing job; drops a queued one as stopped.
  std::function<Task<void>(std::int64_t)> stopPostProcessing;
  // Stops the download's fetching and stores it as cancelled.
  std::function<Task<void>(std::int64_t)> stopFetching;
  // True while the download engine still holds the download (active or activating).
  std::function<Task<bool>(std::int64_t)> isFetching;
  // Frees the names reserved for the files and paths and closes their part files.
  std::function<Task<void>(std::vector<std::int64_t> files, std::vector<std::string> paths)> forget;
};

class DownloadRemover {
 public:
  // How long the removal waits for the download engine to let go of a download before it
  // leaves that download alone (listed, stopped) and logs it.
  static constexpr std::chrono::seconds kLetGoLimit{30};
  static constexpr std::chrono::milliseconds kLetGoPoll{20};

  DownloadRemover(Database& db, std::shared_ptr<HeldDownloads> held, CombineRecovery& recovery, RemovalHooks hooks,
                  TrashAction trash, std::shared_ptr<Clock> clock = Clock::system(),
                  asio::any_io_executor pool = Executors::current().offload());

  // Removes the downloads (each once, in order); ids another operation holds are skipped.
  Task<RemoveReport> removeDownloads(std::span<const std::int64_t> ids, RemoveFiles files);

 private:
  Task<RemoveReport> removeOne(std::int64_t id, RemoveFiles files);
  Task<bool> waitForLetGo(std::int64_t id);

  Database& db_;
  std::shared_ptr<HeldDownloads> held_;
  CombineRecovery& recovery_;
  RemovalHooks hooks_;
  TrashAction trash_;
  std::shared_ptr<Clock> clock_;
  asio::any_io_executor pool_;
};

}  // namespace plimsa
