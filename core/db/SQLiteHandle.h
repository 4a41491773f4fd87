// SQLiteHandle owns one SQLite connection and closes it with sqlite3_close_v2 (which waits
// for the connection's last statement to be finalized). execute runs an SQL script.
#pragma once

#include <functional>
#include <string>

struct sqlite3;

namespace plimsa {

class SQLiteHandle {
 public:
  SQLiteHandle() = default;
  explicit SQLiteHandle(sqlite3* db) noexcept : db_(db) {}
  ~SQLiteHandle();
  SQLiteHandle(SQLiteHandle&& other) noexcept : db_(other.release()) {}
  SQLiteHandle& operator=(SQLiteHandle&& other) noexcept;
  SQLiteHandle(const SQLiteHandle&) = delete;
  SQLiteHandle& operator=(const SQLiteHandle&) = delete;

  sqlite3* get() const noexcept { return db_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }
  sqlite3* release() noexcept {
    sqlite3* db = db_;
    db_ = nullptr;
    return db;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Sets SQLite up for this process, once, before its first connection: without its count of
// the memory it holds, which it keeps under one lock for the whole process, so that the
// connections of several threads (the list's walkers, the library's, the archives') do not
// queue on that lock at every allocation. A process whose SQLite was already set up keeps
// it as it is. Called by openConnection.
void prepareSQLite();

// Opens `path` with the given sqlite3_open_v2 flags. On failure the half-opened handle is
// closed and a DBError thrown whose code and extended code are both the returned code, with
// SQLite's message, or "cannot open" when no handle came back.
SQLiteHandle openConnection(const std::string& path, int flags);

// Runs a script of one or more statements (sqlite3_exec, no row callback). Throws DBError
// with the message sqlite3_exec hands back, or "error" when it hands back none.
void execute(sqlite3* db, const std::string& sql);

// Runs `sql` like execute, trying again while it fails with SQLITE_BUSY for as long as
// `pause` (called between tries) answers true. For a connection's switch of a new file to WAL:
// two openers of one file that switch at the same moment each hold a shared lock and need an
// exclusive one, and SQLite refuses one of them at once, without its busy handler, since
// each would wait for the other.
void executeRetryingBusy(sqlite3* db, const std::string& sql, const std::function<bool()>& pause);

}  // namespace plimsa
