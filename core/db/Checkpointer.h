// Checkpointer: folds the library's write-ahead log back into the file. It replaces SQLite's
// automatic checkpoints on the writer (its log hook) and folds on a connection and a serial
// worker of its own while the writer goes on; only when the log reaches the hard limit does
// the writer wait and fold itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Clock.h"
#include "core/db/DBError.h"
#include "core/db/SQLiteHandle.h"

struct sqlite3;

namespace plimsa {

struct CheckpointLimits {
  std::int32_t soft = 16384;    // unfolded frames at which a commit starts a fold
  std::int32_t reset = 16384;   // a log this long makes a fold pursue past its first pass
  std::int32_t hard = 524288;   // from this log size on the writer is held and folds itself
  double quiet = 30.0;          // seconds without folds after which the whole log is folded
  std::int64_t journalSizeLimit = 1073741824;
};

class CheckpointQueue;
class LibraryFile;

class Checkpointer : public std::enable_shared_from_this<Checkpointer> {
 public:
  // Warming reads the library file only when at least this many new frames wait.
  static constexpr std::int64_t kWarmFrames = 512;
  static constexpr std::size_t kMaxFileHandles = 8;

  // `clock` times the quiet fold (the system clock when none is given).
  static std::shared_ptr<Checkpointer> create(std::string path, CheckpointLimits limits = {},
                                              std::shared_ptr<Clock> clock = nullptr);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Called once on the writer connection: fsync'd checkpoints, the journal size limit and
  // the log hook. Throws DBError when the pragmas fail (no hook is installed then).
  void attach(sqlite3* writer);
  // Asks for a whole fold; returns at once.
  void requestFold();
  // One passive fold on the writer connection itself (on the writer's thread).
  void foldOnWriter(sqlite3* writer);

  // For the wait for room: whether writers are held back. When they are and no worker
  // runs, a worker is started.
  bool holdsWriters();
  // The failure of the last fold, handed over once.
  std::optional<DBError> takeFailure();

  struct Snapshot {
    bool running = false;
    bool tail = false;
    bool wantWhole = false;
    bool held = false;
    bool armed = false;
    std::int64_t emptyings = 0;
    std::int64_t backfilled = 0;
    std::int64_t written = 0;
    std::int64_t restarts = 0;
    std::int64_t warmed = 0;
    std::int64_t workerRuns = 0;
    std::int64_t writerFolds = 0;
    std::int64_t writerMost = 0;
    std::int64_t lastPasses = 0;  // passive passes of the last worker run
    std::optional<DBError> failure;
  };
  Snapshot snapshot() const;

  // Waits until the worker has finished what was queued before this call.
  void drain();
  // Waits until no fold runs or is queued: true then, false when `limit` passed first.
  bool waitUntilIdle(std::chrono::milliseconds limit);
  // Ends the worker (a fold under way finishes first; queued ones are dropped) and closes
  // its connection and file handles, so that the writer can be the library's last
  // connection. Nothing is folded on the worker afterwards.
  void close();
  // Queues a block behind the worker's own (tests hold the worker busy with it).
  void runOnWorker(std::function<void()> block);
  // Makes the worker look at its timers again; with a clock other than the system's it
  // looks only when told (a test calls this after moving its clock).
  void checkTimers();
  // Called on the worker after every passive pass of a fold that goes on to another pass,
  // with the number of passes made (tests move readers on between passes).
  void onPass(std::function<void(int)> hook);

  // The 16 KiB blocks of the library file that frames first..end-1 of the log will
  // overwrite, ascending; empty when the log cannot be read.
  static std::vector<std::int64_t> logBlocks(const std::string& logPath, std::int64_t first, std::int64_t end);

 private:
  Checkpointer(std::string path, CheckpointLimits limits, std::shared_ptr<Clock> clock);

  static int hook(void* context, sqlite3* db, const char* name, int frames);
  void logGrew(sqlite3* writer, std::int64_t frames);
  void fold(bool whole);
  void warm();
  sqlite3* connection();
  void queueFold(bool whole);
  void armQuiet(double seconds);  // caller holds the lock
  void quietFired();
  void waitForIdleWorker();

  const std::string path_;
  const CheckpointLimits limits_;
  const std::shared_ptr<Clock> clock_;
  std::shared_ptr<CheckpointQueue> queue_;

  mutable std::mutex lock_;
  std::condition_variable idle_;  // told whenever running_ turns false
  bool running_ = false;
  bool tail_ = false;
  bool wantWhole_ = false;
  bool held_ = false;
  std::int64_t emptyings_ = 0;
  bool armed_ = false;
  std::int64_t backfilled_ = 0;
  std::int64_t written_ = 0;
  std::int64_t restarts_ = 0;
  std::int64_t warmed_ = 0;
  Clock::TimePoint lastFold_;
  std::int64_t workerRuns_ = 0;
  std::int64_t writerFolds_ = 0;
  std::int64_t writerMost_ = 0;
  std::int64_t lastPasses_ = 0;
  std::optional<DBError> failure_;
  std::function<void(int)> passHook_;

  // Touched only on the queue.
  SQLiteHandle conn_;
  std::vector<std::unique_ptr<LibraryFile>> files_;
};

}  // namespace plimsa
