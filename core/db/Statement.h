// Statement: one prepared statement on a connection, finalized when released. Binding
// checks every result code; column readers follow the library's reading rules (text as
// UTF-8 with invalid sequences repaired, a NULL text read as the empty string).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text/Utf8.h"
#include "core/db/SQLValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plimsa {

class Statement {
 public:
  // Prepares the first statement of `sql`; the rest of the text is ignored. Throws DBError
  // when SQLite fails or when the text holds no statement (empty or only comments).
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds values[0] to parameter 1, values[1] to parameter 2, and so on; parameters beyond
  // the list keep their earlier binding. A failed bind clears every binding of the
  // statement (so no earlier row's value can be used by mistake) and throws DBError.
  void bind(std::span<const SQLValue> values);
  void bind(std::initializer_list<SQLValue> values) { bind(std::span(values.begin(), values.size())); }

  // Typed binds of one parameter (1-based), with the same failure rule, for hot paths that
  // should not build SQLValues. An empty text or blob binds an empty value, never NULL.
  void bindInt(int index, std::int64_t value);
  void bindText(int index, std::string_view value);
  void bindDouble(int index, double value);
  void bindBlob(int index, ByteView value);
  void bindNull(int index);
  void bindValue(int index, const SQLValue& value);

  // One step: true for a row, false when done; any other result throws DBError. The
  // statement is not reset.
  bool step();
  // Resets the statement for another run; bindings stay.
  void reset() noexcept;
  // Steps to the end, for statements that return no rows worth reading.
  void run();

  int columnCount() const noexcept;
  int columnType(int column) const noexcept;  // SQLITE_INTEGER ... SQLITE_NULL (5)
  bool isNull(int column) const noexcept;
  std::int64_t columnInt(int column) const noexcept;
  double columnDouble(int column) const noexcept;
  std::string columnText(int column) const;
  // The text's bytes exactly as stored, invalid UTF-8 included (a NULL as ""), for values
  // that must be given back to SQLite unchanged.
  std::string columnRawText(int column) const;
  std::vector<std::uint8_t> columnBlob(int column) const;
  std::optional<std::int64_t> columnOptionalInt(int column) const noexcept;
  std::optional<std::string> columnOptionalText(int column) const;

  sqlite3_stmt* handle() const noexcept { return s_; }
  sqlite3* db() const noexcept { return db_; }

 private:
  void check(int rc);

  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace plimsa
