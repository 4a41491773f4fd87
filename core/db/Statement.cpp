/*
 * Wraps the life of a SQLite statement: the constructor prepares it, binds fill its parameters,
 * step() moves through the rows, and the column readers copy values out of the current row. Failed
 * binds go through check(), which clears the bindings and throws, while step() throws directly and
 * leaves them. To run a statement again, call reset() before binding new values. The connection is
 * only borrowed and must outlive the statement.
 */
#include "core/db/Statement.h"

#include <sqlite3.h>

#include <climits>

#include "core/db/DBError.h"

namespace plimsa {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The text must end in NUL for sqlite3_prepare_v2 with length -1; a view need not.
  const std::string text(sql);
  const int rc = sqlite3_prepare_v2(db, text.c_str(), -1, &s_, nullptr);
  if (rc != SQLITE_OK) {
    // A constructor that throws gets no destructor call, so cleanup happens here; finalizing a
    // null handle does nothing.
    sqlite3_finalize(s_);
    s_ = nullptr;
    throw DBError::from(db, rc);
  }
  // SQLite reports success with a null handle for empty or comment-only text, so the result code
  // alone does not reveal it.
  if (s_ == nullptr) throw DBError(SQLITE_MISUSE, "the SQL text holds no statement", SQLITE_MISUSE);
}

Statement::~Statement() {
  if (s_ != nullptr) sqlite3_finalize(s_);
}

// Nulling the source leaves one owner, so the handle is finalized once.
Statement::Statement(Statement&& other) noexcept : s_(other.s_), db_(other.db_) { other.s_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held until now is finalized before its handle is overwritten, or it would leak
    // and keep the connection from closing.
    if (s_ != nullptr) sqlite3_finalize(s_);
    s_ = other.s_;
    db_ = other.db_;
    other.s_ = nullptr;
  }
  return *this;
}

void Statement::check(int rc) {
  if (rc == SQLITE_OK) return;
  // The error is taken from the connection before another SQLite call can change its error state.
  DBError error = DBError::from(db_, rc);
  sqlite3_clear_bindings(s_);
  throw error;
}

void Statement::bind(std::span<const SQLValue> values) {
  if (values.size() > static_cast<std::size_t>(INT_MAX)) {
    sqlite3_clear_bindings(s_);
    throw DBError(SQLITE_RANGE, "too many values to bind", SQLITE_RANGE);
  }
  // SQLite numbers parameters from 1, hence the + 1.
  for (std::size_t i = 0; i < values.size(); ++i) bindValue(static_cast<int>(i) + 1, values[i]);
}

void Statement::bindInt(int index, std::int64_t value) { check(sqlite3_bind_int64(s_, index, value)); }

void Statement::bindText(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay a text.
  const char* data = value.empty() ? "" : value.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller may free them at
  // once. The explicit length means the view needs no closing NUL.
  check(sqlite3_bind_text64(s_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bindDouble(int index, double value) { check(sqlite3_bind_double(s_, index, value)); }

void Statement::bindBlob(int index, ByteView value) {
  if (value.empty()) {
    // An empty view may carry a null pointer, which SQLite would bind as NULL; a zero-length
    // zeroblob stays an empty blob.
    check(sqlite3_bind_zeroblob(s_, index, 0));
  } else {
    check(sqlite3_bind_blob64(s_, index, value.data(), value.size(), SQLITE_TRANSIENT));
  }
}

void Statement::bindNull(int index) { check(sqlite3_bind_null(s_, index)); }

// Hands each stored type to its typed bind, so values from a list follow the same rules for empty
// values and failures.
void Statement::bindValue(int index, const SQLValue& value) {
  struct Binder {
    Statement& s;
    int index;
    void operator()(std::int64_t v) const { s.bindInt(index, v); }
    void operator()(const std::string& v) const { s.bindText(index, v); }
    void operator()(double v) const { s.bindDouble(index, v); }
    void operator()(const std::vector<std::uint8_t>& v) const { s.bindBlob(index, v); }
    void operator()(SQLNull) const { s.bindNull(index); }
  };
  std::visit(Binder{*this, index}, value);
}

bool Statement::step() {
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DBError::from(db_, rc);
}

// The result is ignored because sqlite3_reset repeats the error of the last step, which step() has
// already thrown.
void Statement::reset() noexcept { sqlite3_reset(s_); }

void Statement::run() {
  while (step()) {
  }
}

int Statement::columnCount() const noexcept { return sqlite3_column_count(s_); }
int Statement::columnType(int column) const noexcept { return sqlite3_column_type(s_, column); }
bool Statement::isNull(int column) const noexcept { return columnType(column) == SQLITE_NULL; }
std::int64_t Statement::columnInt(int column) const noexcept { return sqlite3_column_int64(s_, column); }
double Statement::columnDouble(int column) const noexcept { return sqlite3_column_double(s_, column); }

std::string Statement::columnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
  if (text == nullptr) return {};
  // The length is asked for after sqlite3_column_text, since that call may convert the value and
  // change its size. The pointer lasts only until the next step or reset, so the text is copied.
  const std::string_view bytes(text, static_cast<std::size_t>(sqlite3_column_bytes(s_, column)));
  if (isValidUtf8(bytes)) return std::string(bytes);
  return repairUtf8(bytes);
}

std::string Statement::columnRawText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s_, column)));
}

std::vector<std::uint8_t> Statement::columnBlob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, column));
  // SQLite returns a null pointer for an empty blob as well as for NULL, so both read as an empty
  // vector.
  if (data == nullptr) return {};
  return {data, data + sqlite3_column_bytes(s_, column)};
}

std::optional<std::int64_t> Statement::columnOptionalInt(int column) const noexcept {
  // Checked first because columnInt turns NULL into 0, which could not be told from a stored 0.
  if (isNull(column)) return std::nullopt;
  return columnInt(column);
}

std::optional<std::string> Statement::columnOptionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return columnText(column);
}

}  // namespace plimsa
