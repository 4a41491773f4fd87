/*
 * Folds the library's write-ahead log back into its main file. Each commit of the attached writer
 * reaches logGrew through SQLite's hook, which leaves the log alone, queues a fold on the worker
 * thread or folds on the writer's own thread, depending on the log's length. A timer adds a whole
 * fold, which also tries to empty the log. The worker alone uses conn_ and files_ until its queue
 * is stopped, while lock_ guards the counters and flags. running_ means that a fold is queued or
 * under way, and must be set before queueFold is called.
 */
#include "core/db/Checkpointer.h"

#include "core/base/text/Decimal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <thread>

namespace plimsa {

// The checkpointer's serial worker: one thread that runs posted blocks in order, and blocks
// posted with a delay once their time has come.
class CheckpointQueue : public std::enable_shared_from_this<CheckpointQueue> {
 public:
  using Block = std::function<void()>;

  // `realTime`: the clock is the system's, so a delayed block's deadline can be waited for;
  // with any other clock the queue looks at delayed blocks when it is poked.
  static std::shared_ptr<CheckpointQueue> start(std::shared_ptr<Clock> clock, bool realTime) {
    auto queue = std::shared_ptr<CheckpointQueue>(new CheckpointQueue(std::move(clock), realTime));
    // The thread's own shared_ptr keeps the queue alive until loop() returns, even if the owner
    // has let go of it.
    queue->thread_ = std::thread([queue] { queue->loop(); });
    return queue;
  }

  void post(Block block) {
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
      ready_.push_back(std::move(block));
    }
    wake_.notify_one();
  }

  void postAfter(Clock::Duration delay, Block block) {
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
      // Ordered by deadline, so the first entry is the next one due; blocks with equal deadlines
      // keep the order in which they were posted.
      delayed_.emplace(clock_->now() + delay, std::move(block));
    }
    wake_.notify_one();
  }

  // Moves the delayed blocks whose time has come behind the blocks already queued (after a
  // test's clock moved), so that a block posted after this call runs after them.
  void poke() {
    {
      std::lock_guard guard(mutex_);
      promoteDue(clock_->now());
    }
    wake_.notify_one();
  }

  // Runs the block on the queue after everything queued before it, and waits for it.
  void runSync(const Block& block) {
    // Called from the worker itself, waiting would block the thread that has to run the block, so
    // it runs at once.
    if (std::this_thread::get_id() == thread_.get_id()) {
      block();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
      // An exception is carried to the waiting caller instead of ending the worker thread.
      try {
        block();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    finished.get();
  }

  // Ends the thread after the block it is running; pending blocks are dropped.
  bool onItsThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  void stop() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
      ready_.clear();
      delayed_.clear();
    }
    wake_.notify_one();
    // A thread cannot join itself. This case arises when a block on the worker drops the last
    // reference to the checkpointer; the loop then ends once that block returns.
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  CheckpointQueue(std::shared_ptr<Clock> clock, bool realTime) : clock_(std::move(clock)), realTime_(realTime) {}

  void loop() {
    // Linux allows 15 characters in a thread name; a longer one would be refused.
    pthread_setname_np(pthread_self(), "plimsa.checkpt");
    std::unique_lock guard(mutex_);
    while (!stopping_) {
      promoteDue(clock_->now());
      if (ready_.empty()) {
        if (delayed_.empty() || !realTime_) {
          wake_.wait(guard);
        } else {
          // A copy: stop() may erase the entry while this thread waits, and the wait reads
          // its time point again on waking.
          const auto until = delayed_.begin()->first;
          wake_.wait_until(guard, until);
        }
        // Starts over after any wake-up, so stopping_ and the deadlines are checked again even
        // when the wake-up was spurious.
        continue;
      }
      Block block = std::move(ready_.front());
      ready_.pop_front();
      // The block runs without the mutex, so it can post further blocks itself.
      guard.unlock();
      block();
      block = nullptr;  // what it holds is released off the lock
      guard.lock();
    }
  }

  // Caller holds the mutex.
  void promoteDue(Clock::TimePoint now) {
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      ready_.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Block> ready_;
  std::multimap<Clock::TimePoint, Block> delayed_;
  bool stopping_ = false;
  const std::shared_ptr<Clock> clock_;
  const bool realTime_;
  std::thread thread_;
};

// One read-only handle on the library file through SQLite's default file layer, so that
// its locks stay known to SQLite's own bookkeeping of the file.
class LibraryFile {
 public:
  // Gives null when the file cannot be opened. A plain open and close of the library file would
  // drop the POSIX locks this process holds on it, which is why SQLite's own layer does both.
  static std::unique_ptr<LibraryFile> open(const std::string& path) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->xOpen == nullptr || vfs->szOsFile <= 0) return nullptr;
    sqlite3_filename name = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
    if (name == nullptr) return nullptr;
    // The object owns the name from here on, so the early returns below free it.
    auto file = std::unique_ptr<LibraryFile>(new LibraryFile(name, static_cast<std::size_t>(vfs->szOsFile)));
    if (file->file_ == nullptr) return nullptr;
    int outFlags = 0;
    if (vfs->xOpen(vfs, name, file->file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags) != SQLITE_OK) {
      return nullptr;
    }
    return file;
  }

  // The name is freed last because an open SQLite file may still refer to it. pMethods is non-null
  // only once xOpen has set it, which relies on the constructor zeroing the memory.
  ~LibraryFile() {
    if (file_ != nullptr && file_->pMethods != nullptr) file_->pMethods->xClose(file_);
    sqlite3_free(file_);
    sqlite3_free_filename(name_);
  }

  // Reads 8 bytes at each offset only to bring the surrounding block into the system's cache; the
  // data and any read error are ignored.
  void touch(const std::int64_t* offsets, std::size_t count) {
    if (file_->pMethods == nullptr || file_->pMethods->xRead == nullptr) return;
    unsigned char bytes[8];
    for (std::size_t i = 0; i < count; ++i) file_->pMethods->xRead(file_, bytes, sizeof bytes, offsets[i]);
  }

 private:
  LibraryFile(sqlite3_filename name, std::size_t size)
      : file_(static_cast<sqlite3_file*>(sqlite3_malloc64(size))), name_(name) {
    if (file_ != nullptr) std::memset(file_, 0, size);
  }

  sqlite3_file* file_;
  sqlite3_filename name_;
};

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::int64_t kBlock = 16384;

}  // namespace

std::shared_ptr<Checkpointer> Checkpointer::create(std::string path, CheckpointLimits limits,
                                                 std::shared_ptr<Clock> clock) {
  return std::shared_ptr<Checkpointer>(new Checkpointer(std::move(path), limits, std::move(clock)));
}

Checkpointer::Checkpointer(std::string path, CheckpointLimits limits, std::shared_ptr<Clock> clock)
    : path_(std::move(path)),
      limits_(limits),
      clock_(clock ? std::move(clock) : Clock::system()),
      queue_(CheckpointQueue::start(clock_, clock_ == Clock::system())),
      lastFold_(clock_->now()) {}

// The queue stops first, so no block can still be using the file handles when they are closed.
Checkpointer::~Checkpointer() {
  queue_->stop();
  files_.clear();
}

void Checkpointer::close() {
  const bool onWorker = queue_->onItsThread();
  queue_->stop();
  // On the worker itself the block under way still uses them; they go with the object.
  if (onWorker) return;
  conn_ = SQLiteHandle();
  files_.clear();
}

// Must run before the commits that are to be tracked. Setting a WAL hook replaces SQLite's
// automatic checkpoint on this connection, so its folding depends on this class. The hook gets a
// plain pointer, so this object must outlive the writer's commits.
void Checkpointer::attach(sqlite3* writer) {
  execute(writer, "PRAGMA checkpoint_fullfsync=1; PRAGMA journal_size_limit=" +
                      decimal(limits_.journalSizeLimit) + ";");
  sqlite3_wal_hook(writer, &Checkpointer::hook, this);
}

// No exception may pass through SQLite's C code. An error code returned here would make the
// statement report failure although its commit stands.
int Checkpointer::hook(void* context, sqlite3* db, const char*, int frames) {
  if (context == nullptr || db == nullptr) return SQLITE_OK;
  try {
    static_cast<Checkpointer*>(context)->logGrew(db, frames);
  } catch (...) {
    // The commit has happened; a fold that could not start is retried by the next one.
  }
  return SQLITE_OK;
}

void Checkpointer::logGrew(sqlite3* writer, std::int64_t frames) {
  std::unique_lock guard(lock_);
  std::int64_t added = frames - written_;
  // Fewer frames than before mean that the writer started the log again from its beginning, so the
  // old fold and warm marks no longer apply. The new restart count tells a fold under way that its
  // figures are stale.
  if (frames < written_) {
    backfilled_ = 0;
    warmed_ = 0;
    ++restarts_;
    added = frames;
  }
  written_ = frames;
  if (frames < limits_.hard) held_ = false;
  if (!armed_) {
    armed_ = true;
    armQuiet(limits_.quiet);
  }
  const std::int64_t unfolded = frames - backfilled_;
  // The writer folds by itself only when the backlog is in proportion to its own commit. With soft
  // at 1000 and 1100 frames unfolded, a commit of 600 gives 1200 and folds here, while one of 50
  // gives 1000 and leaves the work to the worker.
  const std::int64_t limit = std::max<std::int64_t>(2 * added, limits_.soft);

  if (frames >= limits_.hard) {
    held_ = true;
    tail_ = false;
    if (limit >= unfolded) {
      // The worker needs lock_ to finish its fold, so holding it while waiting would deadlock.
      guard.unlock();
      waitForIdleWorker();
      foldOnWriter(writer);
      return;
    }
    if (!running_) {
      running_ = true;
      queueFold(false);
    }
    // Slows the commit by at most 250 ms. If the worker is still busy then, the rest is left to
    // it; otherwise the writer folds what remains.
    if (!idle_.wait_for(guard, std::chrono::milliseconds(250), [this] { return !running_; })) return;
    guard.unlock();
    foldOnWriter(writer);
    return;
  }

  // The last worker run gave up with frames left over, so this commit acts on them even below the
  // soft limit.
  if (tail_) {
    tail_ = false;
    if (limit >= unfolded) {
      guard.unlock();
      foldOnWriter(writer);
      return;
    }
    if (running_) return;
    running_ = true;
    guard.unlock();
    queueFold(false);
    return;
  }
  if (running_ || unfolded < limits_.soft) return;
  running_ = true;
  guard.unlock();
  queueFold(false);
}

// Loops because a finished fold may have queued another one for a request made meanwhile.
void Checkpointer::waitForIdleWorker() {
  for (;;) {
    queue_->runSync([] {});
    std::lock_guard guard(lock_);
    if (!running_) return;
  }
}

// Call without lock_: warm() takes it on the worker while this thread waits.
void Checkpointer::foldOnWriter(sqlite3* writer) {
  queue_->runSync([this] { warm(); });
  int log = -1;
  int backfilled = -1;
  const int rc = sqlite3_wal_checkpoint_v2(writer, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &backfilled);
  std::lock_guard guard(lock_);
  if (rc == SQLITE_OK && backfilled >= 0) {
    // Keeps the largest advance made by one writer fold: from 300 to 800 counts 500. A mark lower
    // than the old one counts 0.
    writerMost_ = std::max<std::int64_t>(writerMost_, backfilled - std::min<std::int64_t>(backfilled_, backfilled));
    backfilled_ = backfilled;
    if (log >= limits_.hard) held_ = true;
  }
  ++writerFolds_;
  lastFold_ = clock_->now();
}

// The block holds a shared_ptr, so the checkpointer lives until the fold has ended.
void Checkpointer::queueFold(bool whole) {
  queue_->post([self = shared_from_this(), whole] { self->fold(whole); });
}

// Runs on the worker. It makes up to three passive passes, tries to empty or restart the log, and
// then publishes the outcome under lock_. A whole fold aims at zero frames left and truncates the
// log; any other stops once the remainder is small.
void Checkpointer::fold(bool whole) {
  {
    std::lock_guard guard(lock_);
    whole = whole || wantWhole_;
    wantWhole_ = false;
  }
  bool pursue = whole;
  int pass = 0;
  std::int64_t remaining = -1;
  std::int64_t previous = std::numeric_limits<std::int32_t>::max();
  std::optional<DBError> failure;
  std::int64_t passes = 0;

  for (;;) {
    sqlite3* own = connection();
    if (own == nullptr) {
      failure = DBError(SQLITE_CANTOPEN, "the library could not be opened to fold it", SQLITE_CANTOPEN);
      break;
    }
    warm();
    std::int64_t r0;
    {
      std::lock_guard guard(lock_);
      r0 = restarts_;
    }
    int log = -1;
    int backfilled = -1;
    const int rc = sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &backfilled);
    ++passes;
    if (rc != SQLITE_OK) {
      // The low byte is the primary code, so extended forms such as 517 (SQLITE_BUSY_SNAPSHOT)
      // count as busy, which is 5. A busy library is no failure; a later fold takes up the work.
      if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) failure = DBError::from(own, rc);
      break;
    }
    if (log < 0) break;
    {
      std::lock_guard guard(lock_);
      if (restarts_ == r0) {
        // Commits may land during the pass, so the longer of the two lengths counts: 950 written
        // with 900 folded leaves 50.
        remaining = std::max<std::int64_t>(written_, log) - backfilled;
        backfilled_ = backfilled < 0 ? 0 : backfilled;
      } else {
        remaining = written_;
      }
    }
    bool stop;
    if (pursue || (pass == 0 && log >= limits_.reset)) {
      pursue = true;
      // Another pass is worth while only if the last one gained ground. With soft at 1000, a fold
      // that is not whole stops below 250 frames.
      stop = remaining >= previous || (whole && remaining == 0) || (!whole && remaining < limits_.soft / 4);
    } else {
      stop = true;
    }
    if (stop) break;
    previous = remaining;
    if (++pass >= 3) break;
    std::function<void(int)> hook;
    {
      std::lock_guard guard(lock_);
      // Copied so that the hook is called without lock_ held.
      hook = passHook_;
    }
    if (hook) hook(pass);
  }

  bool truncated = false;
  if (remaining == 0 && whole) {
    if (sqlite3* own = connection()) {
      std::lock_guard guard(lock_);
      truncated = sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
      if (truncated) ++emptyings_;
    }
  }
  bool restarted = false;
  bool held;
  {
    std::lock_guard guard(lock_);
    held = held_;
  }
  if (held && !truncated && remaining == 0) {
    if (sqlite3* own = connection()) {
      // RESTART makes the next writer begin at the start of the log, which stops its growth
      // without shortening the file.
      restarted = sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_OK;
    }
  }

  std::unique_lock guard(lock_);
  if (truncated || restarted) held_ = false;
  if (failure) {
    // Writers are released when folding fails, since they would otherwise wait for a fold that may
    // never succeed.
    held_ = false;
    failure_ = std::move(failure);
  } else if (remaining >= 0) {
    failure_.reset();
  }
  // A request made during this fold saw running_ set and queued nothing, so the flag stays set and
  // the whole fold is queued below.
  running_ = wantWhole_;
  if (!running_) idle_.notify_all();
  tail_ = pursue && remaining > 0 && !whole;
  ++workerRuns_;
  lastPasses_ = passes;
  lastFold_ = clock_->now();
  if (wantWhole_) {
    guard.unlock();
    queueFold(true);
    return;
  }
  const bool allFolded = remaining == 0 && (truncated || !whole);
  if (!allFolded && !armed_) {
    armed_ = true;
    armQuiet(limits_.quiet);
  }
}

// Sets wantWhole_ even when a fold is pending: one not yet started becomes whole, and one under
// way queues a whole fold at its end.
void Checkpointer::requestFold() {
  bool wasRunning;
  {
    std::lock_guard guard(lock_);
    wantWhole_ = true;
    wasRunning = running_;
    running_ = true;
  }
  if (!wasRunning) queueFold(true);
}

void Checkpointer::armQuiet(double seconds) {
  const auto delay = std::chrono::duration<double>(std::max(seconds, 0.0));
  // A weak pointer, so a waiting timer does not keep the checkpointer alive.
  std::weak_ptr<Checkpointer> weak = weak_from_this();
  queue_->postAfter(std::chrono::duration_cast<Clock::Duration>(delay), [weak] {
    if (auto self = weak.lock()) self->quietFired();
  });
}

void Checkpointer::quietFired() {
  {
    std::lock_guard guard(lock_);
    armed_ = false;
    if (running_) return;
    const double elapsed = std::chrono::duration<double>(clock_->now() - lastFold_).count();
    // Measured from the last fold, not the last commit. With quiet at 5 and a fold 2 seconds ago,
    // the timer is set again for 3.
    if (elapsed < limits_.quiet) {
      armed_ = true;
      armQuiet(limits_.quiet - elapsed);
      return;
    }
    running_ = true;
  }
  fold(true);
}

// Opened on first need and kept. It has no SQLite mutex, so only one thread at a time may use it.
sqlite3* Checkpointer::connection() {
  if (conn_) return conn_.get();
  try {
    conn_ = openConnection(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  } catch (const DBError&) {
    return nullptr;  // the next fold tries again
  }
  try {
    // SQLite puts off opening the file and its log until the first read, which user_version
    // provides.
    execute(conn_.get(), "PRAGMA checkpoint_fullfsync=1; PRAGMA user_version;");
  } catch (const DBError&) {
  }
  return conn_.get();
}

// Loads the parts of the library file that the coming checkpoint will overwrite, using several
// threads, so that the checkpoint itself waits less on the disk. Short stretches of log are not
// worth the threads.
void Checkpointer::warm() {
  std::int64_t end;
  std::int64_t from;
  {
    std::lock_guard guard(lock_);
    from = std::max(backfilled_, warmed_);
    end = written_;
  }
  if (end - from < kWarmFrames) return;
  const std::vector<std::int64_t> offsets = logBlocks(path_ + "-wal", from, end);
  if (offsets.size() >= static_cast<std::size_t>(kWarmFrames)) {
    while (files_.size() < kMaxFileHandles) {
      auto file = LibraryFile::open(path_);
      if (!file) break;
      files_.push_back(std::move(file));
    }
    if (!files_.empty()) {
      // Rounded up so that no offset is left over: 100 blocks on 8 handles give chunks of 13, and
      // the last reader takes 9.
      const std::size_t chunk = (offsets.size() + files_.size() - 1) / files_.size();
      std::vector<std::thread> readers;
      for (std::size_t i = 0; i < files_.size(); ++i) {
        const std::size_t first = std::min(offsets.size(), i * chunk);
        const std::size_t count = std::min(chunk, offsets.size() - first);
        if (count == 0) break;
        LibraryFile* file = files_[i].get();
        readers.emplace_back([file, data = offsets.data() + first, count] { file->touch(data, count); });
      }
      for (auto& reader : readers) reader.join();
    }
  }
  std::lock_guard guard(lock_);
  // If the log was restarted meanwhile, the mark would cover frames that are not there, so it is
  // dropped.
  if (written_ >= end) warmed_ = std::max(warmed_, end);
}

// Lists the 16 KiB blocks of the library file touched by log frames `first` up to but excluding
// `end`, sorted and without duplicates. An unreadable log gives an empty list.
std::vector<std::int64_t> Checkpointer::logBlocks(const std::string& logPath, std::int64_t first, std::int64_t end) {
  const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::set<std::int64_t> blocks;
  unsigned char header[32];
  if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    std::int64_t page = bigEndian32(header + 8);
    if (page == 1) page = 65536;
    if (page >= 512 && page <= 65536) {
      for (std::int64_t i = std::max<std::int64_t>(first, 0); i < end; ++i) {
        unsigned char frame[24];
        // The log has a 32-byte header, and each page follows a 24-byte frame header. With
        // 4096-byte pages, frame 2 starts at 32 + 2 * 4120 = 8272.
        if (::pread(fd, frame, sizeof frame, 32 + i * (page + 24)) != static_cast<ssize_t>(sizeof frame)) break;
        // A frame whose salt differs from the header's is left from an earlier use of the log, so
        // the current frames end here.
        if (std::memcmp(frame + 8, header + 16, 8) != 0) break;
        const std::int64_t number = bigEndian32(frame);
        // Pages count from 1. Page 6 of 4096 bytes starts at 20480, which rounds down to block
        // 16384.
        if (number != 0) blocks.insert(page * (number - 1) / kBlock * kBlock);
      }
    }
  }
  ::close(fd);
  return {blocks.begin(), blocks.end()};
}

// While it answers true it also makes sure that a fold is pending, because only a fold or a
// shorter log can end the hold.
bool Checkpointer::holdsWriters() {
  std::unique_lock guard(lock_);
  if (!held_) return false;
  if (!running_) {
    running_ = true;
    guard.unlock();
    queueFold(false);
  }
  return true;
}

// Hands over each failure once. Moving from an optional leaves it engaged, hence the reset.
std::optional<DBError> Checkpointer::takeFailure() {
  std::lock_guard guard(lock_);
  std::optional<DBError> failure = std::move(failure_);
  failure_.reset();
  return failure;
}

Checkpointer::Snapshot Checkpointer::snapshot() const {
  std::lock_guard guard(lock_);
  Snapshot s;
  s.running = running_;
  s.tail = tail_;
  s.wantWhole = wantWhole_;
  s.held = held_;
  s.armed = armed_;
  s.emptyings = emptyings_;
  s.backfilled = backfilled_;
  s.written = written_;
  s.restarts = restarts_;
  s.warmed = warmed_;
  s.workerRuns = workerRuns_;
  s.writerFolds = writerFolds_;
  s.writerMost = writerMost_;
  s.lastPasses = lastPasses_;
  s.failure = failure_;
  return s;
}

void Checkpointer::drain() { queue_->runSync([] {}); }

// The drain comes first and is not covered by `limit`; false means that a fold was still pending
// when the limit passed.
bool Checkpointer::waitUntilIdle(std::chrono::milliseconds limit) {
  drain();
  std::unique_lock guard(lock_);
  return idle_.wait_for(guard, limit, [this] { return !running_; });
}

void Checkpointer::checkTimers() { queue_->poke(); }

void Checkpointer::onPass(std::function<void(int)> hook) {
  std::lock_guard guard(lock_);
  passHook_ = std::move(hook);
}

void Checkpointer::runOnWorker(std::function<void()> block) { queue_->post(std::move(block)); }

}  // namespace plimsa
