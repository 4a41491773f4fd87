#include "core/lists/PositionIndexAhead.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/db/PosterSQL.h"
#include "core/db/Statement.h"
#include "core/lists/PositionIndex.h"
#include "core/lists/SQLConnection.h"

namespace plimsa {

PositionIndexAhead::PositionIndexAhead(std::string path) : path_(std::move(path)) {}

PositionIndexAhead::~PositionIndexAhead() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    stop_ = true;
    queued_.clear();
    // Safe from another thread while the connection is open, which it is until the walk
    // under way has ended (the thread clears this under the lock first).
    if (interruptible_ != nullptr) sqlite3_interrupt(interruptible_);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PositionIndexAhead::coming(const ReadStore::SampledPlan& plan) const {
  return (running_ && *running_ == plan) ||
         std::any_of(queued_.begin(), queued_.end(), [&](const Walk& w) { return w.plan == plan; });
}

void PositionIndexAhead::ask(Walk walk) {
  {
    std::lock_guard guard(lock_);
    if (stopping_ || coming(walk.plan)) return;
    if (std::any_of(done_.begin(), done_.end(), [&](const auto& index) { return index->plan() == walk.plan; })) return;
    std::erase(failed_, walk.plan);
    queued_.push_back(std::move(walk));
    while (queued_.size() > kHeld) queued_.pop_front();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

std::shared_ptr<const PositionIndex> PositionIndexAhead::take(const ReadStore::SampledPlan& plan) {
  const auto same = [&](const auto& index) { return index->plan() == plan; };
  std::unique_lock guard(lock_);
  for (;;) {
    const auto done = std::find_if(done_.begin(), done_.end(), same);
    if (done != done_.end()) {
      auto index = *done;
      done_.erase(done);
      return index;
    }
    if (const auto failed = std::find(failed_.begin(), failed_.end(), plan); failed != failed_.end()) {
      failed_.erase(failed);
      return nullptr;
    }
    if (!coming(plan) || stopping_) return nullptr;
    changed_.wait(guard);
  }
}

void PositionIndexAhead::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    Walk next = std::move(queued_.front());
    queued_.pop_front();
    running_ = next.plan;
    guard.unlock();
    std::shared_ptr<const PositionIndex> index;
    try {
      index = walk(next);
    } catch (...) {
      // Whatever failed, the reader walks the order itself when it needs the index.
    }
    guard.lock();
    interruptible_ = nullptr;
    running_.reset();
    if (index) {
      done_.push_back(std::move(index));
      while (done_.size() > kHeld) done_.pop_front();
    } else {
      failed_.push_back(next.plan);
      while (failed_.size() > kHeld) failed_.erase(failed_.begin());
    }
    changed_.notify_all();
  }
}

std::shared_ptr<const PositionIndex> PositionIndexAhead::walk(const Walk& walk) {
  if (!conn_) {
    conn_ = openConnection(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    // As the reader's own connection opens, but with no more cache than a walk that reads
    // each page of one index once can use.
    sqlite3_busy_timeout(conn_.get(), SQLConnection::kBusyTimeoutMs);
    PosterSQL::registerFunctions(conn_.get());
    execute(conn_.get(), "PRAGMA mmap_size=0; PRAGMA cache_size=-2000;");
  }
  {
    std::lock_guard guard(lock_);
    if (stopping_) return nullptr;
    interruptible_ = conn_.get();
  }
  // One snapshot for the stamp and the walk: sets changed since the plan was made would
  // give an index of another state under the plan's name, so such a walk fails and the
  // reader walks itself.
  execute(conn_.get(), "BEGIN");
  struct End {
    sqlite3* db;
    ~End() {
      try {
        execute(db, "COMMIT");
      } catch (...) {
        // A read transaction has nothing to keep; it ends with the connection at the latest.
      }
    }
  } end{conn_.get()};
  std::vector<PositionIndex::Key> keys;
  std::int64_t rows = 0;
  Statement s(conn_.get(), walk.sql);
  s.bind(walk.values);
  while (s.step()) {
    if (rows % walk.every == 0) keys.push_back(PositionIndex::keyAt(s, walk.plan.isText));
    if (++rows % 4096 == 0 && stop_.load(std::memory_order_relaxed)) return nullptr;
  }
  if (walk.plan.stamp && ReadStore::readSetsStamp(conn_.get()) != walk.plan.stamp) return nullptr;
  return std::make_shared<const PositionIndex>(walk.plan, walk.every, std::move(keys), rows);
}

}  // namespace plimsa
