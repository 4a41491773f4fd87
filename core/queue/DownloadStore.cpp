// Creating downloads, ordering the queue, folder jobs, clearing, and the single writes of
// post-processing and of the NZB import.
#include "core/queue/DownloadStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/queue/NZBImporter.h"
#include "core/queue/DownloadFileRole.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// Joins the ids for an IN (...) list, so 4 and 9 give "4,9". Only formatted integers reach the
// text, so it needs no quoting. An empty span gives an empty string.
std::string idList(std::span<const std::int64_t> ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += query::decimal(ids[i]);
  }
  return text;
}

// An empty option set is stored as NULL, any other as its raw number.
SQLValue optionsValue(PostOptions options) {
  return options.empty() ? SQLValue(SQLNull{}) : SQLValue(options.raw);
}

// The last component of a folder path and the folder that holds it ("/a/b/" gives "b" in "/a").
std::pair<std::string, std::string> splitFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.find_last_of('/');
  // A bare "a" has no parent in the text, so the current folder stands for it. For "/a" the slash
  // is at 0 and the part before it would be empty, hence the explicit "/" below.
  if (slash == std::string::npos) return {path, "."};
  return {path.substr(slash + 1), slash == 0 ? std::string("/") : path.substr(0, slash)};
}

}  // namespace

DownloadStore::DownloadStore(Database& db, LikelyTitleReader titles) : db_(db), titles_(std::move(titles)) {}

// Works in a fixed order: check the sets, settle the naming, insert the download row, then its
// files with their parts, and last the key made from those parts. Each later step needs the row id
// the earlier insert produced.
std::int64_t DownloadStore::enqueueDownload(std::span<const std::int64_t> sets,
                                            const std::map<std::int64_t, DownloadTitle>& titles,
                                            std::span<const std::int64_t> files, const std::string& destination,
                                            std::int64_t now, PostOptions options, bool holdPar2Volumes) {
  for (const std::int64_t set : sets) {
    if (db_.intValue("SELECT count(*) FROM sets WHERE id=?", {set}) == 0) throw PlimsaError::notFound("set");
  }
  // One naming object serves the whole call: downloadTitles fills it, the title below reads its
  // groups, and folderForSet gets it again for every file.
  DownloadNaming naming;
  downloadTitles(sets, titles, naming);

  std::string title = "Download";
  std::optional<SetRow> firstSet;
  if (!sets.empty()) firstSet = db_.setRow(sets.front());
  if (firstSet) {
    title = firstSet->name;
  } else if (!files.empty()) {
    if (const auto file = db_.fileRow(files.front())) title = file->name;
  }
  // Counts list rows plus single files, not sets. One row and two files make 3, so the title ends
  // in " (+2 more)".
  const std::size_t n = rowsOf(sets, titles) + files.size();
  const auto group = sets.empty() ? naming.groupOf.end() : naming.groupOf.find(sets.front());
  // The shared title is used only when the download is exactly one title group: several sets, no
  // single files, and a group as large as the selection. Otherwise the first item names the
  // download.
  if (!sets.empty() && files.empty() && sets.size() > 1 && group != naming.groupOf.end() &&
      group->second.size() == sets.size()) {
    title = naming.titleOf[sets.front()];
  } else if (n > 1) {
    title += " (+" + query::decimal(static_cast<std::int64_t>(n - 1)) + " more)";
  }

  {
    Statement& s = db_.prepared(
        "INSERT INTO downloads(set_id,title,dest_dir,state,created_at,post_options,queue_pos) VALUES(?,?,?,0,?,?,?)");
    // Only the first set is recorded here, and NULL when just files were chosen. The queue
    // position is worked out before this row exists, so the row does not count itself.
    query::runWith(s, {sets.empty() ? SQLValue(SQLNull{}) : SQLValue(sets.front()), title, destination, now,
                       optionsValue(options), orNull(nextQueuePosition())});
  }
  // Must be read before the file inserts below, which change last_insert_rowid on this connection.
  const std::int64_t download = db_.intValue("SELECT last_insert_rowid()");

  std::vector<std::int64_t> fileIDs;
  // Keeps the first place of each file: one that belongs to a chosen set and is also listed singly
  // is stored once, in its set's position.
  std::unordered_set<std::int64_t> seen;
  for (const std::int64_t set : sets) {
    Statement& s = db_.prepared("SELECT id FROM files WHERE set_id=? ORDER BY file_no, name, id");
    ResetOnExit guard(s);
    s.bindInt(1, set);
    while (s.step()) {
      const std::int64_t id = s.columnInt(0);
      if (seen.insert(id).second) fileIDs.push_back(id);
    }
  }
  for (const std::int64_t id : files) {
    if (seen.insert(id).second) fileIDs.push_back(id);
  }

  for (const std::int64_t fileID : fileIDs) {
    std::string name, groupName, setName;
    std::int64_t totalParts = 0, partsSeen = 0, bytes = 0, setID = 0;
    {
      Statement& s = db_.prepared(
          "SELECT f.name, f.total_parts, f.parts_seen, f.bytes_sum, g.name, s.name, s.id\nFROM files f JOIN groups g ON "
          "g.id = f.group_id JOIN sets s ON s.id = f.set_id WHERE f.id=?");
      // The values are copied to locals inside this block so that the statement is reset before
      // the inserts run.
      ResetOnExit guard(s);
      s.bindInt(1, fileID);
      // The inner joins give no row when the file, its group or its set is gone. Such a file is
      // skipped and the rest of the download goes on.
      if (!s.step()) continue;
      name = s.columnText(0);
      totalParts = s.columnInt(1);
      partsSeen = s.columnInt(2);
      bytes = s.columnInt(3);
      groupName = s.columnText(4);
      setName = s.columnText(5);
      setID = s.columnInt(6);
    }
    const std::string folder = folderForSet(naming, setID, setName, destination);
    const auto role = DownloadFileRoles::classify(name);
    const bool held = role.role == DownloadFileRole::par2Volume && holdPar2Volumes;
    Statement& insert = db_.prepared(
        "INSERT INTO download_files(download_id,file_id,group_name,name,folder,total_parts,bytes_total,state,missing_parts,"
        "\n  role,held,recovery_blocks)\nVALUES(?,?,?,?,?,?,?,0,?,?,?,?)");
    // Parts the headers never showed count as missing from the start: 20 in total with 18 seen
    // gives 2. The floor of 0 covers a total below the number seen, such as an unknown total of 0
    // with 5 seen.
    query::runWith(insert, {download, fileID, groupName, name, folder, totalParts, bytes,
                            std::max<std::int64_t>(0, totalParts - partsSeen), DownloadFileRoles::rawValue(role.role),
                            std::int64_t{held ? 1 : 0}, role.recoveryBlocks});
    const std::int64_t downloadFile = db_.intValue("SELECT last_insert_rowid()");
    // Gives the download part rows of its own, all pending. A part the library never saw gets no
    // row here and so cannot be fetched.
    Statement& copy = db_.prepared(
        "INSERT INTO download_segments(download_file_id,part_no,message_id,bytes,state)\nSELECT ?, part_no, message_id, "
        "bytes, 0 FROM segments WHERE file_id=?");
    query::runWith(copy, {downloadFile, fileID});
  }
  // The key an NZB import of the same articles gets: the NZB of something downloaded from the
  // headers is known as downloaded before, whichever road it comes by.
  NZBContentKey key;
  {
    // Read back from the stored rows, so a file skipped above adds nothing to the key.
    Statement& s = db_.prepared(
        "SELECT ds.message_id FROM download_segments ds JOIN download_files df ON df.id = ds.download_file_id WHERE "
        "df.download_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, download);
    while (s.step()) key.addStored(s.columnText(0));
  }
  query::runWith(db_.prepared("UPDATE downloads SET source_key=? WHERE id=?"), {key.text(), download});
  return download;
}

std::optional<std::int64_t> DownloadStore::nextQueuePosition() {
  // The aggregate gives one row even when the EXISTS test fails, and its value is then NULL, which
  // comes out as none. Rows without a position count by id: with positions 5 and 6 and a row of id
  // 3 without one, the answer is 7.
  Statement& s = db_.prepared(
      "SELECT max(coalesce(queue_pos, id)) + 1 FROM downloads WHERE EXISTS (SELECT 1 FROM downloads WHERE queue_pos IS "
      "NOT NULL)");
  ResetOnExit guard(s);
  if (!s.step()) return std::nullopt;
  return s.columnOptionalInt(0);
}

std::map<std::int64_t, std::int64_t> DownloadStore::queueKey(std::span<const std::int64_t> ids) {
  std::map<std::int64_t, std::int64_t> keys;
  Statement& s = db_.prepared("SELECT coalesce(queue_pos, id) FROM downloads WHERE id=?");
  for (const std::int64_t id : ids) {
    // The one statement serves every id, so it has to be reset before the next bind.
    ResetOnExit guard(s);
    s.bindInt(1, id);
    if (s.step()) keys[id] = s.columnInt(0);
  }
  return keys;
}

void DownloadStore::moveInQueue(std::span<const std::int64_t> ids, bool toFront) {
  // Going through the map drops repeated ids and ids without a row, so each download gets a single
  // new position.
  const auto keys = queueKey(ids);
  std::vector<std::pair<std::int64_t, std::int64_t>> moving;  // (key, id)
  for (const auto& [id, key] : keys) moving.emplace_back(key, id);
  // Sorting by key and then id is the queue order itself, which keeps the moved downloads in their
  // present order whatever order the caller named them in.
  std::sort(moving.begin(), moving.end());
  if (moving.empty()) return;

  std::vector<std::int64_t> movingIDs;
  for (const auto& entry : moving) movingIDs.push_back(entry.second);
  // The SQL text changes with the ids, so this statement is built for the call. When every
  // download is moving, both ends are NULL and the fallbacks 1 and 0 apply.
  Statement range(db_.connection(), "SELECT min(coalesce(queue_pos, id)), max(coalesce(queue_pos, id)) FROM downloads "
                                    "WHERE id NOT IN (" + idList(movingIDs) + ")");
  std::int64_t lowest = 1, highest = 0;
  if (range.step()) {
    lowest = range.columnOptionalInt(0).value_or(1);
    highest = range.columnOptionalInt(1).value_or(0);
  }
  // With the others at 4 to 9, three downloads moved to the front get 1, 2 and 3, and moved to the
  // back 10, 11 and 12. Only moved rows are written. Positions may reach zero or below: two moved
  // before a lowest of 1 get -1 and 0.
  std::int64_t position = toFront ? lowest - static_cast<std::int64_t>(moving.size()) : highest + 1;
  Statement& update = db_.prepared("UPDATE downloads SET queue_pos=? WHERE id=?");
  for (const std::int64_t id : movingIDs) query::runWith(update, {position++, id});
}

std::int64_t DownloadStore::addFolderJob(const std::string& folder, std::int64_t now,
                                         std::span<const FolderJobFile> files) {
  auto [name, parent] = splitFolder(folder);
  // "/a/b/" gives the title "b", dest_dir "/a" and the path "/a/b". A parent of "/" has its own
  // case, or the path would begin with two slashes.
  std::string folderPath = parent == "/" ? "/" + name : parent + "/" + name;
  return db_.transaction([&] {
    Statement& s = db_.prepared(
        "INSERT INTO downloads(set_id,title,dest_dir,state,created_at,finished_at,source) "
        "VALUES(NULL,?,?,3,?,?,'folder')");
    query::runWith(s, {name, parent, now, now});
    const std::int64_t download = db_.intValue("SELECT last_insert_rowid()");
    // The files have no library row, no group and no parts: file_id is NULL, total_parts is 0, and
    // bytes_done equals bytes_total from the start.
    Statement& insert = db_.prepared(
        "INSERT INTO download_files(download_id,file_id,group_name,name,folder,final_path,total_parts,bytes_total,"
        "bytes_done,state,role)\nVALUES(?,NULL,'',?,?,?,0,?,?,2,?)");
    for (const auto& file : files) {
      query::runWith(insert, {download, file.name, name, folderPath + "/" + file.name, file.bytes, file.bytes,
                              DownloadFileRoles::rawValue(DownloadFileRoles::classify(file.name).role)});
    }
    return download;
  });
}

bool DownloadStore::clearDownload(std::int64_t id, std::int64_t now) {
  return db_.transaction([&] {
    // IS NOT treats a NULL source as different from 'nzb-importing'; with <> the comparison would
    // be NULL and such rows would never qualify. A second call for the same download gives false,
    // as cleared_at is then set or the row is gone.
    if (db_.intValue("SELECT count(*) FROM downloads d WHERE d.id=? AND d.state IN (3,4) AND d.post_stage NOT IN "
                     "(1,2,3,4,5) AND d.cleared_at IS NULL AND d.source IS NOT 'nzb-importing'",
                     {id}) != 1) {
      return false;
    }
    // An unpack folder or any final path counts as something left. A folder job never does, so
    // clearing one removes its rows.
    const bool leftOnDisk =
        db_.intValue("SELECT count(*) FROM downloads d WHERE d.id=? AND d.source IS NOT 'folder' AND (d.unpack_dir IS "
                     "NOT NULL OR EXISTS (SELECT 1 FROM download_files f WHERE f.download_id = d.id AND f.final_path IS "
                     "NOT NULL))",
                     {id}) > 0;
    if (leftOnDisk) {
      query::runWith(db_.prepared("UPDATE downloads SET cleared_at=? WHERE id=?"), {now, id});
    } else {
      // Runs inside the transaction opened above, which deleteDownload expects of its caller.
      deleteDownload(id);
    }
    return true;
  });
}

// No password writes NULL and so removes an earlier one.
void DownloadStore::setArchivePassword(std::int64_t download, const std::optional<std::string>& password) {
  query::runWith(db_.prepared("UPDATE downloads SET archive_password=? WHERE id=?"), {orNull(password), download});
}

bool DownloadStore::finishNZBImport(std::int64_t download, const std::string& title, const std::string& sourceKey,
                                    const std::optional<std::string>& password) {
  // The import takes its place in the queue now, at the end, and not when its row was first
  // created.
  const auto position = nextQueuePosition();
  Statement& s = db_.prepared(
      "UPDATE downloads SET state=0, source='nzb', source_key=?, archive_password=?, title=?, queue_pos=? WHERE id=? AND "
      "source='nzb-importing'");
  query::runWith(s, {sourceKey, orNull(password), title, orNull(position), download});
  // The WHERE clause matches only while the row is still importing, so one changed row means this
  // call did the turn. A repeated call changes nothing and gives false.
  return sqlite3_changes64(db_.connection()) == 1;
}

void DownloadStore::dropNZBImport(std::int64_t download) {
  // An id that is unknown or no longer importing is left untouched, so a finished import cannot be
  // deleted this way.
  if (db_.intValue("SELECT count(*) FROM downloads WHERE id=? AND source='nzb-importing'", {download}) != 1) return;
  // Parts go first because they are found through download_files; once those rows were gone,
  // nothing would lead to them.
  query::runWith(db_.prepared("DELETE FROM download_segments WHERE download_file_id IN (SELECT id FROM download_files "
                              "WHERE download_id=?)"),
                 {download});
  query::runWith(db_.prepared("DELETE FROM download_files WHERE download_id=?"), {download});
  query::runWith(db_.prepared("DELETE FROM downloads WHERE id=?"), {download});
}

}  // namespace plimsa
