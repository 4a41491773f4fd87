// Small helpers of the read store for statements it steps row by row on its connection;
// every read is counted on the connection (reads, longest read).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/db/SQLValue.h"
#include "core/db/Statement.h"
#include "core/lists/SQLConnection.h"

namespace plimsa::reads {

// Steps `s` with `values` bound, handing each row to `each`; the statement is reset and the
// read counted however it ends (with `countSteps`, its virtual-machine steps are kept in the
// connection's lastSteps).
template <class Each>
void stepRows(SQLConnection& conn, Statement& s, std::span<const SQLValue> values, Each&& each,
              bool countSteps = false) {
  const auto started = conn.now();
  const auto end = [&] { countSteps ? conn.finishCountingSteps(s, started) : conn.finish(s, started); };
  try {
    s.bind(values);
    while (s.step()) each(s);
  } catch (...) {
    end();
    throw;
  }
  end();
}

// A statement made for one call (its text names a view's table or carries a list of ids).
template <class Each>
void eachRow(SQLConnection& conn, const std::string& sql, std::span<const SQLValue> values, Each&& each) {
  Statement s(conn.db(), sql);
  stepRows(conn, s, values, each);
}

// A statement of the connection's cache.
template <class Each>
void eachCachedRow(SQLConnection& conn, const std::string& sql, std::span<const SQLValue> values, Each&& each) {
  stepRows(conn, conn.statement(sql), values, each);
}

// A statement made for one call whose work is counted: answers its virtual-machine steps.
template <class Each>
std::int64_t eachRowCountingSteps(SQLConnection& conn, const std::string& sql, std::span<const SQLValue> values,
                                  Each&& each) {
  Statement s(conn.db(), sql);
  stepRows(conn, s, values, each, true);
  return conn.lastSteps();
}

inline std::string placeholders(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

}  // namespace plimsa::reads
