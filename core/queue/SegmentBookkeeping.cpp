// The per-part bookkeeping the segment scheduler drives while it fetches: pages of
// pending parts, batches of outcomes, and failing what is left of a file.
#include <sqlite3.h>

#include <unordered_map>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/queue/DownloadStore.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

struct FileTotals {
  std::int64_t bytes = 0;
  std::int64_t missing = 0;
  std::int64_t crcBad = 0;
  std::int64_t failed = 0;
};

}  // namespace

// Returns parts in state 5 to state 0, the only state segmentPage and pendingSegmentCounts select,
// so they can be handed out again.
void DownloadStore::releaseReservedSegments(std::int64_t download) {
  query::runWith(db_.prepared("UPDATE download_segments SET state=0\nWHERE state=5 AND download_file_id IN (SELECT id "
                              "FROM download_files WHERE download_id=?)"),
                 {download});
}

// Pages by position, not by offset: the caller passes the file and part of the last job it got.
// After (7, 3) come part 4 and up of file 7, then the files with higher ids. Parts that leave
// state 0 between two pages therefore do not shift the next one. An empty result means nothing
// pending lies beyond that position.
std::vector<SegmentJob> DownloadStore::segmentPage(std::int64_t download, std::int64_t afterFile,
                                                   std::int64_t afterPart, std::int64_t limit) {
  Statement& s = db_.prepared(
      "SELECT ds.download_file_id, ds.part_no, ds.message_id, ds.bytes, df.name\nFROM download_files df JOIN "
      "download_segments ds ON ds.download_file_id = df.id\nWHERE df.download_id=?1 AND df.state IN (0,1) AND df.held "
      "= 0 AND ds.state = 0\n  AND (ds.download_file_id > ?2 OR (ds.download_file_id = ?2 AND ds.part_no > ?3))\nORDER "
      "BY df.id, ds.part_no LIMIT ?4");
  ResetOnExit guard(s);
  s.bind({download, afterFile, afterPart, limit});
  std::vector<SegmentJob> jobs;
  while (s.step()) jobs.push_back({s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnInt(3), s.columnText(4)});
  return jobs;
}

// Uses the same conditions as segmentPage, so the counts cover the parts paging would deliver. A
// file with no pending part is absent from the map instead of present with 0.
std::map<std::int64_t, std::int64_t> DownloadStore::pendingSegmentCounts(std::int64_t download) {
  Statement& s = db_.prepared(
      "SELECT ds.download_file_id, count(*)\nFROM download_files df JOIN download_segments ds ON ds.download_file_id = "
      "df.id\nWHERE df.download_id=? AND df.state IN (0,1) AND df.held = 0 AND ds.state = 0 GROUP BY "
      "ds.download_file_id");
  ResetOnExit guard(s);
  s.bindInt(1, download);
  std::map<std::int64_t, std::int64_t> counts;
  while (s.step()) counts[s.columnInt(0)] = s.columnInt(1);
  return counts;
}

void DownloadStore::recordSegmentOutcomes(std::span<const SegmentOutcome> outcomes,
                                          std::span<const std::int64_t> serverKeys,
                                          std::span<const std::pair<std::int64_t, std::string>> fileErrors) {
  db_.recordGoneMarks(outcomes, serverKeys);

  // The map has no defined order, so this list fixes the order of the file updates below.
  std::vector<std::int64_t> order;  // files in the order of their first outcome
  std::unordered_map<std::int64_t, FileTotals> totals;
  Statement& part = db_.prepared("UPDATE download_segments SET state=? WHERE download_file_id=? AND part_no=?");
  for (const auto& outcome : outcomes) {
    query::runWith(part, {outcome.state, outcome.downloadFileID, outcome.part});
    // Inserts zeroed totals on a file's first outcome only; later ones add to the same entry.
    auto [it, added] = totals.try_emplace(outcome.downloadFileID);
    if (added) order.push_back(outcome.downloadFileID);
    FileTotals& t = it->second;
    // Bytes count whatever the state, while only states 2, 3 and 4 raise a counter. Outcomes of
    // 700 bytes in state 1 and 0 bytes in state 2 give bytes 700 and missing 1.
    t.bytes += outcome.bytes;
    if (outcome.state == 2) ++t.missing;
    if (outcome.state == 3) ++t.crcBad;
    if (outcome.state == 4) ++t.failed;
  }
  // These are increments, whereas the part rows above are set outright: recording the same outcome
  // twice would count it twice. A file in state 0 advances to 1; any other state is kept.
  Statement& file = db_.prepared(
      "UPDATE download_files SET bytes_done = bytes_done + ?, missing_parts = missing_parts + ?,\n  crc_bad_parts = "
      "crc_bad_parts + ?, failed_parts = failed_parts + ?,\n  state = CASE WHEN state = 0 THEN 1 ELSE state END WHERE "
      "id=?");
  for (const std::int64_t id : order) {
    const FileTotals& t = totals[id];
    query::runWith(file, {t.bytes, t.missing, t.crcBad, t.failed, id});
  }
  // The first error stays: a later sentence for the same file matches no row.
  Statement& error = db_.prepared("UPDATE download_files SET error=? WHERE id=? AND error IS NULL");
  for (const auto& [id, sentence] : fileErrors) query::runWith(error, {sentence, id});
}

// Fails the parts still in state 0, except those in `spare`, and returns how many changed. With
// parts 1 to 5 pending and 2 and 4 spared, parts 1, 3 and 5 go to state 4 and the result is 3.
std::int64_t DownloadStore::failRemainingSegments(std::int64_t downloadFile, std::span<const std::int64_t> spare) {
  std::string sql = "UPDATE download_segments SET state=4 WHERE download_file_id=? AND state=0";
  if (!spare.empty()) {
    sql += " AND part_no NOT IN (";
    for (std::size_t i = 0; i < spare.size(); ++i) {
      if (i > 0) sql += ',';
      sql += query::decimal(spare[i]);
    }
    sql += ")";
  }
  std::int64_t failed = 0;
  if (spare.empty()) {
    query::runWith(db_.prepared(sql), {downloadFile});
  } else {
    Statement s(db_.connection(), sql);  // its text changes with every call
    s.bind({downloadFile});
    s.run();
  }
  // Must be read before the next update, which would replace the connection's change count.
  failed = sqlite3_changes64(db_.connection());
  query::runWith(db_.prepared("UPDATE download_files SET failed_parts = failed_parts + ? WHERE id=?"),
                 {failed, downloadFile});
  return failed;
}

}  // namespace plimsa
