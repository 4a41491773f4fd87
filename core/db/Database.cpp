#include "core/db/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/db/DBError.h"
#include "core/db/DataFolder.h"
#include "core/lists/ReadStore.h"
#include "core/db/LibrarySchema.h"
#include "core/db/PosterSQL.h"

namespace plimsa {
namespace {

// SQLite gives the log and shared-memory files the mode of the library file, so making the
// library file 0600 before SQLite sees it keeps all three private. Files left by an earlier
// version (or copied in) with looser modes lose the permissions of group and others. A
// missing folder is left for SQLite to report.
void createPrivately(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;  // not a plain file name
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) continue;
    if (::chmod(file.c_str(), info.st_mode & 07700) != 0) {
      const int code = errno;
      throw DBError(SQLITE_PERM, "the library file “" + file + "” could not be made private: " +
                                     std::generic_category().message(code), SQLITE_PERM);
    }
  }
}

const char* const kPragmas =
    "PRAGMA auto_vacuum=INCREMENTAL;\nPRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA cache_size=-32000;\n"
    "PRAGMA mmap_size=0;\nPRAGMA temp_store=FILE;\nPRAGMA foreign_keys=ON;\nPRAGMA secure_delete=FAST;";

// Downloads whose NZB import did not finish go before anything else sees them.
const char* const kUnfinishedImports =
    "BEGIN IMMEDIATE;\nDELETE FROM download_segments WHERE download_file_id IN\n  (SELECT f.id FROM download_files f JOIN "
    "downloads d ON d.id = f.download_id WHERE d.source = 'nzb-importing');\nDELETE FROM download_files WHERE "
    "download_id IN (SELECT id FROM downloads WHERE source = 'nzb-importing');\nDELETE FROM downloads WHERE source = "
    "'nzb-importing';\nCOMMIT;";

}  // namespace

Task<std::shared_ptr<Database>> Database::open(std::string path, DatabaseOptions options) {
  // This frame keeps the thread alive until the opening is over, so that its last owner is
  // never the thread itself (a failed opening releases the body's copy there).
  auto thread = std::make_shared<SerialThread>(kThreadName);
  std::weak_ptr<SerialThread> weak = thread;
  co_return co_await runOn(thread->executor(),
                           [path = std::move(path), weak, options]() mutable -> Task<std::shared_ptr<Database>> {
                             co_return std::make_shared<Database>(std::move(path), weak.lock(), options);
                           });
}

Task<std::shared_ptr<Database>> Database::openInFolder(std::string dataFolder, DatabaseOptions options) {
  DataFolder::prepare(dataFolder);
  co_return co_await open(dataFolder + "/" + kFileName, options);
}

Database::Database(std::string path, DatabaseOptions options)
    : Database(std::move(path), std::make_shared<SerialThread>(kThreadName), options) {}

Database::Database(std::string path, std::shared_ptr<SerialThread> thread, DatabaseOptions options)
    : DatabaseThread{std::move(thread)}, Actor(thread_->executor()), path_(std::move(path)),
      merges_(std::make_shared<MergeLog>()) {
  createPrivately(path_);
  handle_ = openConnection(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  sqlite3* db = handle_.get();
  PosterSQL::registerFunctions(db);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  plimsa::execute(db, kPragmas);
  if (options.clock) clock_ = options.clock;
  checkpointer_ = Checkpointer::create(path_, options.checkpoint, options.clock);
  checkpointer_->attach(db);
  // Called as a commit is made (before it is final): a reader woken now reads on this same
  // thread only after the commit has ended.
  sqlite3_commit_hook(
      db,
      [](void* self) {
        auto& database = *static_cast<Database*>(self);
        ++database.commitCount_;
        database.commits_.notify();
        return 0;
      },
      this);
  LibrarySchema::migrate(db);
  plimsa::execute(db, kUnfinishedImports);
  reader_ = std::make_unique<ReadStore>(path_, merges_);
}

Database::~Database() {
  // Work already queued on the database's thread (a write whose caller stopped waiting for
  // it) still uses the connection and its statements: let it end before they are freed.
  // The thread runs until its last owner lets go, so the marker always runs.
  // Through the strand first: a call queued on it while it runs waits until the strand posts
  // itself again, behind whatever was posted to the thread meanwhile; then the thread's queue.
  if (thread_ && !thread_->runningInThisThread()) {
    for (const asio::any_io_executor& queue : {executor(), asio::any_io_executor(thread_->executor())}) {
      std::promise<void> drained;
      asio::post(queue, [&drained] { drained.set_value(); });
      drained.get_future().wait();
    }
  }
  // The reader's and the checkpointer's connections close before the writer's: SQLite folds
  // the write-ahead log and removes it and its index only when the last connection to close
  // may write, so a clean close leaves no -wal or -shm file behind.
  reader_.reset();
  if (checkpointer_) checkpointer_->close();
  // Statements first, so that closing the connection does not wait for them.
  statements_.clear();
  if (handle_) {
    sqlite3_wal_hook(handle_.get(), nullptr, nullptr);
    sqlite3_commit_hook(handle_.get(), nullptr, nullptr);
  }
  // A thread cannot join itself, and the call that let go of the database is still running
  // on it (holding its strand) when this returns. Such a thread is kept, idle, for the rest
  // of the process rather than torn down under that call.
  if (thread_ && thread_.use_count() == 1 && thread_->runningInThisThread()) {
    static std::mutex lock;
    static auto* kept = new std::vector<std::shared_ptr<SerialThread>>;
    std::lock_guard guard(lock);
    kept->push_back(std::move(thread_));
  }
}

Statement& Database::prepared(std::string_view sql) {
  const auto it = statements_.find(sql);
  if (it != statements_.end()) {
    it->second->reset();
    return *it->second;
  }
  auto statement = std::make_unique<Statement>(handle_.get(), sql);
  return *statements_.emplace(std::string(sql), std::move(statement)).first->second;
}

std::int64_t Database::intValue(std::string_view sql, std::span<const SQLValue> values) {
  Statement& s = prepared(sql);
  try {
    s.bind(values);
    const std::int64_t value = s.step() ? s.columnInt(0) : 0;
    s.reset();
    return value;
  } catch (...) {
    s.reset();
    throw;
  }
}

void Database::execute(const std::string& sql) { plimsa::execute(handle_.get(), sql); }

void Database::rollbackQuietly() noexcept {
  try {
    plimsa::execute(handle_.get(), "ROLLBACK");
  } catch (...) {
    // Best effort: a transaction that cannot be rolled back ends with the connection.
  }
}

void Database::foldBeforeShutdown() { checkpointer_->foldOnWriter(handle_.get()); }

}  // namespace plimsa
