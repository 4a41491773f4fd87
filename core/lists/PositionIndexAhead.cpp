#include "core/lists/PositionIndexAhead.h"

#include <sqlite3.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <random>

#include "core/db/PosterSQL.h"
#include "core/db/Statement.h"
#include "core/lists/PositionIndex.h"
#include "core/lists/SQLConnection.h"

namespace plimsa {

PositionIndexAhead::PositionIndexAhead(std::string path, std::size_t walkers, std::shared_ptr<Clock> clock)
    : path_(std::move(path)),
      walkers_(std::max<std::size_t>(walkers, 1)),
      clock_(clock ? std::move(clock) : Clock::system()),
      conns_(walkers_) {}

PositionIndexAhead::~PositionIndexAhead() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    stop_ = true;
    queued_.clear();
    // Safe from another thread while a connection is open, which each is until the threads
    // have ended and the members go.
    for (sqlite3* db : interruptible_) sqlite3_interrupt(db);
  }
  changed_.notify_all();
  asked_.notify();
  if (thread_.joinable()) thread_.join();
  for (auto& walker : walkers_threads_) walker.join();
}

void PositionIndexAhead::prepare() {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    if (retiring_) {
      prepareAsked_ = true;
      return;
    }
    startWalkers();
    // The walk thread ends the walkers again if no walk comes for them.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

void PositionIndexAhead::rest() {
  std::vector<std::thread> ending;
  {
    std::lock_guard guard(lock_);
    if (stopping_ || retiring_ || walkers_threads_.empty() || !queued_.empty() || running_) return;
    retiring_ = true;
    ending.swap(walkers_threads_);
  }
  changed_.notify_all();
  for (auto& walker : ending) walker.join();
  if (handBack) handBack();
  {
    std::lock_guard guard(lock_);
    retiring_ = false;
    opened_ = 0;
    if (prepareAsked_ && !stopping_) startWalkers();
    prepareAsked_ = false;
  }
  changed_.notify_all();
}

std::size_t PositionIndexAhead::walkersStarted() {
  std::lock_guard guard(lock_);
  return walkers_threads_.size();
}

void PositionIndexAhead::startWalkers() {
  if (retiring_ || !walkers_threads_.empty()) return;
  for (std::size_t slot = 0; slot < walkers_; ++slot) walkers_threads_.emplace_back([this, slot] { walker(slot); });
}

void PositionIndexAhead::walker(std::size_t slot) {
  try {
    connection(slot);
  } catch (...) {
    // Left unopened: every job this walker takes fails, and the reader walks itself.
    conns_[slot] = SQLiteHandle();
  }
  std::unique_lock guard(lock_);
  ++opened_;
  changed_.notify_all();
  std::uint64_t seen = 0;
  for (;;) {
    // A round handed out is always finished, quickly once the walks stop, so that the
    // walk waiting for it ends.
    changed_.wait(guard, [&] { return round_ != seen || stopping_ || retiring_; });
    if (round_ == seen) {
      // Ending at rest: the connection goes with its walker (at a stop, with the members).
      if (retiring_ && !stopping_ && conns_[slot]) {
        std::erase(interruptible_, conns_[slot].get());
        conns_[slot] = SQLiteHandle();
      }
      return;
    }
    seen = round_;
    const Job& job = *job_;
    const std::size_t jobs = jobs_;
    guard.unlock();
    try {
      sqlite3* db = conns_[slot].get();
      for (;;) {
        if (roundFailed_ || stop_) break;
        const std::size_t i = nextJob_++;
        if (i >= jobs) break;
        if (db == nullptr || !job(db, i)) roundFailed_ = true;
      }
    } catch (...) {
      roundFailed_ = true;
    }
    guard.lock();
    if (--busy_ == 0) changed_.notify_all();
  }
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
  asked_.notify();
}

std::shared_ptr<const PositionIndex> PositionIndexAhead::take(const ReadStore::SampledPlan& plan, const Need& need) {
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
    if (need && part_ && running_ && *running_ == plan && need(*part_)) return part_;
    if (!coming(plan) || stopping_) return nullptr;
    changed_.wait(guard);
  }
}

std::vector<std::shared_ptr<const PositionIndex>> PositionIndexAhead::finished() {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<const PositionIndex>> out(done_.begin(), done_.end());
  done_.clear();
  return out;
}

void PositionIndexAhead::settle() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] {
    return stopping_ || (queued_.empty() && !running_ && !retiring_ && opened_ == walkers_threads_.size());
  });
}

void PositionIndexAhead::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    const auto asked = [&] { return stopping_ || !queued_.empty(); };
    if (!asked()) {
      // Started walkers wait restAfter for the next walk, then end; with none started
      // nothing wakes this thread until walkers start or a walk is asked for.
      if (walkers_threads_.empty() || retiring_) {
        changed_.wait(guard, [&] { return asked() || (!walkers_threads_.empty() && !retiring_); });
        continue;
      }
      // Taken under the lock that asked() was read under: an ask after it settles it.
      const auto change = asked_.next();
      const auto until = clock_->now() + restAfter;
      guard.unlock();
      {
        // On a context of its own: the wait is this thread's only work.
        asio::io_context context;
        asio::co_spawn(context, waitForChange(change, until, clock_, {}), asio::detached);
        context.run();
      }
      if (clock_->now() >= until) rest();
      guard.lock();
      continue;
    }
    if (stopping_) return;
    Walk next = std::move(queued_.front());
    queued_.pop_front();
    running_ = next.plan;
    guard.unlock();
    std::shared_ptr<const PositionIndex> index;
    try {
      index = next.split ? splitWalk(next) : walk(next);
    } catch (...) {
      // Whatever failed, the reader walks the order itself when it needs the index.
    }
    guard.lock();
    running_.reset();
    part_.reset();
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

sqlite3* PositionIndexAhead::connection(std::size_t slot) {
  auto& conn = conns_[slot];
  if (!conn) {
    conn = openConnection(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    // As the reader's own connection opens, but with a small cache: a walk reads each page
    // of one index once, and a small cache reuses its pages' memory where a larger one
    // takes fresh memory for every page read (each a page fault, costly on some machines).
    sqlite3_busy_timeout(conn.get(), SQLConnection::kBusyTimeoutMs);
    PosterSQL::registerFunctions(conn.get());
    execute(conn.get(), "PRAGMA mmap_size=0; PRAGMA cache_size=-64;");
    std::lock_guard guard(lock_);
    interruptible_.push_back(conn.get());
  }
  return stop_ ? nullptr : conn.get();
}

bool PositionIndexAhead::inSnapshot(sqlite3* db, const Walk& walk, const std::function<bool()>& body) {
  // One snapshot for the stamp and the reads: sets changed since the plan was made would
  // give an index of another state under the plan's name, so such a walk fails and the
  // reader walks itself.
  execute(db, "BEGIN");
  struct End {
    sqlite3* db;
    ~End() {
      try {
        execute(db, "COMMIT");
      } catch (...) {
        // A read transaction has nothing to keep; it ends with the connection at the latest.
      }
    }
  } end{db};
  if (walk.plan.stamp && ReadStore::readSetsStamp(db) != walk.plan.stamp) return false;
  return body() && !stop_;
}

bool PositionIndexAhead::onWalkers(std::size_t jobs, const Job& job) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return stopping_ || !retiring_; });
  if (stopping_) return false;
  startWalkers();
  job_ = &job;
  jobs_ = jobs;
  nextJob_ = 0;
  roundFailed_ = false;
  busy_ = walkers_threads_.size();
  ++round_;
  changed_.notify_all();
  changed_.wait(guard, [&] { return busy_ == 0; });
  job_ = nullptr;
  return !roundFailed_ && !stop_;
}

std::shared_ptr<const PositionIndex> PositionIndexAhead::walk(const Walk& walk) {
  std::vector<PositionIndex::Key> keys;
  std::int64_t rows = 0;
  const bool ok = onWalkers(1, [&](sqlite3* db, std::size_t) {
    return inSnapshot(db, walk, [&] {
      Statement s(db, walk.sql);
      s.bind(walk.values);
      while (s.step()) {
        if (rows % walk.every == 0) keys.push_back(PositionIndex::keyAt(s, walk.plan.isText));
        if (++rows % 4096 == 0 && stop_.load(std::memory_order_relaxed)) return false;
      }
      return true;
    });
  });
  if (!ok) return nullptr;
  return std::make_shared<const PositionIndex>(walk.plan, walk.every, std::move(keys), rows);
}

std::shared_ptr<const PositionIndex> PositionIndexAhead::splitWalk(const Walk& walk) {
  using Key = ReadStore::Key;
  const ReadStore::Keyed& keyed = *walk.split;
  const auto before = [&](const Key& a, const Key& b) { return ReadStore::keyOrder(keyed, a, b) < 0; };

  // The keys of sets picked at random among the ids up to the cut (those of other groups or
  // outside the filter are passed over), in list order: they cut the order into stretches of
  // about equal length. Only the work is shared out by them; every stretch is counted.
  const std::size_t stretches = walkers_ * kStretchesPerWalker;
  const std::int64_t cut = std::max<std::int64_t>(std::get<std::int64_t>(keyed.base.at(1)), 1);
  std::mt19937_64 random(static_cast<std::uint64_t>(cut));
  std::uniform_int_distribution<std::int64_t> anyID(1, cut);
  std::vector<std::int64_t> ids(stretches * kPicksPerStretch);
  for (auto& id : ids) id = anyID(random);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const std::size_t chunks = walkers_;
  std::vector<std::vector<Key>> picked(chunks);
  const std::string pickSQL = "SELECT " + keyed.keyExpr + ", s.id FROM sets s WHERE s.group_id = ? AND s.id <= ?" +
                              keyed.filter + " AND s.id = ?";
  const bool picks = onWalkers(chunks, [&](sqlite3* db, std::size_t c) {
    return inSnapshot(db, walk, [&] {
      Statement s(db, pickSQL);
      std::vector<SQLValue> values = keyed.base;
      values.emplace_back(std::int64_t{0});
      for (std::size_t i = c * ids.size() / chunks; i < (c + 1) * ids.size() / chunks; ++i) {
        values.back() = SQLValue(ids[i]);
        s.bind(values);
        if (s.step()) picked[c].push_back(PositionIndex::keyAt(s, keyed.isText));
        s.reset();
      }
      return true;
    });
  });
  if (!picks) return nullptr;
  std::vector<Key> keys;
  for (auto& chunk : picked) keys.insert(keys.end(), chunk.begin(), chunk.end());
  std::sort(keys.begin(), keys.end(), before);
  std::vector<Key> bounds;  // bounds[i] begins stretch i + 1
  for (std::size_t i = 1; i < stretches && !keys.empty(); ++i) {
    const Key& bound = keys[i * keys.size() / stretches];
    if (bounds.empty() || before(bounds.back(), bound)) bounds.push_back(bound);
  }

  // In a snapshot of the state the plan names no set was added since its cut was read (every
  // insert counts as a change), so every row passes the cut: the stretches leave it out,
  // which halves the work of stepping over a row.
  const bool keepCut = !walk.plan.stamp;
  std::vector<SQLValue> base = keyed.base;
  if (!keepCut) base.erase(base.begin() + 1);
  // The stretches, nearest the top first; each one done extends the part counted from the
  // top as far as the stretches before it are all done.
  const std::size_t n = bounds.size() + 1;
  std::vector<std::optional<Stretch>> walked(n);
  std::size_t counted = 0;  // stretches in the part
  std::vector<std::int64_t> at;
  std::vector<Key> found;
  std::int64_t rows = 0;
  // Each stretch is walked the way its index is kept (numbers largest first, names A to Z),
  // whichever way the list runs: reading an index backwards defeats the system's read-ahead,
  // and from a cold disk took several times as long as reading it forwards.
  const bool indexAscending = keyed.isText;
  const bool forward = keyed.ascending == indexAscending;
  const std::string walkDirection = indexAscending ? " ASC" : " DESC";
  const std::string listDirection = keyed.ascending ? " ASC" : " DESC";
  // The rows of a stretch from `from` (inclusive) to `to` (exclusive) in list order, after
  // `last` in the walk's order when given, in the walk's order (or the list's when `inList`).
  // After `last`, the stretch's bound on the side the walk starts from is left out: the
  // index is sought from `last` alone, never from that bound with `last` as a filter.
  const auto stretchSQL = [&](std::optional<Key> from, std::optional<Key> to, const std::optional<Key>& last,
                              std::vector<SQLValue>& values, bool inList) {
    if (last) (forward ? from : to).reset();
    values = base;
    std::string sql = "SELECT " + keyed.keyExpr + ", s.id FROM sets s WHERE s.group_id = ?" +
                      std::string(keepCut ? " AND s.id <= ?" : "") + keyed.filter;
    if (from) sql += " AND " + ReadStore::keyCompare(keyed, keyed.ascending ? ">=" : "<=", *from, values);
    if (to) sql += " AND " + ReadStore::keyCompare(keyed, keyed.ascending ? "<" : ">", *to, values);
    if (last) sql += " AND " + ReadStore::keyCompare(keyed, indexAscending ? ">" : "<", *last, values);
    const std::string& direction = inList ? listDirection : walkDirection;
    return sql + " ORDER BY " + keyed.keyExpr + direction + ", s.id" + direction;
  };
  // The step from a kept key to the next: the rows from that key's value on, in the walk's
  // order, with the rows of that value at or before the kept one skipped by count. A bound
  // SQLite can seek by but need not test row by row: a row-value bound (key, id) is tested
  // on every row stepped over, which doubled a walk's time. The stretch's far end is
  // checked on the key found, not in the step.
  const std::string cutSQL = keepCut ? " AND s.id <= ?" : "";
  const std::string stepSQL = "SELECT " + keyed.keyExpr + ", s.id FROM sets s WHERE s.group_id = ?" + cutSQL +
                              keyed.filter + " AND " + keyed.keyExpr + (indexAscending ? " >= ?" : " <= ?") +
                              " ORDER BY " + keyed.keyExpr + walkDirection + ", s.id" + walkDirection +
                              " LIMIT 1 OFFSET ?";
  const std::string tiesSQL = "SELECT count(*) FROM (SELECT 1 FROM sets s WHERE s.group_id = ?" + cutSQL +
                              keyed.filter + " AND " + keyed.keyExpr + " = ? AND s.id" +
                              (indexAscending ? " <= ?" : " >= ?") + " LIMIT ?)";
  // Rows of one value before a kept key beyond this many are stepped over by the row-value
  // bound instead: counting them on every step would cost more than it saves.
  const std::int64_t tiesCounted = 4 * walk.every;
  // Whether `key`, found by a step, still lies in the stretch [from, to) of the list.
  const auto inStretch = [&](const Key& key, const std::optional<Key>& from, const std::optional<Key>& to) {
    if (forward) return !to || before(key, *to);
    return !from || !before(key, *from);
  };
  const bool ok = onWalkers(n, [&](sqlite3* db, std::size_t i) {
    if (beforeStretch) beforeStretch(i, n);
    Stretch stretch;
    const bool read = inSnapshot(db, walk, [&] {
      const auto from = i == 0 ? std::nullopt : std::optional<Key>(bounds[i - 1]);
      const auto to = i + 1 == n ? std::nullopt : std::optional<Key>(bounds[i]);
      // Its first row in the walk's order, then from each key kept the row `every` further
      // on: the rows between are skipped inside SQLite, never handed out one by one (a few
      // times cheaper).
      std::vector<Key> keys;
      std::vector<SQLValue> values;
      {
        Statement s(db, stretchSQL(from, to, std::nullopt, values, false) + " LIMIT 1");
        s.bind(values);
        if (!s.step()) return true;
        keys.push_back(PositionIndex::keyAt(s, keyed.isText));
      }
      Statement step(db, stepSQL);
      Statement ties(db, tiesSQL);
      Statement bounded(db, stretchSQL(from, to, keys.back(), values, false) + " LIMIT 1 OFFSET ?");
      for (;;) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        const auto last = keys.back().values();
        values = base;
        values.insert(values.end(), last.begin(), last.end());
        values.emplace_back(tiesCounted + 1);
        ties.bind(values);
        if (!ties.step()) return false;
        const std::int64_t tied = ties.columnInt(0);
        ties.reset();
        bool found = false;
        if (tied <= tiesCounted) {
          values = base;
          values.push_back(last[0]);
          values.emplace_back(tied + walk.every - 1);
          step.bind(values);
          found = step.step();
          if (found) {
            auto key = PositionIndex::keyAt(step, keyed.isText);
            found = inStretch(key, from, to);
            if (found) keys.push_back(std::move(key));
          }
          step.reset();
        } else {
          stretchSQL(from, to, keys.back(), values, false);  // the values only
          values.emplace_back(walk.every - 1);
          bounded.bind(values);
          found = bounded.step();
          if (found) keys.push_back(PositionIndex::keyAt(bounded, keyed.isText));
          bounded.reset();
        }
        if (!found) break;
      }
      // The rows after the last key kept, fewer than `every`.
      Statement count(db, "SELECT count(*) FROM (" + stretchSQL(from, to, keys.back(), values, false) + " LIMIT ?)");
      values.emplace_back(walk.every);
      count.bind(values);
      if (!count.step()) return false;
      stretch.rows = static_cast<std::int64_t>(keys.size() - 1) * walk.every + 1 + count.columnInt(0);
      if (forward) {
        for (std::size_t k = 0; k < keys.size(); ++k) stretch.at.push_back(static_cast<std::int64_t>(k) * walk.every);
        stretch.keys = std::move(keys);
        return true;
      }
      // Walked against the list: the key `a` rows from the walk's start is at rows − 1 − a
      // in the list, and the stretch's first row in the list is read by one seek.
      const std::int64_t first = stretch.rows - 1 - static_cast<std::int64_t>(keys.size() - 1) * walk.every;
      if (first > 0) {
        Statement s(db, stretchSQL(from, to, std::nullopt, values, true) + " LIMIT 1");
        s.bind(values);
        if (!s.step()) return false;
        stretch.at.push_back(0);
        stretch.keys.push_back(PositionIndex::keyAt(s, keyed.isText));
      }
      for (std::size_t k = keys.size(); k-- > 0;) {
        stretch.at.push_back(stretch.rows - 1 - static_cast<std::int64_t>(k) * walk.every);
        stretch.keys.push_back(std::move(keys[k]));
      }
      return true;
    });
    if (!read) return false;
    {
      std::lock_guard guard(lock_);
      walked[i] = std::move(stretch);
      const std::size_t had = counted;
      for (; counted < n && walked[counted]; ++counted) {
        const Stretch& s = *walked[counted];
        for (std::size_t k = 0; k < s.keys.size(); ++k) {
          at.push_back(rows + s.at[k]);
          found.push_back(s.keys[k]);
        }
        rows += s.rows;
      }
      if (counted > had && counted < n) {
        part_ = std::make_shared<const PositionIndex>(walk.plan, walk.every, at, found, rows, bounds[counted - 1]);
      }
    }
    changed_.notify_all();
    return true;
  });
  if (!ok) return nullptr;
  return std::make_shared<const PositionIndex>(walk.plan, walk.every, std::move(at), std::move(found), rows);
}

}  // namespace plimsa
