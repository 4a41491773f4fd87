/*
 * Turns a failed SQLite call into an error whose printed text is fixed at construction, while its
 * meaning and shown sentence are worked out from the stored codes on demand.
 */
#include "core/db/DBError.h"

#include <sqlite3.h>

#include "core/base/text/Decimal.h"
#include "core/db/DatabaseErrorLog.h"

namespace plimsa {
namespace {

std::string describe(int code, const std::string& message) {
  std::string text = "database error " + decimal(code) + ": ";
  text += message;
  return text;
}

}  // namespace

DBError::DBError(int code, std::string message, int extended)
    : Error(describe(code, message)), code_(code), message_(std::move(message)), extended_(extended) {}

Error::Meaning DBError::meaning() const noexcept {
  // Extended codes keep the primary code in their low byte: 517 (SQLITE_BUSY_SNAPSHOT) gives 5,
  // SQLITE_BUSY, and so passes.
  const int primary = code_ & 0xff;
  if (primary == SQLITE_FULL) return Meaning::diskFull;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT) return Meaning::passes;
  return Meaning::other;
}

std::string DBError::shownSentence() const {
  // Every call notes the error again, so calling this has a side effect.
  DatabaseErrorLog::shared().note(code_, extended_, message_);
  return databaseSentence(code_, extended_);
}

DBError DBError::from(sqlite3* db, int code) {
  // Copied into a string at once, as later calls on the connection may overwrite SQLite's text.
  return from(db, code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

DBError DBError::from(sqlite3* db, int code, std::string message) {
  int extended = code;
  if (db != nullptr) {
    const int connection = sqlite3_extended_errcode(db);
    // The connection may report another call's failure: for code 5, 517 is taken but 2067 (low
    // byte 19) is not.
    if ((connection & 0xff) == (code & 0xff)) extended = connection;
  }
  return DBError(code, std::move(message), extended);
}

}  // namespace plimsa
