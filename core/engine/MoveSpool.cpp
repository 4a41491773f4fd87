/*
 * Stores article lines and a copy cursor in a small SQLite database of its own. openFor decides
 * whether an existing file is resumed or replaced; append then fills it batch by batch, and
 * extents, firstLine and lines read it back by article number. The queries share the statements
 * cached by statement(), so a reference it returns must not be in use twice at once for the same
 * SQL text. After close() the object has no connection left to work with.
 */
#include "core/engine/MoveSpool.h"

#include "core/archive/format/ArchiveError.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/db/DBError.h"

namespace plimsa {
namespace {

// IF NOT EXISTS lets the script run again on a resumed spool. The negative cache size counts KiB,
// so this is 64 MiB. With WAL and NORMAL a power cut may lose the latest commits but leaves the
// database consistent, so lines and cursor go back together. The CHECK holds the state table to
// one row.
constexpr const char* kScript =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "PRAGMA cache_size=-65536;\n"
    "CREATE TABLE IF NOT EXISTS lines(artnum INTEGER PRIMARY KEY, line BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS state(id INTEGER PRIMARY KEY CHECK (id = 0), key_hash INTEGER NOT NULL, file INTEGER "
    "NOT NULL);";

// Which group the lines belong to; a spool found in a folder is only resumed by its own group.
constexpr const char* kOwnerTable =
    "CREATE TABLE IF NOT EXISTS owner(id INTEGER PRIMARY KEY CHECK (id = 0), group_id INTEGER NOT NULL);";

// The file is made before SQLite opens it so that it never exists with wider permissions;
// SQLite gives its journal files the permissions of the database file.
void createPrivately(const std::filesystem::path& file) {
  // O_EXCL makes the call fail on a file that is already there, which is then left as it is. Other
  // failures are not reported here either; opening the database afterwards shows them.
  const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

MoveSpool::MoveSpool(const std::filesystem::path& folder) {
  const auto file = pathIn(folder);
  createPrivately(file);
  prepareSQLite();
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
  // spool at the same time.
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails, and it has to be closed all the
    // same.
    if (db != nullptr) sqlite3_close_v2(db);
    throw DBError(rc, "cannot open move.sqlite", rc);
  }
  // The handle takes the connection before the scripts run, so it is not leaked when one of them
  // throws.
  handle_ = SQLiteHandle(db);
  execute(db, kScript);
  execute(db, kOwnerTable);
}

MoveSpool MoveSpool::openFor(const std::filesystem::path& folder, std::int64_t group) {
  std::error_code ignored;
  if (std::filesystem::exists(pathIn(folder), ignored)) {
    bool keep = false;
    try {
      MoveSpool found(folder);
      Statement& check = found.statement("PRAGMA quick_check");
      // A sound database answers with the single row "ok"; otherwise the first row describes a
      // problem.
      const bool sound = check.step() && check.columnText(0) == "ok";
      check.reset();
      // A spool without a recorded owner compares unequal to the group too, and is replaced like a
      // foreign one.
      keep = sound && found.owner() == group;
      if (keep) return found;
    } catch (const DBError&) {
      keep = false;  // unreadable: started again below
    }
    // `found` was destroyed with the try block, so its connection is closed before the files go.
    remove(folder);
  }
  MoveSpool spool(folder);
  spool.setOwner(group);
  return spool;
}

void MoveSpool::remove(const std::filesystem::path& folder) noexcept {
  std::error_code ignored;
  const auto file = pathIn(folder);
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(file.string() + "-wal", ignored);
  std::filesystem::remove(file.string() + "-shm", ignored);
}

Statement& MoveSpool::statement(const std::string& sql) {
  auto found = statements_.find(sql);
  // Map nodes do not move, so references to earlier statements stay valid when another one is
  // added.
  if (found == statements_.end()) found = statements_.emplace(sql, Statement(handle_.get(), sql)).first;
  found->second.reset();
  return found->second;
}

std::optional<SpoolCursor> MoveSpool::cursor() {
  Statement& s = statement("SELECT key_hash, file FROM state WHERE id = 0");
  std::optional<SpoolCursor> result;
  if (s.step()) result = SpoolCursor{s.columnInt(0), s.columnInt(1)};
  s.reset();
  return result;
}

std::int64_t MoveSpool::lineCount() {
  Statement& s = statement("SELECT count(*) FROM lines");
  const std::int64_t count = s.step() ? s.columnInt(0) : 0;
  s.reset();
  return count;
}

std::optional<std::int64_t> MoveSpool::owner() {
  Statement& s = statement("SELECT group_id FROM owner WHERE id = 0");
  std::optional<std::int64_t> result;
  if (s.step()) result = s.columnInt(0);
  s.reset();
  return result;
}

void MoveSpool::setOwner(std::int64_t group) {
  Statement& s = statement(
      "INSERT INTO owner(id, group_id) VALUES(0, ?) ON CONFLICT(id) DO UPDATE SET group_id=excluded.group_id");
  s.bindInt(1, group);
  s.run();
  s.reset();
}

void MoveSpool::append(std::vector<std::pair<std::int64_t, std::string>> lines, SpoolCursor after) {
  // IMMEDIATE takes the write lock at once, so a busy database fails here, outside the try, where
  // there is nothing to roll back yet.
  statement("BEGIN IMMEDIATE").run();
  try {
    // The stable sort keeps the given order among equal numbers, and OR IGNORE then keeps the
    // first: (7,a), (5,b), (7,c) stores 5 as b and 7 as a. A line stored by an earlier batch wins
    // as well.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Statement& insert = statement("INSERT OR IGNORE INTO lines(artnum, line) VALUES(?, ?)");
    for (const auto& [artnum, line] : lines) {
      insert.bindInt(1, artnum);
      insert.bindBlob(2, ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
      insert.run();
      insert.reset();
    }
    Statement& state = statement(
        "INSERT INTO state(id, key_hash, file) VALUES(0, ?, ?) ON CONFLICT(id) DO UPDATE SET "
        "key_hash=excluded.key_hash, file=excluded.file");
    state.bindInt(1, after.keyHash);
    state.bindInt(2, after.file);
    state.run();
    state.reset();
    statement("COMMIT").run();
  } catch (...) {
    // SQLite may already have rolled back by itself, in which case ROLLBACK fails; that error must
    // not replace the one being handled.
    try {
      statement("ROLLBACK").run();
    } catch (...) {
      // The first error is the one worth reporting.
    }
    // The spool lies beside the archive, often on another disk than the library: a full
    // disk is told as the archive's, not as the library's.
    try {
      throw;
    } catch (const DBError& error) {
      if (error.meaning() == Error::Meaning::diskFull) throw ArchiveError::diskFull();
      throw;
    }
  }
}

std::vector<ArticleSpan> MoveSpool::extents(std::vector<ArticleSpan> outside) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  std::sort(outside.begin(), outside.end(), [](const auto& a, const auto& b) { return a.lo < b.lo; });
  std::vector<ArticleSpan> gaps;
  // `at` is the lowest number not yet covered. Ranges 10-20, 15-30 and 40-50 leave the gaps from
  // the minimum to 9, 31-39, and 51 to the maximum.
  std::int64_t at = lowest;
  bool atEnd = false;
  for (const auto& range : outside) {
    if (atEnd) break;
    if (at < range.lo) gaps.push_back({at, range.lo - 1});
    // A range that reaches the largest number leaves no gap after it, and adding 1 to its end
    // would overflow.
    if (range.hi == highest) {
      at = highest;
      atEnd = true;
    } else {
      // The maximum keeps `at` from going back when a range lies inside an earlier one.
      at = std::max(at, range.hi + 1);
    }
  }
  if (!atEnd) gaps.push_back({at, highest});

  std::vector<ArticleSpan> result;
  Statement& s = statement("SELECT min(artnum), max(artnum) FROM lines WHERE artnum BETWEEN ? AND ?");
  for (const auto& gap : gaps) {
    s.bindInt(1, gap.lo);
    s.bindInt(2, gap.hi);
    // min() and max() give one row even when no line matches, with NULL in it, so the NULL test is
    // what detects an empty gap.
    if (s.step() && !s.isNull(0)) result.push_back({s.columnInt(0), s.columnInt(1)});
    s.reset();
  }
  return result;
}

std::optional<std::int64_t> MoveSpool::firstLine(std::int64_t lo, std::int64_t hi) {
  Statement& s = statement("SELECT min(artnum) FROM lines WHERE artnum BETWEEN ? AND ?");
  s.bindInt(1, lo);
  s.bindInt(2, hi);
  std::optional<std::int64_t> first;
  if (s.step() && !s.isNull(0)) first = s.columnInt(0);
  s.reset();
  return first;
}

LineBatch MoveSpool::lines(std::int64_t lo, std::int64_t hi) {
  LineBatch batch;
  Statement& s = statement("SELECT line FROM lines WHERE artnum BETWEEN ? AND ? ORDER BY artnum");
  s.bindInt(1, lo);
  s.bindInt(2, hi);
  while (s.step()) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s.handle(), 0));
    const int size = sqlite3_column_bytes(s.handle(), 0);
    // SQLite returns a null pointer for a blob of length zero; such a line is still appended, as
    // an empty one.
    batch.appendLine(data == nullptr ? ByteView() : ByteView(data, static_cast<std::size_t>(size)));
  }
  s.reset();
  return batch;
}

void MoveSpool::close() noexcept {
  // The statements belong to the connection, so they are finalized before it is replaced.
  statements_.clear();
  handle_ = SQLiteHandle();
}

}  // namespace plimsa
