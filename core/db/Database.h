// Database: the library file "plimsa.sqlite" and the one connection that writes it. Every
// write of the core goes through it. Its members are used from one thread at a time (the
// connection is opened without SQLite's own mutex); the engine runs it on a thread of its
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "core/db/Checkpointer.h"
#include "core/db/MergeLog.h"
#include "core/db/SQLValue.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "core/lists/ReadStore.h"

struct sqlite3;

namespace plimsa {

struct DatabaseOptions {
  CheckpointLimits checkpoint;
};

class Database {
 public:
  static constexpr const char* kFileName = "plimsa.sqlite";
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens or creates the library at `path` and brings it to the current schema. A new file
  // is created readable by its owner only. Throws DBError (or the error of a later step).
  explicit Database(std::string path, DatabaseOptions options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The cached statement for exactly this SQL text, reset; prepared on a miss. Reset keeps
  // earlier bindings, so callers bind every parameter before each use.
  Statement& prepared(const std::string& sql);

  // Column 0 of the first row as an integer, 0 when there is no row or it is NULL.
  std::int64_t intValue(const std::string& sql, std::span<const SQLValue> values = {});
  std::int64_t intValue(const std::string& sql, std::initializer_list<SQLValue> values) {
    return intValue(sql, std::span(values.begin(), values.size()));
  }

  // Runs an SQL script on the writer connection.
  void execute(const std::string& sql);

  // Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT"; when anything fails, "ROLLBACK"
  // (its own error dropped) and the first error is thrown again.
  template <class F>
  decltype(auto) transaction(F&& body);

  // One passive fold on the writer, for the engine's last shut-down.
  void foldBeforeShutdown();

  sqlite3* connection() const noexcept { return handle_.get(); }
  const std::string& path() const noexcept { return path_; }
  const std::shared_ptr<MergeLog>& merges() const noexcept { return merges_; }
  Checkpointer& checkpointer() const noexcept { return *checkpointer_; }
  ReadStore& reader() const noexcept { return *reader_; }
  std::size_t cachedStatements() const noexcept { return statements_.size(); }

 private:
  void rollbackQuietly() noexcept;

  std::string path_;
  std::shared_ptr<MergeLog> merges_;
  // Declared before the connection so that the connection closes first.
  std::shared_ptr<Checkpointer> checkpointer_;
  std::unique_ptr<ReadStore> reader_;
  SQLiteHandle handle_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

template <class F>
decltype(auto) Database::transaction(F&& body) {
  prepared("BEGIN IMMEDIATE").run();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      prepared("COMMIT").run();
    } else {
      auto result = body();
      prepared("COMMIT").run();
      return result;
    }
  } catch (...) {
    rollbackQuietly();
    throw;
  }
}

}  // namespace plimsa
