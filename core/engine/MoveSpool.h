// MoveSpool: the work file "move.sqlite" in a group's archive folder that carries the
// group's library headers, as overview lines keyed by article number, into the archive.
// Lines and the copy cursor are stored in one transaction, so a move stopped at any moment
// resumes from the spool without losing or repeating a batch. Nothing but the header move
// reads or writes the file; it is removed when the move ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "core/net/nntp/LineBuffer.h"

namespace plimsa {

// Where the copy got to: the key hash and id of the last library file whose lines are stored.
struct SpoolCursor {
  std::int64_t keyHash = 0;
  std::int64_t file = 0;
  friend bool operator==(const SpoolCursor&, const SpoolCursor&) = default;
};

// One closed range of article numbers.
struct ArticleSpan {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  friend bool operator==(const ArticleSpan&, const ArticleSpan&) = default;
};

class MoveSpool {
 public:
  static constexpr const char* kFileName = "move.sqlite";

  // Opens or creates kFileName in `folder` (a new file readable by its owner only). Throws
  // DBError ("cannot open move.sqlite" when the file cannot be opened).
  explicit MoveSpool(const std::filesystem::path& folder);

  // The spool of `group` in `folder`: the one left there when it belongs to the group and
  // reads back sound, else a new empty one. A spool of another group, or one that is
  // damaged, is deleted first and never read: its lines could belong to other articles.
  static MoveSpool openFor(const std::filesystem::path& folder, std::int64_t group);
  // Deletes the spool and its journal files; a missing file is no error, others are ignored.
  static void remove(const std::filesystem::path& folder) noexcept;
  static std::filesystem::path pathIn(const std::filesystem::path& folder) { return folder / kFileName; }

  MoveSpool(MoveSpool&&) noexcept = default;
  MoveSpool& operator=(MoveSpool&&) noexcept = default;

  Statement& statement(const std::string& sql);

  std::optional<SpoolCursor> cursor();
  std::int64_t lineCount();
  // The group the spool was made for, when recorded.
  std::optional<std::int64_t> owner();
  void setOwner(std::int64_t group);

  // Stores the lines (the first line for an article number wins) and the cursor after them
  // in one transaction; on failure neither is stored and the first error is thrown.
  void append(std::vector<std::pair<std::int64_t, std::string>> lines, SpoolCursor after);
  // For each gap between the fetched ranges, the lowest and highest spooled article number
  // that falls in it; gaps without lines give nothing.
  std::vector<ArticleSpan> extents(std::vector<ArticleSpan> outside);
  // The lines numbered lo...hi, in ascending number order.
  LineBatch lines(std::int64_t lo, std::int64_t hi);
  // The lowest article number of a line within lo...hi, or none.
  std::optional<std::int64_t> firstLine(std::int64_t lo, std::int64_t hi);

  sqlite3* connection() const noexcept { return handle_.get(); }
  // Closes the connection, as the file must be closed before it is deleted.
  void close() noexcept;

 private:
  // Statements are finalized before the connection closes (members go in reverse order).
  SQLiteHandle handle_;
  std::map<std::string, Statement, std::less<>> statements_;
};

}  // namespace plimsa
