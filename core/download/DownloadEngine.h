// DownloadEngine: turns queued downloads into running fetches. It owns the segment
// scheduler, the assembler, the decode slots and the backup servers' health, and starts
// crews: one task per scheduler generation running a fixed number of workers per server
// lane. Each worker holds at most one connection of its lane, asks the scheduler for
// parts, fetches and decodes them and reports a verdict on each.
//
//   auto engine = DownloadEngine::make(db, servers, {.tuning = tuning, .onClosed = closed});
//   co_await engine->start(downloadID);      // after queueing or resuming a download
//   co_await engine->stop(id, DownloadState::paused, std::nullopt, false);
//   co_await engine->shutdown();             // before the pools are closed
#pragma once

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"
#include "core/download/PartFetch.h"
#include "core/download/SegmentScheduler.h"
#include "core/queue/HeldDownloads.h"

#include <memory>
#include <vector>

namespace plimsa {

class DownloadEngine : public Actor, public std::enable_shared_from_this<DownloadEngine> {
 public:
  struct Settings {
    DownloadTuning tuning;
    std::shared_ptr<ActivityCenter> activity;  // where workers post events; may be absent
    std::shared_ptr<HeldDownloads> held;       // a fresh, empty set when absent
    DownloadClosed onClosed;                   // told of every download that finished
    std::shared_ptr<Clock> clock;              // the system clock when absent
    // Where workers run, where parts are decoded and written, and where blocking closes and
    // syncs wait; the shared executors when absent.
    asio::any_io_executor network, work, blocking;
  };

  // At least one server: lane 0 is the first.
  static std::shared_ptr<DownloadEngine> make(Database& db, std::vector<ServerRuntime> servers, Settings settings);

  // Activates the download and starts a crew when none runs. Never throws.
  Task<void> start(std::int64_t download);
  // Stops a download (pause, cancel, removal); see SegmentScheduler::stop.
  Task<void> stop(std::int64_t download, DownloadState state, std::optional<std::string> message, bool force,
                  std::optional<double> drain = std::nullopt);
  // Puts every active download back in the queue (connections closed at once) and returns
  // when every crew has ended.
  Task<void> shutdown();

  const std::shared_ptr<SegmentScheduler>& scheduler() const noexcept { return context_.scheduler; }
  const std::shared_ptr<Assembler>& assembler() const noexcept { return context_.assembler; }
  const DownloadContext& context() const noexcept { return context_; }
  // The downloads held back from fetching, shared with the rest of the system.
  const std::shared_ptr<HeldDownloads>& held() const noexcept { return held_; }

  DownloadEngine(Database& db, std::vector<ServerRuntime> servers, Settings settings);

 private:
  DownloadContext context_;
  std::shared_ptr<HeldDownloads> held_;
  asio::any_io_executor network_;
  std::vector<OneShot<void>> crews_;
};

// Runs one crew: every worker of every lane, until the scheduler ends them.
Task<void> runCrew(int generation, DownloadContext context, asio::any_io_executor network);

}  // namespace plimsa
