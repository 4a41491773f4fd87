#include "core/db/DBError.h"

#include <sqlite3.h>

#include <charconv>

namespace plimsa {
namespace {

std::string describe(int code, const std::string& message) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
  std::string text = "database error ";
  text.append(digits, end);
  text += ": ";
  text += message;
  return text;
}

}  // namespace

DBError::DBError(int code, std::string message, int extended)
    : Error(describe(code, message)), code_(code), message_(std::move(message)), extended_(extended) {}

DBError DBError::from(sqlite3* db, int code) {
  return from(db, code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

DBError DBError::from(sqlite3* db, int code, std::string message) {
  int extended = code;
  if (db != nullptr) {
    const int connection = sqlite3_extended_errcode(db);
    if ((connection & 0xff) == (code & 0xff)) extended = connection;
  }
  return DBError(code, std::move(message), extended);
}

}  // namespace plimsa
