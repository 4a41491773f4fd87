/*
 * Keeps the SELECT list for a set beside the function that decodes it, because the two are tied
 * only by position: column n of the text is read at c + n. A column added, removed or moved in one
 * must be matched in the other.
 */
#include "core/db/SetRowColumns.h"

namespace plimsa {

// Scalar subqueries give NULL when gone_sets has no row for the set, where an inner join would
// drop the set from the result.
const std::string kSetRowColumns =
    "s.id, s.group_id, s.name, p.name, s.kind, s.file_total, s.files_seen, s.files_complete, s.par2_files, "
    "s.archive_files,\ns.bytes_sum, s.parts_seen, s.parts_total, s.date_min, s.date_max,\n(SELECT g.files FROM "
    "gone_sets g WHERE g.set_id = s.id), (SELECT g.parts FROM gone_sets g WHERE g.set_id = s.id),\n(SELECT "
    "g.dead_files FROM gone_sets g WHERE g.set_id = s.id)";

// A nonzero c lets a statement select columns of its own ahead of these.
SetRow readSetRow(const Statement& s, int c) {
  SetRow row;
  row.id = s.columnInt(c + 0);
  row.groupID = s.columnInt(c + 1);
  row.name = s.columnText(c + 2);
  row.poster = s.columnText(c + 3);
  row.kind = FileKinds::fromRaw(s.columnInt(c + 4)).value_or(FileKind::other);
  row.fileTotal = s.columnInt(c + 5);
  row.filesSeen = s.columnInt(c + 6);
  row.filesComplete = s.columnInt(c + 7);
  row.par2Files = s.columnInt(c + 8);
  row.archiveFiles = s.columnInt(c + 9);
  row.bytes = s.columnInt(c + 10);
  row.partsSeen = s.columnInt(c + 11);
  row.partsTotal = s.columnInt(c + 12);
  row.dateMin = s.columnInt(c + 13);
  row.dateMax = s.columnInt(c + 14);
  row.goneFiles = s.columnInt(c + 15);
  row.goneParts = s.columnInt(c + 16);
  row.deadFiles = s.columnInt(c + 17);
  row.posts = 1;
  return row;
}

}  // namespace plimsa
