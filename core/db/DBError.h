// DBError: the one error of the SQL layer. It carries SQLite's result code, the message and
// the extended code; it prints as "database error <code>: <message>". The interface shows a
// sentence chosen by its primary code instead, and notes the error in the database error log
// as it does.
#pragma once

#include <string>

#include "core/base/Error.h"

struct sqlite3;

namespace plimsa {

class DBError : public Error {
 public:
  DBError(int code, std::string message, int extended);

  // The error of a failed call on `db` that returned `code`: the connection's message, and
  // its extended code when that belongs to `code` (same low 8 bits), else `code` itself.
  static DBError from(sqlite3* db, int code);
  // The same with a message of the caller's (the text sqlite3_exec hands back).
  static DBError from(sqlite3* db, int code, std::string message);

  int code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  int extended() const noexcept { return extended_; }

  // diskFull for SQLITE_FULL in the low 8 bits of the code (so the extended codes count
  // too), passes for busy, locked and interrupted.
  Meaning meaning() const noexcept override;
  std::string shownSentence() const override;

  friend bool operator==(const DBError& a, const DBError& b) {
    return a.code_ == b.code_ && a.extended_ == b.extended_ && a.message_ == b.message_;
  }

 private:
  int code_;
  std::string message_;
  int extended_;
};

}  // namespace plimsa
