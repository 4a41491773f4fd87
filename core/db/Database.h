// Database: the library file "plimsa.sqlite" and the one connection that writes it. Every
// write of the core goes through it. It is an actor on a thread of its own (every SQLite
// call blocks, so it never runs on the network threads); its members are used only there,
// which is why the connection is opened without SQLite's own mutex. Code that owns the
// database alone (tools, tests, benchmarks) may call the members directly.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/Actor.h"
#include "core/base/Executors.h"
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

namespace detail {
// The database's own thread, held in a base that is built before the actor's strand and
// destroyed after it (the strand must not outlive its thread's context).
struct DatabaseThread {
  std::shared_ptr<SerialThread> thread_;
};
}  // namespace detail

class Database : private detail::DatabaseThread, public Actor {
 public:
  static constexpr const char* kFileName = "plimsa.sqlite";
  static constexpr const char* kThreadName = "plimsa.library";
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens or creates the library at `path` on a new thread of its own and brings it to the
  // current schema. A new file is created readable by its owner only. Throws DBError (or
  // the error of a later step).
  static Task<std::shared_ptr<Database>> open(std::string path, DatabaseOptions options = {});

  // Makes the data folder ready (DataFolder::prepare: private folders, SQLite's temporary
  // folder) and opens kFileName in it.
  static Task<std::shared_ptr<Database>> openInFolder(std::string dataFolder, DatabaseOptions options = {});

  // The same opening, done on the calling thread; the actor still gets its own thread.
  explicit Database(std::string path, DatabaseOptions options = {});
  Database(std::string path, std::shared_ptr<SerialThread> thread, DatabaseOptions options);
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `body(*this)` on the database's thread and gives back its value or error. The
  // caller keeps the database alive until the call has returned.
  template <class F>
  auto perform(F body) -> Task<std::invoke_result_t<F&, Database&>>;

  // The cached statement for exactly this SQL text, reset; prepared on a miss. Reset keeps
  // earlier bindings, so callers bind every parameter before each use.
  Statement& prepared(std::string_view sql);

  // Column 0 of the first row as an integer, 0 when there is no row or it is NULL.
  std::int64_t intValue(std::string_view sql, std::span<const SQLValue> values = {});
  std::int64_t intValue(std::string_view sql, std::initializer_list<SQLValue> values) {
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
  // Looked up by view, so that a call with a literal allocates nothing.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> statements_;
};

template <class F>
auto Database::perform(F body) -> Task<std::invoke_result_t<F&, Database&>> {
  using Result = std::invoke_result_t<F&, Database&>;
  co_return co_await run([this, body = std::move(body)]() mutable -> Task<Result> { co_return body(*this); });
}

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
