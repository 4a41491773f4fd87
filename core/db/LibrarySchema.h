// LibrarySchema: the layout of the library file and the steps that bring a file of any
// older version (0 = new and empty) to the current one. Each step commits its own
// transaction together with the new user_version, so an interrupted migration resumes at
// the first step that did not commit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace plimsa {

class LibrarySchema {
 public:
  static constexpr int kVersion = 18;
  // From this largest set id on, step 11 leaves its three indexes to background tasks.
  static constexpr std::int64_t kLargeLibrarySets = 200000;

  // Applies every missing step, then the closing checks. Throws DBError on the first
  // failure. `upTo` below kVersion stops after that step without the closing checks (used
  // to build libraries of older versions).
  static void migrate(sqlite3* db, int upTo = kVersion);

  // PRAGMA user_version; 0 when it cannot be read.
  static int version(sqlite3* db) noexcept;

  // Whether `table` has a column named `column`; false when the table cannot be read.
  static bool hasColumn(sqlite3* db, std::string_view table, std::string_view column) noexcept;

  // Empties and refills the legacy set_keys table from files and posters.
  static void rebuildSetKeys(sqlite3* db);
  // Gives every group without an exact group_stats row its exact row, one group per
  // transaction, then removes the task "count_group_stats".
  static void countGroupStats(sqlite3* db);
  // The one-statement recount of one group's statistics.
  static std::string groupStatsRecountSQL(std::int64_t group);
  // Makes the library's count of changes to its sets and gone marks (set_changes.n), which
  // triggers raise with every row written, inserted or deleted: whatever a kept list index
  // was taken from, a later change of any row it orders shows in this count, across runs.
  // Beside it, a random number (set_changes.history) that every such change draws anew:
  // two histories grown from one copy of the file reach the same count, but (save for a
  // chance of one in 2^64) never the same history. Brings a count of the earlier layout (no
  // history) to this one in place.
  static void countSetChanges(sqlite3* db);
  // Queues the search3 backfill when files were added beyond "search3_mark".
  static void prepareSearchBackfill(sqlite3* db);
  // Queues the in-word index backfill when that index is on and lags behind files.
  static void requeueSearchTriBackfill(sqlite3* db);
};

}  // namespace plimsa
