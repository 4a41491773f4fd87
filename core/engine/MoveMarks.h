// MoveMarks: the library side of carrying marks over when a group's headers move into its
// archive. Gone marks, card pictures and download links hang on library sets and files
// that the move deletes afterwards; they are found here, and once the same posts have been
// materialised from the archive as new library sets, re-pointed at those.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace plimsa {

class Database;

namespace MoveMarks {

// A library set or file that carries a mark, with the lowest article number among its
// segments (none when it has no segment: it cannot be found in the archive then).
struct Holder {
  std::int64_t id = 0;
  std::optional<std::int64_t> lowest;
  friend bool operator==(const Holder&, const Holder&) = default;
};

struct Holders {
  std::vector<Holder> sets;
  std::vector<Holder> files;
  bool empty() const { return sets.empty() && files.empty(); }
};

// The group's library sets with gone counts, a card picture or a download, and its files
// with gone parts or a download file, leaving out sets already materialised from the
// archive (and their files), which stay in the library. Runs on the database's thread;
// throws DBError.
Holders goneMarkHolders(Database& db, std::int64_t group);

// Where an old file's marks go: the new set and the old file's lowest article number, by
// which the matching file of the new set is found.
struct FileTarget {
  std::int64_t set = 0;
  std::int64_t artnum = 0;
};

// Re-points the marks of old sets (old id -> new set id) and old files at the new ones, in
// ascending old id. Gone counts merge by maximum and gone parts are inserted or ignored, so
// a repeated run changes nothing already carried. The caller holds the transaction. Throws
// DBError.
void carryMarks(Database& db, const std::map<std::int64_t, std::int64_t>& sets,
                const std::map<std::int64_t, FileTarget>& files);

// The file of `set` with a segment at `artnum`, none when it has none.
std::optional<std::int64_t> fileID(Database& db, std::int64_t set, std::int64_t artnum);

// carryMarks in one library transaction: all of it or, on any error, nothing.
void carryMarksInTransaction(Database& db, const std::map<std::int64_t, std::int64_t>& sets,
                             const std::map<std::int64_t, FileTarget>& files);

}  // namespace MoveMarks
}  // namespace plimsa
