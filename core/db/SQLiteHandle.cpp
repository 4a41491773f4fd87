/*
 * Opens, uses and closes SQLite connections, turning failure codes into DBError. openConnection
 * sets the library up first, then hands the raw connection to a SQLiteHandle, its single owner
 * from there on. execute throws on failure, and executeRetryingBusy relies on that exception's
 * code to choose between another try and giving up.
 */
#include "core/db/SQLiteHandle.h"

#include <sqlite3.h>

#include "core/db/DBError.h"

namespace plimsa {

SQLiteHandle::~SQLiteHandle() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SQLiteHandle& SQLiteHandle::operator=(SQLiteHandle&& other) noexcept {
  // Without this test a self-move would close the connection and keep the dead pointer.
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = other.release();
  }
  return *this;
}

void prepareSQLite() {
  static const bool prepared = [] {
    // Refused (SQLITE_MISUSE) once SQLite has started: it then goes on as it was set up.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)prepared;
}

SQLiteHandle openConnection(const std::string& path, int flags) {
  prepareSQLite();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The text is copied before the close, since SQLite's message belongs to the connection.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    if (db != nullptr) sqlite3_close_v2(db);
    throw DBError(rc, std::move(message), rc);
  }
  return SQLiteHandle(db);
}

void execute(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  std::string message = error != nullptr ? error : "error";
  sqlite3_free(error);
  throw DBError::from(db, rc, std::move(message));
}

void executeRetryingBusy(sqlite3* db, const std::string& sql, const std::function<bool()>& pause) {
  for (;;) {
    try {
      execute(db, sql);
      return;
    } catch (const DBError& error) {
      // The low byte is the primary code, so extended busy codes count too.
      if ((error.code() & 0xff) != SQLITE_BUSY || !pause()) throw;
    }
  }
}

}  // namespace plimsa
