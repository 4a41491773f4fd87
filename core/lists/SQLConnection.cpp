/*
 * Statements run on one read-only connection, and those fetched by text are prepared once and then
 * reused. Callers take a clock reading, step a statement and hand both to a finish call, which
 * resets it and updates the read totals. The progress handler polls the ticket set through the
 * header's watched(), and rethrowRead turns the resulting interrupt into Cancelled.
 */
#include "core/lists/SQLConnection.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/db/PosterSQL.h"

namespace plimsa {

SQLConnection::SQLConnection(const std::string& path, std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : Clock::system()) {
  handle_ = openConnection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  sqlite3* db = handle_.get();
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  PosterSQL::registerFunctions(db);
  sqlite3_progress_handler(db, kProgressPeriod, &SQLConnection::readInterrupt, watch_.get());
}

SQLConnection::~SQLConnection() {
  // The handler holds a raw pointer to watch_, which is destroyed before handle_ closes, so it is
  // detached first.
  if (handle_) sqlite3_progress_handler(handle_.get(), 0, nullptr, nullptr);
  statements_.clear();
}

int SQLConnection::readInterrupt(void* raw) {
  const auto* watch = static_cast<const Watch*>(raw);
  if (!watch->ticket) return 0;
  return watch->ticket->live() ? 0 : 1;
}

// The reference stays valid until forget() drops the text, even if the map rehashes. Asking for
// the same text again resets the statement under anyone still stepping it.
Statement& SQLConnection::statement(std::string_view sql) {
  const auto it = statements_.find(sql);
  if (it != statements_.end()) {
    it->second->reset();
    return *it->second;
  }
  auto s = std::make_unique<Statement>(handle_.get(), sql);
  return *statements_.emplace(std::string(sql), std::move(s)).first->second;
}

void SQLConnection::forget(std::initializer_list<std::string_view> texts) {
  for (const std::string_view text : texts) {
    const auto it = statements_.find(text);
    if (it != statements_.end()) statements_.erase(it);
  }
}

void SQLConnection::execute(const std::string& sql) { plimsa::execute(handle_.get(), sql); }

void SQLConnection::count(Clock::TimePoint started) {
  // Three statements finished between beginRead and endRead add one to reads_, not three.
  if (inRead_) return;
  ++reads_;
  const double seconds = std::chrono::duration<double>(clock_->now() - started).count();
  longestRead_ = std::max(longestRead_, seconds);
}

void SQLConnection::finish(Statement& s, Clock::TimePoint started) {
  s.reset();
  count(started);
}

void SQLConnection::finishCountingSteps(Statement& s, Clock::TimePoint started) {
  // The final 1 zeroes SQLite's counter, so a reused statement reports only its latest run.
  lastSteps_ = sqlite3_stmt_status(s.handle(), SQLITE_STMTSTATUS_VM_STEP, 1);
  finish(s, started);
}

Clock::TimePoint SQLConnection::beginRead() {
  execute("BEGIN");
  const auto started = clock_->now();
  inRead_ = true;
  return started;
}

void SQLConnection::endRead(Clock::TimePoint started) {
  try {
    execute("COMMIT");
  } catch (const DBError&) {
    // A read transaction has nothing to lose; it ends either way, and a snapshot left open
    // would keep the writer's checkpoints from ever reaching the end of the log.
    try {
      execute("ROLLBACK");
    } catch (const DBError&) {
    }
  }
  // Must precede count(), which ignores reads while the flag is set.
  inRead_ = false;
  count(started);
}

void SQLConnection::runOnce(const std::string& sql, std::span<const SQLValue> values) {
  Statement s(handle_.get(), sql);
  const auto started = clock_->now();
  try {
    s.bind(values);
    s.step();
  } catch (...) {
    finish(s, started);
    throw;
  }
  finish(s, started);
}

// Call only from inside a catch handler, since the bare throw needs a current exception.
void rethrowRead(const std::optional<OpenTicket>& ticket) {
  try {
    throw;
  } catch (const DBError& e) {
    if (e.code() == SQLConnection::kInterrupted && ticket && !ticket->live()) throw Cancelled();
    throw;
  }
}

}  // namespace plimsa
