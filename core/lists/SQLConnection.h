// SQLConnection: the read store's own connection to the library file, opened read-only and
// without SQLite's mutexes (only the read store's thread uses it). It keeps the statements
// whose texts recur, counts reads and their longest time, and lets a long read be abandoned
// from outside: while a read runs under a ticket, a progress handler looks at the ticket's
// lane every 4000 virtual-machine instructions and interrupts the statement once the ticket
// went stale; the interrupt then surfaces as Cancelled, never as a database error.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/base/Clock.h"
#include "core/db/DBError.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "core/lists/OpenTickets.h"

namespace plimsa {

class SQLConnection {
 public:
  static constexpr int kBusyTimeoutMs = 5000;
  static constexpr int kProgressPeriod = 4000;
  static constexpr int kInterrupted = 9;  // SQLITE_INTERRUPT

  // Opens `path` read-only. Throws DBError (code and extended code: SQLite's result).
  SQLConnection(const std::string& path, std::shared_ptr<Clock> clock);
  ~SQLConnection();
  SQLConnection(const SQLConnection&) = delete;
  SQLConnection& operator=(const SQLConnection&) = delete;

  sqlite3* db() const noexcept { return handle_.get(); }
  Clock::TimePoint now() const { return clock_->now(); }

  // The stored statement for exactly this text, reset, or a new one prepared and stored.
  Statement& statement(std::string_view sql);
  // Drops stored statements by text; texts not stored are ignored.
  void forget(std::initializer_list<std::string_view> texts);
  void forget(std::string_view text) { forget({text}); }
  std::size_t storedStatements() const noexcept { return statements_.size(); }

  // Runs a script on the connection (sqlite3_exec); throws DBError.
  void execute(const std::string& sql);

  // Ends one read: resets the statement and counts the read (unless a read transaction is
  // open, which counts once at its end). The second form also keeps the statement's
  // virtual-machine steps in lastSteps.
  void finish(Statement& s, Clock::TimePoint started);
  void finishCountingSteps(Statement& s, Clock::TimePoint started);

  // A read transaction: "BEGIN", then reads, then endRead ("COMMIT", failure ignored),
  // counted as one read. begin() gives the clock reading endRead wants.
  Clock::TimePoint beginRead();
  void endRead(Clock::TimePoint started);

  // Runs `body` under the ticket: a stale ticket throws Cancelled before it runs, and an
  // interrupt of a statement after the ticket went stale becomes Cancelled.
  template <class F>
  decltype(auto) watched(const std::optional<OpenTicket>& ticket, F&& body);

  // Prepares `sql` afresh, steps it once and resets it, counting the read.
  void runOnce(const std::string& sql, std::span<const SQLValue> values = {});

  // Sets or clears the ticket the progress handler looks at.
  void watch(const std::optional<OpenTicket>& ticket) noexcept { watch_->ticket = ticket; }
  void unwatch() noexcept { watch_->ticket.reset(); }

  double longestRead() const noexcept { return longestRead_; }
  std::int64_t reads() const noexcept { return reads_; }
  bool inRead() const noexcept { return inRead_; }
  std::int64_t lastSteps() const noexcept { return lastSteps_; }

 private:
  struct Watch {
    std::optional<OpenTicket> ticket;
  };
  static int readInterrupt(void* watch);
  void count(Clock::TimePoint started);

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  // First, so that it closes after the statements are finalized.
  SQLiteHandle handle_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Watch> watch_ = std::make_unique<Watch>();
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> statements_;
  double longestRead_ = 0;
  std::int64_t reads_ = 0;
  bool inRead_ = false;
  std::int64_t lastSteps_ = 0;
};

// Turns an interrupt while the ticket is stale into Cancelled; rethrows anything else.
[[noreturn]] void rethrowRead(const std::optional<OpenTicket>& ticket);

template <class F>
decltype(auto) SQLConnection::watched(const std::optional<OpenTicket>& ticket, F&& body) {
  if (!ticket) return body();
  checkTicket(ticket);
  struct Scope {
    SQLConnection& c;
    ~Scope() { c.unwatch(); }
  } scope{*this};
  watch(ticket);
  try {
    return body();
  } catch (...) {
    rethrowRead(ticket);
  }
}

}  // namespace plimsa
