/*
 * Finds the sets and files of a group that carry marks and moves those marks to other sets and
 * files with SQL on the library database. goneMarkHolders only reads; carryMarks writes, first set
 * by set, then file by file, and looks up each new file through fileID. The old files' segments
 * must still exist when carryMarks runs, because a picture's new file is found through the old
 * file's lowest article number.
 */
#include "core/engine/MoveMarks.h"

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"

namespace plimsa::MoveMarks {
namespace {

using query::ResetOnExit;
using query::runWith;

// UNION names a set once even when several of the three tables hold it. The inner min() is NULL
// for a set without segments, which leaves Holder::lowest empty.
constexpr const char* kSetHolders =
    "SELECT s.id, (SELECT min(g.artnum) FROM files f JOIN segments g ON g.file_id = f.id WHERE f.set_id = s.id)\n"
    "FROM sets s WHERE s.group_id = ? AND s.id IN (SELECT set_id FROM gone_sets UNION SELECT set_id FROM thumbs\n"
    "  UNION SELECT set_id FROM downloads WHERE set_id IS NOT NULL)\n"
    "  AND s.id NOT IN (SELECT set_id FROM arch_items WHERE group_id = ?)";

constexpr const char* kFileHolders =
    "SELECT f.id, (SELECT min(g.artnum) FROM segments g WHERE g.file_id = f.id)\n"
    "FROM files f WHERE f.group_id = ? AND f.id IN (SELECT file_id FROM gone_parts UNION SELECT file_id FROM "
    "download_files WHERE file_id IS NOT NULL)\n"
    "  AND f.set_id NOT IN (SELECT set_id FROM arch_items WHERE group_id = ?)";

constexpr const char* kFileAtNumber =
    "SELECT f.id FROM files f JOIN segments g ON g.file_id = f.id WHERE f.set_id = ? AND g.artnum = ? LIMIT 1";

// Each count is merged separately: old counts of 3 files and 40 parts over new ones of 5 and 10
// give 5 and 40. An old set without a row inserts nothing. The WHERE also keeps SQLite from
// reading ON CONFLICT as part of a join.
constexpr const char* kCarryGoneSet =
    "INSERT INTO gone_sets(set_id, files, parts, dead_files) SELECT ?, files, parts, dead_files FROM gone_sets WHERE "
    "set_id = ?\n"
    "ON CONFLICT(set_id) DO UPDATE SET files = max(files, excluded.files), parts = max(parts, excluded.parts),\n"
    "  dead_files = max(dead_files, excluded.dead_files)";
constexpr const char* kPictureFile = "SELECT file_id FROM thumbs WHERE set_id = ?";
constexpr const char* kLowestOfFile = "SELECT min(artnum) FROM segments WHERE file_id = ?";
// OR REPLACE lets the moved picture displace a row that would collide with it on a unique key,
// instead of failing the move.
constexpr const char* kMovePicture = "UPDATE OR REPLACE thumbs SET set_id = ?, file_id = ? WHERE set_id = ?";
constexpr const char* kMoveDownloads = "UPDATE downloads SET set_id = ? WHERE set_id = ?";

constexpr const char* kCarryGoneParts =
    "INSERT OR IGNORE INTO gone_parts(file_id, part_no, article) SELECT ?, part_no, article FROM gone_parts WHERE "
    "file_id = ?";
constexpr const char* kMoveDownloadFiles = "UPDATE download_files SET file_id = ? WHERE file_id = ?";

std::vector<Holder> holders(Database& db, const char* sql, std::int64_t group) {
  Statement& s = db.prepared(sql);
  ResetOnExit guard(s);
  s.bind({group, group});
  std::vector<Holder> found;
  while (s.step()) found.push_back({s.columnInt(0), s.columnOptionalInt(1)});
  return found;
}

// Column 0 of the statement's row as an integer, none without a row or for a NULL.
std::optional<std::int64_t> optionalInt(Statement& s, std::initializer_list<SQLValue> values) {
  ResetOnExit guard(s);
  s.bind(values);
  if (!s.step()) return std::nullopt;
  return s.columnOptionalInt(0);
}

// The old set's card picture goes to the new set, its file to the new set's file that
// starts at the same article number; a picture without such a file keeps no file.
void movePicture(Database& db, std::int64_t old, std::int64_t now) {
  Statement& picture = db.prepared(kPictureFile);
  std::optional<std::int64_t> oldFile;
  {
    ResetOnExit guard(picture);
    picture.bind({old});
    // No picture under the old id ends the work here, as it does on a repeated run once the row
    // carries the new id.
    if (!picture.step()) return;
    oldFile = picture.columnOptionalInt(0);
  }
  std::optional<std::int64_t> newFile;
  if (oldFile) {
    // A file without segments has a NULL minimum, so no lookup is made and the picture moves with
    // a NULL file.
    if (const auto lowest = optionalInt(db.prepared(kLowestOfFile), {*oldFile})) newFile = fileID(db, now, *lowest);
  }
  runWith(db.prepared(kMovePicture), {now, orNull(newFile), old});
}

}  // namespace

Holders goneMarkHolders(Database& db, std::int64_t group) {
  Holders found;
  found.sets = holders(db, kSetHolders, group);
  found.files = holders(db, kFileHolders, group);
  return found;
}

std::optional<std::int64_t> fileID(Database& db, std::int64_t set, std::int64_t artnum) {
  return optionalInt(db.prepared(kFileAtNumber), {set, artnum});
}

void carryMarks(Database& db, const std::map<std::int64_t, std::int64_t>& sets,
                const std::map<std::int64_t, FileTarget>& files) {
  for (const auto& [old, now] : sets) {
    runWith(db.prepared(kCarryGoneSet), {now, old});
    movePicture(db, old, now);
    runWith(db.prepared(kMoveDownloads), {now, old});
  }
  for (const auto& [old, target] : files) {
    const auto now = fileID(db, target.set, target.artnum);
    // An old file without a counterpart in the new set is passed over, and its marks stay under
    // the old id.
    if (!now) continue;
    // Gone parts are copied and the old rows stay, while download files are updated in place and
    // leave the old id.
    runWith(db.prepared(kCarryGoneParts), {*now, old});
    runWith(db.prepared(kMoveDownloadFiles), {*now, old});
  }
}

void carryMarksInTransaction(Database& db, const std::map<std::int64_t, std::int64_t>& sets,
                             const std::map<std::int64_t, FileTarget>& files) {
  db.transaction([&] { carryMarks(db, sets, files); });
}

}  // namespace plimsa::MoveMarks
