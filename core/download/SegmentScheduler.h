// SegmentScheduler: decides which part of which queued download every worker of every server
// lane fetches next. It pages the pending segments of each activated download out of the
// library, hands them out one PartJob at a time in queue order within the in-flight byte
// budget, queues retries per lane, parks idle workers and wakes them, collects the workers'
// verdicts and writes the outcomes in batches (after the bytes they stand for are durable),
// finishes files and downloads, and stops downloads.
//
// Lane 0 is the main server and gets every new part; lanes 1 and up serve only parts queued
// for them after the servers before them could not deliver.
//
// An actor: every field is touched on its strand; between two co_awaits nothing else runs.
#pragma once

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/db/LibraryRows.h"
#include "core/download/PartJob.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace plimsa {

class Assembler;
class Database;
class NNTPClient;

// What one running worker holds, so that a stop can close its connection or cancel its
// request for one at any time.
struct WorkerHold {
  std::mutex lock;
  std::shared_ptr<NNTPClient> held;
  std::optional<CancelSource> attempt;

  std::shared_ptr<NNTPClient> take() {
    std::lock_guard g(lock);
    return std::exchange(held, nullptr);
  }
  void put(std::shared_ptr<NNTPClient> client) {
    std::lock_guard g(lock);
    held = std::move(client);
  }
  bool holds() {
    std::lock_guard g(lock);
    return held != nullptr;
  }
};

// The end of a download: download id and the state it ended in.
using DownloadClosed = std::function<Task<void>(std::int64_t, DownloadState)>;

// Writes a download's state, message and finished_at as one statement (runs on the
// database's thread).
void storeDownloadState(Database& db, std::int64_t download, DownloadState state,
                        const std::optional<std::string>& message, std::optional<std::int64_t> finishedAt);

class SegmentScheduler : public Actor, public std::enable_shared_from_this<SegmentScheduler> {
 public:
  struct Settings {
    DownloadTuning tuning;
    int laneCount = 1;
    std::vector<std::int64_t> serverKeys;  // per lane, for the gone marks; empty when unknown
    DownloadClosed onClosed;
    std::shared_ptr<Clock> clock;          // the system clock when absent
    asio::any_io_executor blocking;        // where data is synced (the offload pool when absent)
  };

  struct Counters {
    std::int64_t inflightBytes = 0;
    std::int64_t inflightCount = 0;
    std::int64_t peakBytes = 0;
    std::int64_t peakParts = 0;
    std::int64_t flushes = 0;
    std::int64_t flushedOutcomes = 0;
    int generation = 0;
    bool crewAlive = false;
    std::vector<std::size_t> queued;  // retry jobs per lane
    std::vector<std::size_t> parked;  // parked workers per lane
    std::vector<int> workers;         // numbers of the running workers, ascending
    std::int64_t unwritten = 0;       // outcomes not yet taken by a batch write
  };

  SegmentScheduler(asio::any_io_executor executor, Database& db, std::shared_ptr<Assembler> assembler,
                   Settings settings);
  ~SegmentScheduler() override;

  // Activation: a crew generation when the caller must start a crew, else none.
  Task<std::optional<int>> activate(std::int64_t download);
  Task<void> waitActivated(std::int64_t download);
  // Returns once the download has left the scheduler (at once when it is not in it).
  Task<void> wait(std::int64_t download);
  Task<bool> isRunning(std::int64_t download);
  Task<void> refreshOrder();
  Task<std::vector<std::int64_t>> order();

  // Workers.
  Task<Next> next(int lane, int generation, int worker, std::vector<std::int64_t> holding);
  Task<WorkOutlook> hasWork(int generation);
  Task<void> park(int lane, int generation, std::int64_t ticket);
  Task<bool> report(PartJob job, PartVerdict verdict);
  // The budget correction once a body has arrived; gives the job's new charge.
  Task<std::int64_t> charge(PartJob job, std::int64_t bodyBytes);
  // Whether the download still runs here and is not being stopped.
  Task<bool> fetching(std::int64_t download);
  Task<void> link(int worker, std::shared_ptr<WorkerHold> hold);
  Task<void> unlink(int worker);

  // Returns when every outcome and op queued before it has been handled.
  Task<void> flushed();
  // The one way a download leaves other than by finishing. Never throws.
  Task<void> stop(std::int64_t download, DownloadState state, std::optional<std::string> message, bool force,
                  std::optional<double> drain = std::nullopt);
  // Writes the state unless `force` is false and the stored state is not 0, 1, 2 or 6.
  Task<void> storeState(std::int64_t download, DownloadState state, std::optional<std::string> message, bool force);

  // Ends the pending timers (the engine's last step).
  void close();

  Task<Counters> counters();
  const DownloadTuning& tuning() const noexcept { return tuning_; }
  int laneCount() const noexcept { return laneCount_; }
  const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }

 private:
  struct Active {
    std::vector<SegmentJob> page;
    std::size_t cursor = 0;
    bool exhausted = false;
    bool loading = false;
    std::int64_t lastFile = 0;
    std::int64_t lastPart = 0;
    std::map<std::int64_t, std::int64_t> left;
    std::map<std::int64_t, std::set<std::int64_t>> inHands;
    std::int64_t inFlight = 0;
    std::int64_t queued = 0;
    std::set<std::int64_t> givenUp, begun, failRestPending, closedFiles;
    bool stopping = false;
    bool finishing = false;
    std::vector<OneShot<void>> fileTasks;
    std::vector<OneShot<void>> done, drained;
  };
  struct Pending {
    std::int64_t download;
    SegmentOutcome outcome;
  };
  struct FailRest {
    std::int64_t download, file;
  };
  struct FileDone {
    std::int64_t download, file;
  };
  struct DownloadDone {
    std::int64_t download;
  };
  struct Barrier {
    OneShot<void> waiter;
  };
  using Op = std::variant<FailRest, FileDone, DownloadDone, Barrier>;

  // Synchronous steps, on the strand.
  void reorder();
  PartJob handOut(PartJob job, bool fromLane, int worker);
  void wake(int lane);
  void wakeAll();
  void scheduleWake(Clock::TimePoint due);
  void startPageLoad(std::int64_t download, Active& record);
  void pageLoaded(std::int64_t download, std::vector<SegmentJob> rows, std::optional<std::string> error);
  bool reportNow(const PartJob& job, PartVerdict verdict);
  void dropFile(std::int64_t file, std::int64_t download, Active& record);
  void finishIfDone(std::int64_t download);
  void startFlush();
  void scheduleFlush();
  void closeDownload(std::int64_t download);
  void startFailedStop(std::int64_t download, std::string message);
  void startDoorStop(std::string text);

  // Tasks on the strand.
  Task<void> flushLoop();
  Task<void> flushedNow();
  Task<void> writeBatch();
  Task<void> runFailRest(FailRest op);
  void runFileDone(FileDone op);
  Task<void> finishDownload(std::int64_t download);
  Task<void> stopNow(std::int64_t download, DownloadState state, std::optional<std::string> message, bool force,
                     std::optional<double> drain);
  Task<std::optional<int>> activateNow(std::int64_t download);

  Database& db_;
  std::shared_ptr<Assembler> assembler_;
  const DownloadTuning tuning_;
  const int laneCount_;
  const std::vector<std::int64_t> serverKeys_;
  const DownloadClosed onClosed_;
  const std::shared_ptr<Clock> clock_;
  const asio::any_io_executor blocking_;
  CancelSource timers_;

  std::map<std::int64_t, Active> active_;
  std::vector<std::int64_t> order_;
  std::map<std::int64_t, std::int64_t> keys_;
  std::set<std::int64_t> activating_;
  std::map<std::int64_t, std::vector<OneShot<void>>> activationWaiters_;
  std::vector<std::deque<PartJob>> lanes_;
  std::vector<std::vector<OneShot<void>>> parked_;
  std::vector<std::int64_t> tickets_;
  std::map<int, std::shared_ptr<WorkerHold>> links_;
  std::map<int, std::set<std::int64_t>> fetching_;
  std::int64_t inflightBytes_ = 0;
  std::int64_t inflightCount_ = 0;
  int generation_ = 0;
  bool crewAlive_ = false;
  std::optional<Clock::TimePoint> nextWake_;
  std::vector<Pending> pending_;
  std::vector<std::pair<std::int64_t, std::string>> fileErrors_;
  std::set<std::shared_ptr<FileSink>> written_;  // sinks of the pending outcomes
  std::deque<Op> ops_;
  bool draining_ = false;
  bool flushScheduled_ = false;
  std::int64_t flushes_ = 0;
  std::int64_t flushedOutcomes_ = 0;
  std::int64_t peakBytes_ = 0;
  std::int64_t peakParts_ = 0;
};

}  // namespace plimsa
