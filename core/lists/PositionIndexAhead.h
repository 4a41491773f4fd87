// PositionIndexAhead: takes the position index of a long keyed list on threads and read
// connections of its own as soon as the list opens. Taken on the reader when a window far
// from both ends is first asked for, the walk over the whole order held that window (and
// every other call of the reader) for about a second over ten million sets, many seconds
// from a cold disk, and again after every change of the group's sets; taken ahead, the
// window finds it ready, or waits only for the rest of a walk already under way.
//
// A walk over the sets is split: the keys of a few hundred sets picked at random cut the
// order into stretches of about equal length, which several connections walk side by side,
// the stretches nearest the top first. Each stretch is counted exactly in its own snapshot
// of the library, and only in the state of the sets its plan names; the stretches counted
// from the top so far make a part of the index that serves windows and positions before its
// end while the others are walked, so a window in the middle waits for half the walk spread
// over every connection, rather than for the whole walk on one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/Clock.h"
#include "core/base/IdleMemory.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/db/SQLiteHandle.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

class PositionIndex;

class PositionIndexAhead {
 public:
  // One walk: the order's statement and values, and the plan the index is taken for. With
  // `split` (a keyed view over the sets, whose plan it is), the walk is split into stretches
  // of that order and `sql` is not used.
  struct Walk {
    ReadStore::SampledPlan plan;
    std::string sql;
    std::vector<SQLValue> values;
    std::int64_t every = 1;
    std::optional<ReadStore::Keyed> split;
  };
  // Whether a part of an index under way serves what the caller looks for.
  using Need = std::function<bool(const PositionIndex&)>;

  // Reads the library at `path` (opened read-only when the first walk starts), a split walk
  // on `walkers` connections at once (at least one). Started walkers wait for a walk on
  // `clock` (the system clock when none).
  explicit PositionIndexAhead(std::string path, std::size_t walkers = 1, std::shared_ptr<Clock> clock = {});
  // Stops a walk under way and waits for the threads.
  ~PositionIndexAhead();
  PositionIndexAhead(const PositionIndexAhead&) = delete;
  PositionIndexAhead& operator=(const PositionIndexAhead&) = delete;

  // Queues the walk unless one for the same plan is queued, under way or done.
  void ask(Walk walk);
  // The index taken for `plan`, handed over once: waits while its walk is queued or under
  // way; none when it was never asked for, or its walk failed (the caller then walks). With
  // `need`, the part of a split walk counted so far is answered (and not handed over) as
  // soon as it serves the need.
  std::shared_ptr<const PositionIndex> take(const ReadStore::SampledPlan& plan, const Need& need = {});
  // The indexes taken whole and not handed over yet, handed over now; never waits.
  std::vector<std::shared_ptr<const PositionIndex>> finished();
  // Starts the walkers and opens their connections now, on their own threads, so that the
  // first walk does not wait for them: opening a connection and loading the schema on fresh
  // threads took tens of milliseconds before a walk could start.
  void prepare();
  // Waits until no walk is queued or under way, and the walkers started have their
  // connections (tests, benchmarks).
  void settle();
  // Ends the walkers and closes their connections while no walk is queued or under way, and
  // waits for them; the next walk (or prepare) starts them again. Done on its own once the
  // walkers have waited restAfter for a walk: a library at rest keeps no idle thread per
  // processor. Never runs a walk's round short.
  void rest();
  // The walker threads started and not ended (tests).
  std::size_t walkersStarted();
  // How long started walkers wait for a walk on the clock before they end; set before the
  // first ask.
  std::chrono::steady_clock::duration restAfter = std::chrono::seconds(5);
  // Run by rest() once the walkers it ended have exited: what their walks and connections
  // freed goes back to the system (tests count the calls). Set before the first ask.
  std::function<void()> handBack = IdleMemory::trimFree;

  // Queued walks beyond this many are dropped, oldest first; so are taken indexes nobody
  // asked for.
  static constexpr std::size_t kHeld = 8;
  // Stretches of a split walk per connection, and sets picked at random per stretch to cut
  // the order: more stretches even out connections that run slower than others, and a
  // window in the middle waits less for the last of the stretches before it. Each pick reads
  // a set at a random place of the library (a disk read when cold), and the walk starts only
  // once all are read: a few per stretch cut it evenly enough.
  static constexpr std::size_t kStretchesPerWalker = 8;
  static constexpr std::size_t kPicksPerStretch = 8;

  // Called on a walking thread before stretch `i` of `n` of a split walk starts (tests hold
  // stretches or change the sets there). Set before the first ask.
  std::function<void(std::size_t, std::size_t)> beforeStretch;

 private:
  struct Stretch {
    std::int64_t rows = 0;
    std::vector<std::int64_t> at;  // from 0, no more than every apart nor from the rows' end
    std::vector<ReadStore::Key> keys;  // of the rows at those positions of the stretch
  };
  void run();
  std::shared_ptr<const PositionIndex> walk(const Walk& walk);
  std::shared_ptr<const PositionIndex> splitWalk(const Walk& walk);
  using Job = std::function<bool(sqlite3*, std::size_t)>;
  // Runs `job(connection, i)` for i in [0, jobs) on the walkers; false when a job failed or
  // the walks stop (the others then end early).
  bool onWalkers(std::size_t jobs, const Job& job);
  // Starts the walker threads once; under lock_.
  void startWalkers();
  // Walker `slot`: opens its connection, then takes part in every round of jobs.
  void walker(std::size_t slot);
  // The connection of walker `slot`, opened at its start; none once the walks stop.
  sqlite3* connection(std::size_t slot);
  // One read of `walk`'s plan state in `db`'s own snapshot: false when the sets are not in
  // the state the plan names (or the walks stop).
  bool inSnapshot(sqlite3* db, const Walk& walk, const std::function<bool()>& body);
  bool coming(const ReadStore::SampledPlan& plan) const;  // queued or under way; under lock_

  std::string path_;
  std::size_t walkers_;
  std::shared_ptr<Clock> clock_;
  // Told when a walk is asked for or the walks stop: what ends the wait of restAfter.
  ChangeSignal asked_;
  std::vector<SQLiteHandle> conns_;  // one per walker, each touched by its walker only
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Walk> queued_;
  std::optional<ReadStore::SampledPlan> running_;
  std::shared_ptr<const PositionIndex> part_;  // of the walk under way, when split
  std::deque<std::shared_ptr<const PositionIndex>> done_;
  std::vector<ReadStore::SampledPlan> failed_;
  std::vector<sqlite3*> interruptible_;  // the connections while a walk is under way
  bool stopping_ = false;
  // Read by a walk between rows: an interrupt before its first step is not kept by SQLite.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // The walkers, kept while walks come so that their connections and memory serve every
  // walk (ended by rest); a round of jobs is handed to them all at once.
  std::vector<std::thread> walkers_threads_;
  std::size_t opened_ = 0;  // walkers past opening their connection
  bool retiring_ = false;  // the walkers are ending; no round starts meanwhile
  bool prepareAsked_ = false;  // prepare() came while they were ending
  std::uint64_t round_ = 0;
  const Job* job_ = nullptr;
  std::size_t jobs_ = 0;
  std::size_t busy_ = 0;  // walkers still in the round
  std::atomic<std::size_t> nextJob_{0};
  std::atomic<bool> roundFailed_{false};
};

}  // namespace plimsa
