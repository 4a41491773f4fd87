// PositionIndexAhead: takes the position index of a long keyed list on a thread and a read
// connection of its own as soon as the list opens. Taken on the reader when a window far
// from both ends is first asked for, the walk over the whole order held that window (and
// every other call of the reader) for about a second over ten million sets, many seconds
// from a cold disk, and again after every change of the group's sets; taken ahead, the
// window finds it ready, or waits only for the rest of a walk already under way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/SQLiteHandle.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

class PositionIndex;

class PositionIndexAhead {
 public:
  // One walk: the order's statement and values, and the plan the index is taken for.
  struct Walk {
    ReadStore::SampledPlan plan;
    std::string sql;
    std::vector<SQLValue> values;
    std::int64_t every = 1;
  };

  // Reads the library at `path` (opened read-only when the first walk starts).
  explicit PositionIndexAhead(std::string path);
  // Stops a walk under way and waits for the thread.
  ~PositionIndexAhead();
  PositionIndexAhead(const PositionIndexAhead&) = delete;
  PositionIndexAhead& operator=(const PositionIndexAhead&) = delete;

  // Queues the walk unless one for the same plan is queued, under way or done.
  void ask(Walk walk);
  // The index taken for `plan`, handed over once: waits while its walk is queued or under
  // way; none when it was never asked for, or its walk failed (the caller then walks).
  std::shared_ptr<const PositionIndex> take(const ReadStore::SampledPlan& plan);

  // Queued walks beyond this many are dropped, oldest first; so are taken indexes nobody
  // asked for.
  static constexpr std::size_t kHeld = 8;

 private:
  void run();
  std::shared_ptr<const PositionIndex> walk(const Walk& walk);
  bool coming(const ReadStore::SampledPlan& plan) const;  // queued or under way; under lock_

  std::string path_;
  SQLiteHandle conn_;  // the walks' own connection, touched by the thread alone
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Walk> queued_;
  std::optional<ReadStore::SampledPlan> running_;
  std::deque<std::shared_ptr<const PositionIndex>> done_;
  std::vector<ReadStore::SampledPlan> failed_;
  sqlite3* interruptible_ = nullptr;  // the connection while a walk is under way
  bool stopping_ = false;
  // Read by a walk between rows: an interrupt before its first step is not kept by SQLite.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plimsa
