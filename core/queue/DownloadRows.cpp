// Reads of the download tables for the interface, plans for moves and removals, and the
// single writes that go with them.
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/NZBImporter.h"
#include "core/platform/PathFacts.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// readDownload reads these columns by position, so a column added or moved here must be changed
// there too. The counts and byte sums leave out files whose held flag is set, and coalesce turns
// the sum over no files from NULL into 0. The text ends before FROM, so each query adds its own
// source and filter.
const std::string kDownloadColumns =
    "SELECT d.id, d.title, d.dest_dir, d.state, d.created_at, d.finished_at, d.message,\n"
    "  (SELECT count(*) FROM download_files f WHERE f.download_id = d.id AND f.held = 0),\n"
    "  (SELECT count(*) FROM download_files f WHERE f.download_id = d.id AND f.held = 0 AND f.state = 2),\n"
    "  (SELECT count(*) FROM download_files f WHERE f.download_id = d.id AND f.held = 0 AND f.state = 3),\n"
    "  (SELECT count(*) FROM download_files f WHERE f.download_id = d.id AND f.held = 0 AND f.state = 4),\n"
    "  (SELECT coalesce(sum(f.bytes_total),0) FROM download_files f WHERE f.download_id = d.id AND f.held = 0),\n"
    "  (SELECT coalesce(sum(f.bytes_done),0) FROM download_files f WHERE f.download_id = d.id AND f.held = 0),\n"
    "  d.post_stage, d.post_message, d.post_done, d.post_total, d.unpack_dir, d.source, d.post_options,\n"
    "  coalesce(d.queue_pos, d.id), d.cleared_at\n";

// The order is the contract with readFile, which fetches each value by its index.
const std::string kFileColumns =
    "id, download_id, name, final_path, total_parts, bytes_total, bytes_done, state, missing_parts, crc_bad_parts, "
    "failed_parts, error, role, held, recovery_blocks";

// What a finished download left on disk: an unpack folder or a file with its final name.
const std::string kLeftOnDisk =
    "(d.unpack_dir IS NOT NULL OR EXISTS (SELECT 1 FROM download_files f WHERE f.download_id = d.id AND f.final_path "
    "IS NOT NULL))";

// A stored number that names no stage reads as none instead of failing the whole row.
PostStage stageOf(std::int64_t raw) { return PostStages::fromRaw(raw).value_or(PostStage::none); }

// Expects a statement standing on a row whose columns are kDownloadColumns from index 0.
DownloadRow readDownload(const Statement& s) {
  DownloadRow row;
  row.id = s.columnInt(0);
  row.title = s.columnText(1);
  row.destination = s.columnText(2);
  row.state = DownloadStates::fromStored(s.columnInt(3));
  row.createdAt = s.columnInt(4);
  row.finishedAt = s.columnOptionalInt(5);
  row.message = s.columnOptionalText(6);
  row.filesTotal = s.columnInt(7);
  row.filesDone = s.columnInt(8);
  row.filesDamaged = s.columnInt(9);
  row.filesFailed = s.columnInt(10);
  row.bytesTotal = s.columnInt(11);
  row.bytesDone = s.columnInt(12);
  row.stage = stageOf(s.columnInt(13));
  row.stageMessage = s.columnOptionalText(14);
  row.stageDone = s.columnInt(15);
  row.stageTotal = s.columnInt(16);
  row.unpackFolder = s.columnOptionalText(17);
  const auto source = s.columnOptionalText(18);
  // A NULL source is an empty optional, which equals neither text, so both flags are then false.
  row.fromNZB = source == "nzb";
  row.isFolderJob = source == "folder";
  const bool finished = row.state == DownloadState::done || row.state == DownloadState::doneDamaged;
  // Three things must hold together: no post_options are stored, the job is not a folder job, and
  // its state is done or doneDamaged. An unfinished download with NULL post_options therefore
  // still gets false.
  row.canCheck = s.isNull(19) && !row.isFolderJob && finished;
  row.queueKey = s.columnInt(20);
  row.cleared = !s.isNull(21);
  return row;
}

DownloadFileRow readFile(const Statement& s) {
  DownloadFileRow row;
  row.id = s.columnInt(0);
  row.downloadID = s.columnInt(1);
  row.name = s.columnText(2);
  row.finalPath = s.columnOptionalText(3);
  row.totalParts = s.columnInt(4);
  row.bytesTotal = s.columnInt(5);
  row.bytesDone = s.columnInt(6);
  row.state = DownloadFileStates::fromStored(s.columnInt(7));
  row.missingParts = s.columnInt(8);
  row.crcBadParts = s.columnInt(9);
  row.failedParts = s.columnInt(10);
  row.error = s.columnOptionalText(11);
  row.role = DownloadFileRoles::fromStored(s.columnInt(12));
  row.held = s.columnInt(13) != 0;
  row.recoveryBlocks = s.columnInt(14);
  return row;
}

// The download a stored combine journal names; none when the text is not a journal.
std::optional<std::int64_t> journalDownload(const std::string& text) {
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // line turns into no result.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto download = json.find("download");
  if (download == json.end() || !download->is_number_integer()) return std::nullopt;
  // The other fields are checked although only the id is returned: {"download": 7} alone is not
  // accepted as a journal, because destination, folder, moves and absent must be there with the
  // right types as well.
  for (const char* key : {"destination", "folder"}) {
    const auto field = json.find(key);
    if (field == json.end() || !field->is_string()) return std::nullopt;
  }
  for (const char* key : {"moves", "absent"}) {
    const auto field = json.find(key);
    if (field == json.end() || !field->is_array()) return std::nullopt;
  }
  return download->get<std::int64_t>();
}

}  // namespace

std::optional<DownloadRow> DownloadStore::downloadRow(std::int64_t id) {
  // IS NOT is used because a plain <> yields NULL for a row without a source and would hide it. A
  // download still marked as importing is reported as not found.
  Statement& s = db_.prepared(kDownloadColumns + "FROM downloads d WHERE d.source IS NOT 'nzb-importing' AND d.id=?");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  return readDownload(s);
}

// Pairs the rows with the database's commit count; cleared downloads are left out of this list.
DownloadList DownloadStore::downloadList() { return DownloadList{downloadRows(false), db_.commitCount()}; }

std::vector<DownloadRow> DownloadStore::downloadRows(bool includeCleared) {
  // The flag changes the SQL text itself, so the two variants are separate statements. Newest ids
  // come first, whatever their place in the queue.
  Statement& s = db_.prepared(kDownloadColumns + "FROM downloads d WHERE d.source IS NOT 'nzb-importing'" +
                              (includeCleared ? "" : " AND d.cleared_at IS NULL") + " ORDER BY d.id DESC");
  ResetOnExit guard(s);
  std::vector<DownloadRow> rows;
  while (s.step()) rows.push_back(readDownload(s));
  return rows;
}

std::vector<SavedRow> DownloadStore::savedRows(std::int64_t limit) {
  // The loop below reads these columns by index. A row qualifies by a recorded unpack folder or at
  // least one final path; the disk itself is not consulted. Cleared downloads are included and
  // carry a flag, unlike in downloadList. A missing finish time falls back to the creation time
  // for sorting, and the id settles ties.
  Statement& s = db_.prepared(
      "SELECT d.id, d.title, d.state, d.finished_at,\n"
      "  (SELECT coalesce(sum(f.bytes_total),0) FROM download_files f WHERE f.download_id = d.id AND f.held = 0),\n"
      "  (SELECT count(*) FROM download_files f WHERE f.download_id = d.id AND f.final_path IS NOT NULL),\n"
      "  d.unpack_dir,\n"
      "  (SELECT f.final_path FROM download_files f WHERE f.download_id = d.id AND f.final_path IS NOT NULL ORDER BY "
      "f.id LIMIT 1),\n"
      "  (SELECT count(DISTINCT f.folder) FROM download_files f WHERE f.download_id = d.id AND f.final_path IS NOT "
      "NULL),\n"
      "  d.post_stage, d.post_message, d.dest_dir, d.cleared_at\n"
      "FROM downloads d\n"
      "WHERE d.state IN (3,4) AND d.source IS NOT 'folder' AND d.source IS NOT 'nzb-importing'\n"
      "  AND (d.unpack_dir IS NOT NULL OR EXISTS (SELECT 1 FROM download_files f WHERE f.download_id = d.id AND "
      "f.final_path IS NOT NULL))\n"
      "ORDER BY coalesce(d.finished_at, d.created_at) DESC, d.id DESC LIMIT ?");
  ResetOnExit guard(s);
  // SQLite takes a negative LIMIT as no limit at all, so the value is raised to at least 1: both 0
  // and -5 return one row at most.
  s.bindInt(1, std::max<std::int64_t>(1, limit));
  std::vector<SavedRow> rows;
  while (s.step()) {
    SavedRow row;
    row.id = s.columnInt(0);
    row.title = s.columnText(1);
    row.state = DownloadStates::fromStored(s.columnInt(2));
    row.finishedAt = s.columnOptionalInt(3);
    row.bytes = s.columnInt(4);
    row.fileCount = s.columnInt(5);
    const auto unpack = s.columnOptionalText(6);
    const auto firstPath = s.columnOptionalText(7);
    // The unpack folder wins over the files' own place. Without one, the parent of the final path
    // with the lowest file id stands for the download, even when folderCount shows that its files
    // are spread over several folders.
    if (unpack) {
      row.place = unpack;
    } else if (firstPath) {
      row.place = paths::parentOrDot(*firstPath);
    }
    row.folderCount = s.columnInt(8);
    row.stage = stageOf(s.columnInt(9));
    row.stageMessage = s.columnOptionalText(10);
    row.destination = s.columnText(11);
    row.cleared = !s.isNull(12);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::int64_t> DownloadStore::clearedDownloadsWithoutFiles() {
  // The negated condition is the same test savedRows uses to accept a row, so a cleared download
  // returned here has neither an unpack folder nor a final path recorded. It judges by the columns
  // alone, not by looking for the files.
  Statement& s = db_.prepared(
      "SELECT d.id FROM downloads d WHERE d.cleared_at IS NOT NULL AND d.state IN (3,4) AND d.source IS NOT 'folder' "
      "AND NOT " +
      kLeftOnDisk);
  ResetOnExit guard(s);
  std::vector<std::int64_t> ids;
  while (s.step()) ids.push_back(s.columnInt(0));
  return ids;
}

std::optional<DownloadFileRow> DownloadStore::downloadFileRow(std::int64_t id) {
  Statement& s = db_.prepared("SELECT " + kFileColumns + " FROM download_files WHERE id=?");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  return readFile(s);
}

// Files come in id order, held ones included. An unknown download gives an empty list, the same as
// one without files.
std::vector<DownloadFileRow> DownloadStore::downloadFileRows(std::int64_t download) {
  Statement& s = db_.prepared("SELECT " + kFileColumns + " FROM download_files WHERE download_id=? ORDER BY id");
  ResetOnExit guard(s);
  s.bindInt(1, download);
  std::vector<DownloadFileRow> rows;
  while (s.step()) rows.push_back(readFile(s));
  return rows;
}

std::optional<DownloadState> DownloadStore::downloadState(std::int64_t id) {
  // Applies no source filter, so it answers for a download that is still importing, where
  // downloadRow returns nothing.
  Statement& s = db_.prepared("SELECT state FROM downloads WHERE id=?");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  return DownloadStates::fromStored(s.columnInt(0));
}

// Works in two passes: first by the file links that downloads keep, then by content key for the
// sets still without an answer. A set that neither pass matches is absent from the map, so callers
// must look it up rather than expect an entry.
std::map<std::int64_t, DownloadState> DownloadStore::downloadStateOfSet(std::span<const std::int64_t> sets) {
  std::map<std::int64_t, DownloadState> states;
  // The comparison sorts as 1 or 0, so a download in one of the listed states beats any other, and
  // the higher id decides between equals. With download 5 in state 1 and download 9 in state 3,
  // the set gets the state of 5.
  Statement& s = db_.prepared(
      "SELECT d.state FROM download_files df JOIN downloads d ON d.id = df.download_id\nWHERE df.file_id IN (SELECT id "
      "FROM files WHERE set_id=?) ORDER BY (d.state IN (0,1,2,6)) DESC, d.id DESC LIMIT 1");
  for (const std::int64_t set : sets) {
    // The guard lives for one pass of the loop, so the shared statement is reset before the next
    // set is bound.
    ResetOnExit guard(s);
    s.bindInt(1, set);
    if (s.step()) states[set] = DownloadStates::fromStored(s.columnInt(0));
  }
  // A set that no download took from the headers may have come by its NZB file: the same
  // articles give the key that import stored. A key ends in its count of articles, so only a
  // set with as many articles as some download has is read through and hashed.
  Statement& counted =
      db_.prepared("SELECT count(*) FROM segments WHERE file_id IN (SELECT id FROM files WHERE set_id=?)");
  Statement& ofCount = db_.prepared("SELECT 1 FROM downloads WHERE source_key LIKE ? LIMIT 1");
  Statement& articles = db_.prepared("SELECT message_id FROM segments WHERE file_id IN (SELECT id FROM files WHERE set_id=?)");
  Statement& keyed = db_.prepared(
      "SELECT state FROM downloads WHERE source_key=? ORDER BY (state IN (0,1,2,6)) DESC, id DESC LIMIT 1");
  for (const std::int64_t set : sets) {
    // An answer from the first pass stands; the key lookup never overrides it.
    if (states.count(set)) continue;
    {
      // The extra braces end both guards before the hashing starts, and a continue inside them
      // resets the statements as well.
      ResetOnExit guard(counted);
      counted.bindInt(1, set);
      if (!counted.step() || counted.columnInt(0) < 1) continue;
      ResetOnExit other(ofCount);
      // For 12 articles the pattern is "%-12". It matches a key ending in "-12" but not one ending
      // in "-112", since the hyphen must stand right before the count. The count is read while its
      // statement still stands on the row.
      ofCount.bindText(1, "%-" + query::decimal(counted.columnInt(0)));
      if (!ofCount.step()) continue;
    }
    NZBContentKey key;
    {
      ResetOnExit guard(articles);
      articles.bindInt(1, set);
      while (articles.step()) key.addStored(articles.columnText(0));
    }
    // With nothing added to the key there is nothing to look up, so the set stays without a state.
    if (key.empty()) continue;
    // The full key now decides, as an equal count alone proves nothing. Several downloads with the
    // same key are ranked as in the first pass.
    ResetOnExit guard(keyed);
    keyed.bindText(1, key.text());
    if (keyed.step()) states[set] = DownloadStates::fromStored(keyed.columnInt(0));
  }
  return states;
}

std::vector<std::int64_t> DownloadStore::activeDownloadIDs() {
  // A download without a queue position sorts by its id, the same fallback that gives queueKey.
  // With id 7 unplaced and id 3 at position 9, the order is 7, 3.
  Statement& s = db_.prepared("SELECT id FROM downloads WHERE state IN (0,1,6) ORDER BY coalesce(queue_pos, id), id");
  ResetOnExit guard(s);
  std::vector<std::int64_t> ids;
  while (s.step()) ids.push_back(s.columnInt(0));
  return ids;
}

namespace {

// Holds the seven plan columns together with FROM and the join, so a caller puts SELECT in front,
// with any columns of its own, and adds only the WHERE part.
constexpr const char* kFilePlanColumns =
    "d.dest_dir, f.folder, f.name, f.final_path, f.bytes_total, f.total_parts,\n  (SELECT count(*) FROM "
    "download_segments s WHERE s.download_file_id = f.id)\nFROM download_files f JOIN downloads d ON d.id = "
    "f.download_id";

// c is the index of the first plan column: 0 when the plan is selected alone, 1 when a file id
// precedes it. The fields are filled by position, so their order must follow kFilePlanColumns.
DownloadFilePlan filePlanAt(Statement& s, int c) {
  return DownloadFilePlan{s.columnText(c),    s.columnText(c + 1), s.columnText(c + 2), s.columnOptionalText(c + 3),
                          s.columnInt(c + 4), s.columnInt(c + 5),  s.columnInt(c + 6)};
}

}  // namespace

std::optional<DownloadFilePlan> DownloadStore::downloadFilePlan(std::int64_t downloadFile) {
  Statement& s = db_.prepared(std::string("SELECT ") + kFilePlanColumns + " WHERE f.id=?");
  ResetOnExit guard(s);
  s.bindInt(1, downloadFile);
  if (!s.step()) return std::nullopt;
  return filePlanAt(s, 0);
}

// The result includes the given file itself, not just the others of its download. For an unknown
// id the inner query yields NULL, which matches no row, and the list is empty.
std::vector<std::pair<std::int64_t, DownloadFilePlan>> DownloadStore::siblingFilePlans(std::int64_t downloadFile) {
  Statement& s = db_.prepared(std::string("SELECT f.id, ") + kFilePlanColumns +
                              "\nWHERE f.download_id = (SELECT download_id FROM download_files WHERE id=?) ORDER BY f.id");
  ResetOnExit guard(s);
  s.bindInt(1, downloadFile);
  std::vector<std::pair<std::int64_t, DownloadFilePlan>> plans;
  while (s.step()) plans.emplace_back(s.columnInt(0), filePlanAt(s, 1));
  return plans;
}

void DownloadStore::setFinalPath(const std::string& path, std::int64_t downloadFile) {
  query::runWith(db_.prepared("UPDATE download_files SET final_path=? WHERE id=?"), {path, downloadFile});
}

void DownloadStore::setDownloadFileState(std::int64_t downloadFile, DownloadFileState state,
                                         const std::optional<std::string>& error) {
  // Both columns are written every time, so passing no error clears one stored earlier.
  query::runWith(db_.prepared("UPDATE download_files SET state=?, error=? WHERE id=?"),
                 {DownloadFileStates::rawValue(state), orNull(error), downloadFile});
}

// Gathers what the file step, the forget hook and the report need before the rows go. It must run
// before deleteDownload, which erases the rows it reads; an unknown id gives no plan.
std::optional<DownloadRemovalPlan> DownloadStore::removalPlan(std::int64_t download) {
  DownloadRemovalPlan plan;
  std::optional<std::string> unpack;
  {
    Statement& s =
        db_.prepared("SELECT dest_dir, unpack_dir, coalesce(unpack_more, 0), source, state FROM downloads WHERE id=?");
    ResetOnExit guard(s);
    s.bindInt(1, download);
    if (!s.step()) return std::nullopt;
    plan.root = s.columnText(0);
    unpack = s.columnOptionalText(1);
    plan.unpackMore = s.columnInt(2);
    plan.isFolderJob = s.columnOptionalText(3) == "folder";
    const auto state = DownloadStates::fromRaw(s.columnInt(4));
    // A state that matches neither finished value, including one that is not recognised, counts as
    // unfinished. That is the cautious side: wholeFilesGo then keeps the whole files and the
    // unpack folder.
    plan.unfinished = state != DownloadState::done && state != DownloadState::doneDamaged;
  }
  {
    // Leaves out a final path that another download lists too, since discarding it would take that
    // download's file. Listings by folder jobs do not count as sharing. The inner IS NOT NULL
    // matters: one NULL in the list would keep NOT IN from ever being true, and no path would be
    // returned.
    Statement& s = db_.prepared(
        "SELECT f.id, f.final_path FROM download_files f WHERE f.download_id=?1 AND f.final_path IS NOT NULL\n  AND "
        "f.final_path NOT IN (SELECT o.final_path FROM download_files o WHERE o.download_id <> ?1 AND o.final_path IS "
        "NOT NULL\n   AND o.download_id NOT IN (SELECT id FROM downloads WHERE source IS 'folder'))\nORDER BY f.id");
    ResetOnExit guard(s);
    s.bindInt(1, download);
    while (s.step()) plan.paths.push_back(s.columnText(1));
  }
  {
    // Takes every file of the download, also those without a final path, because the forget hook
    // is handed all of its file ids.
    Statement& s = db_.prepared("SELECT id FROM download_files WHERE download_id=? ORDER BY id");
    ResetOnExit guard(s);
    s.bindInt(1, download);
    while (s.step()) plan.files.push_back(s.columnInt(0));
  }
  {
    // Unlike plan.paths, this keeps the shared paths; the forget hook gets the full list while the
    // file step gets the shorter one.
    Statement& s = db_.prepared("SELECT final_path FROM download_files WHERE download_id=? AND final_path IS NOT NULL");
    ResetOnExit guard(s);
    s.bindInt(1, download);
    while (s.step()) plan.allPaths.push_back(s.columnText(0));
  }
  // Both lists come from the same rows, the second with shared paths removed, so the difference is
  // their number: 5 final paths of which 3 are unshared give 2.
  plan.shared = static_cast<std::int64_t>(plan.allPaths.size()) - static_cast<std::int64_t>(plan.paths.size());
  // A folder that another download also names as its unpack folder is left out of the plan, so the
  // file step never sees it.
  if (unpack && db_.intValue("SELECT count(*) FROM downloads WHERE unpack_dir=? AND id<>?", {*unpack, download}) == 0) {
    plan.unpackFolder = unpack;
  }
  return plan;
}

// Starts no transaction of its own; the caller wraps it so that the deletes and the journal change
// take effect together.
void DownloadStore::deleteDownload(std::int64_t download) {
  // The segments have to go first, because they are found through the download_files rows that the
  // next statement deletes.
  query::runWith(db_.prepared("DELETE FROM download_segments WHERE download_file_id IN (SELECT id FROM download_files "
                              "WHERE download_id=?)"),
                 {download});
  query::runWith(db_.prepared("DELETE FROM download_files WHERE download_id=?"), {download});
  query::runWith(db_.prepared("DELETE FROM downloads WHERE id=?"), {download});
  const auto journal = metaValue(kCombineJournalKey);
  // Drops the journal only when it names this download. Text that is not a journal gives no id and
  // equals nothing, so it stays, as does the journal of another download.
  if (journal && journalDownload(*journal) == download) setMetaValue(kCombineJournalKey, std::nullopt);
}

void DownloadStore::relocateRows(std::int64_t download, const std::string& destination, const std::string& folder,
                                 const std::vector<std::pair<std::int64_t, std::optional<std::string>>>& finalPaths,
                                 const std::optional<std::optional<std::string>>& unpackFolder) {
  // One transaction keeps the destination, folder and final paths in step: if a statement throws,
  // the rows still describe the old place.
  db_.transaction([&] {
    query::runWith(db_.prepared("UPDATE downloads SET dest_dir=? WHERE id=?"), {destination, download});
    // The outer optional says whether to touch the column, the inner one what to store: unset
    // leaves unpack_dir as it is, while a set but empty inner value writes NULL.
    if (unpackFolder) {
      query::runWith(db_.prepared("UPDATE downloads SET unpack_dir=? WHERE id=?"), {orNull(*unpackFolder), download});
    }
    query::runWith(db_.prepared("UPDATE download_files SET folder=? WHERE download_id=?"), {folder, download});
    // Matching on the download as well means that a file id belonging to another download changes
    // nothing. An empty path clears the stored one, and files not listed keep theirs.
    Statement& s = db_.prepared("UPDATE download_files SET final_path=? WHERE id=? AND download_id=?");
    for (const auto& [file, path] : finalPaths) query::runWith(s, {orNull(path), file, download});
  });
}

// An absent key and a key stored with NULL both come back as no value.
std::optional<std::string> DownloadStore::metaValue(const std::string& key) {
  Statement& s = db_.prepared("SELECT value FROM meta WHERE key=?");
  ResetOnExit guard(s);
  s.bindText(1, key);
  if (!s.step()) return std::nullopt;
  return s.columnOptionalText(0);
}

// Passing no value deletes the key, while a value inserts it or replaces the old one, so repeating
// a call does no harm.
void DownloadStore::setMetaValue(const std::string& key, const std::optional<std::string>& value) {
  if (value) {
    query::runWith(db_.prepared("INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
                                "value=excluded.value"),
                   {key, *value});
  } else {
    query::runWith(db_.prepared("DELETE FROM meta WHERE key=?"), {key});
  }
}

}  // namespace plimsa
