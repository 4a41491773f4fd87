/*
 * Copies archived posts into the library tables and can find or remove those copies again. Posts
 * go through in chunks, one transaction each: the group's totals are noted, each post is matched
 * to an existing set through arch_items, its files and parts are written, the set's totals are
 * recomputed from the post, and the group's totals are put back. The arch_items row links the two
 * sides, so lookups by archive reference, lookups by set and removal all go through it. Row ids
 * are taken from the connection straight after an insert, so no other insert may come between.
 */
#include "core/archive/read/ArchiveMaterializer.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/headers/FileKey.h"

namespace plimsa {

using query::ResetOnExit;
using query::runWith;

namespace {

// What a post's files add up to, before anything is written.
struct SetTotals {
  std::int64_t partsSeen = 0, partsTotal = 0, filesSeen = 0, filesComplete = 0, par2Files = 0, archiveFiles = 0,
               bytes = 0, dateMin = 0, dateMax = 0;
};

// Counts come from the post in memory, not from database rows, so the same post gives the same
// totals on every run. Here partsSeen counts the segments present, while partsTotal adds up what
// the files claim to have.
SetTotals totalsOf(const ArchivePost& post) {
  SetTotals t;
  for (const auto& f : post.files) {
    t.partsSeen += static_cast<std::int64_t>(f.segments.size());
    t.partsTotal += f.totalParts;
    ++t.filesSeen;
    if (f.isComplete()) ++t.filesComplete;
    if (f.kind == FileKind::par2) ++t.par2Files;
    if (f.kind == FileKind::archive) ++t.archiveFiles;
    t.bytes += f.bytes();
    for (const auto d : f.segmentDates()) {
      // Zero stands for no date yet; without that test the minimum would stay at its starting 0.
      // Dates 50, 30, 70 give minimums 50, 30, 30 and maximums 50, 50, 70. A post without segment
      // dates keeps 0 for both.
      t.dateMin = t.dateMin == 0 ? d : std::min(t.dateMin, d);
      t.dateMax = std::max(t.dateMax, d);
    }
  }
  return t;
}

std::int64_t raw(FileKind kind) { return FileKinds::rawValue(kind); }

// The group's totals as they stand before library copies of its archived posts are
// written. The copies are not new sets of the group: its list shows the archive's rows,
// whose totals the archive notes, so the counts the copies' inserts add on their way in are
// put back (else the number the group list shows grew with every download).
class KeptGroupTotals {
 public:
  // The order is shared by three places: this list, the seven reads in the constructor and the
  // placeholders of the UPDATE in restore(). A column added here needs a change in the other two.
  static constexpr const char* columns = "sets, files, oldest_date, newest_date, complete_sets, par2_sets, picture_sets";

  // Takes the snapshot, so it must be constructed before the first insert of the chunk. A group
  // without a group_stats row leaves values_ empty.
  KeptGroupTotals(Database& db, std::int64_t group) : db_(db), group_(group) {
    Statement& s = db_.prepared(std::string("SELECT ") + columns + " FROM group_stats WHERE group_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, group);
    if (!s.step()) return;
    std::vector<SQLValue> values;
    for (int c = 0; c < 7; ++c) {
      // NULL is kept apart from 0 so that restore() writes back exactly what was there.
      if (s.isNull(c)) {
        values.emplace_back(SQLNull{});
      } else {
        values.emplace_back(s.columnInt(c));
      }
    }
    values_ = std::move(values);
  }

  // Writes the snapshot back by position, with the group id as the eighth value for the WHERE
  // clause. Does nothing when the constructor found no row.
  void restore() {
    if (!values_) return;
    Statement& s = db_.prepared(
        "UPDATE group_stats SET sets=?, files=?, oldest_date=?, newest_date=?, complete_sets=?, par2_sets=?, "
        "picture_sets=? WHERE group_id=?");
    ResetOnExit guard(s);
    std::vector<SQLValue> values = *values_;
    values.emplace_back(group_);
    s.bind(values);
    s.run();
  }

 private:
  Database& db_;
  std::int64_t group_;
  std::optional<std::vector<SQLValue>> values_;
};

}  // namespace

// The inner block ends the SELECT before the INSERT runs. A new name gets its id from the
// connection's last insert.
std::int64_t ArchiveMaterializer::posterID(const std::string& name) {
  {
    Statement& s = db_.prepared("SELECT id FROM posters WHERE name=?");
    ResetOnExit guard(s);
    s.bindText(1, name);
    if (s.step()) return s.columnInt(0);
  }
  runWith(db_.prepared("INSERT INTO posters(name) VALUES(?)"), {name});
  return sqlite3_last_insert_rowid(db_.connection());
}

std::map<std::int64_t, std::int64_t> ArchiveMaterializer::materializeArchivePosts(std::int64_t group,
                                                                                 std::span<const ArchivePost> posts) {
  std::map<std::int64_t, std::int64_t> made;
  // 12000 posts are written as chunks of 5000, 5000 and 2000.
  for (std::size_t from = 0; from < posts.size(); from += postsPerTransaction) {
    const auto chunk = posts.subspan(from, std::min(postsPerTransaction, posts.size() - from));
    db_.transaction([&] {
      // Snapshot and restore sit inside the same transaction as the inserts between them, so the
      // changed totals are not committed in between. An exception skips restore(), and the
      // rollback then undoes the counts together with the copies.
      KeptGroupTotals totals(db_, group);
      for (const ArchivePost& post : chunk) {
        // A skipped post has no entry in the result, which is how a caller can tell. A copy it
        // already has in the library is not refreshed either.
        if (post.missingIDs() > 0) continue;
        made.insert_or_assign(post.lead, materializeArchivePost(group, post));
      }
      totals.restore();
    });
  }
  return made;
}

std::int64_t ArchiveMaterializer::materializeArchivePost(std::int64_t group, const ArchivePost& post) {
  const std::int64_t poster = posterID(post.poster);
  std::optional<std::int64_t> set;
  std::int64_t storedParts = 0, storedFiles = 0, storedBytes = 0;
  {
    // The join makes an arch_items row count only while its set still exists; a leftover row whose
    // set is gone is treated as no copy at all.
    Statement& s = db_.prepared(
        "SELECT a.set_id, s.parts_seen, s.files_seen, s.bytes_sum FROM arch_items a JOIN sets s ON s.id = a.set_id "
        "WHERE a.group_id=? AND a.set_ref=?");
    ResetOnExit guard(s);
    s.bind({group, post.lead});
    if (s.step()) {
      set = s.columnInt(0);
      storedParts = s.columnInt(1);
      storedFiles = s.columnInt(2);
      storedBytes = s.columnInt(3);
    }
  }
  if (set) {
    // IS NOT also compares correctly against a NULL name, and an unchanged name causes no write.
    // This runs before the totals are compared, so a rename reaches copies that are otherwise
    // current.
    runWith(db_.prepared("UPDATE sets SET name=? WHERE id=? AND name IS NOT ?"), {post.name, *set, post.name});
    // A copy made before the server filed some of its articles again has their older sizes.
    if (storedParts == post.segmentCount() && storedFiles == static_cast<std::int64_t>(post.files.size()) &&
        storedBytes == totalsOf(post).bytes) {
      return *set;
    }
    writeFiles(group, post, *set, poster);
    writeSetTotals(post, *set);
    return *set;
  }

  const SetTotals totals = totalsOf(post);
  // Clears a leftover link that the join above passed over, so that the new one does not stand
  // beside it.
  runWith(db_.prepared("DELETE FROM arch_items WHERE group_id=? AND set_ref=?"), {group, post.lead});
  // The key is built from the lead number alone: lead 4711 gives "archive 4711". The group is
  // stored in its own column.
  const std::string keyText = "archive " + query::decimal(post.lead);
  const auto keyHash = FileKey::asStored(FileKey::fnv1a({std::string_view(keyText)}));
  runWith(db_.prepared("INSERT INTO sets(group_id,key_hash,key_text,name,poster_id,kind,file_total,date_min,date_max)\n"
                       "VALUES(?,?,?,?,?,?,?,?,?)"),
          {group, keyHash, keyText, post.name, poster, raw(post.kind), post.fileTotal, totals.dateMin, totals.dateMax});
  // Read before the arch_items insert below, which would replace the last row id.
  const std::int64_t made = sqlite3_last_insert_rowid(db_.connection());
  runWith(db_.prepared("INSERT INTO arch_items(group_id, set_ref, set_id) VALUES(?,?,?)"), {group, post.lead, made});
  if (!post.files.empty()) writeFiles(group, post, made, poster);
  writeSetTotals(post, made);
  return made;
}

// Serves new and existing sets alike: files and parts already there are found and updated, missing
// ones are added. Nothing is deleted, so rows the post no longer lists stay.
void ArchiveMaterializer::writeFiles(std::int64_t group, const ArchivePost& post, std::int64_t set,
                                     std::int64_t poster) {
  for (const ArchivePostFile& f : post.files) {
    const std::int64_t filePoster = f.poster == post.poster ? poster : posterID(f.poster);
    std::optional<std::int64_t> file;
    {
      Statement& s = db_.prepared("SELECT id FROM files WHERE set_id=? AND file_no=? AND key_hash=?");
      ResetOnExit guard(s);
      s.bind({set, f.fileNo, FileKey::asStored(f.keyHash)});
      if (s.step()) file = s.columnInt(0);
    }
    // Segments are not assumed to be in article order: numbers 120, 118, 125 give 118 and 125. A
    // file without segments takes the post's lead number for both ends.
    std::int64_t first = post.lead, last = post.lead;
    if (!f.segments.empty()) {
      first = last = f.segments.front().number;
      for (const auto& s : f.segments) {
        first = std::min(first, s.number);
        last = std::max(last, s.number);
      }
    }
    // Subject, name, kind, poster and part total are written only here; a later refresh leaves
    // them as first stored.
    if (!file) {
      runWith(db_.prepared("INSERT INTO files(group_id,set_id,key_hash,subject_tmpl,name,kind,poster_id,file_no,total_parts,"
                           "date_min,date_max,first_artnum,last_artnum)\nVALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
              {group, set, FileKey::asStored(f.keyHash), f.subject, f.name, raw(f.kind), filePoster, f.fileNo,
               f.totalParts, f.dateMin(), f.dateMax(), first, last});
      file = sqlite3_last_insert_rowid(db_.connection());
    }
    // A part copied before takes the newer size of its article, never another article's.
    Statement& segment = db_.prepared(
        "INSERT INTO segments(file_id,part_no,message_id,bytes,artnum) VALUES(?,?,?,?,?)\n"
        "ON CONFLICT(file_id, part_no) DO UPDATE SET bytes=excluded.bytes\n"
        "WHERE segments.message_id=excluded.message_id AND segments.bytes<>excluded.bytes");
    for (const ArchiveSegment& s : f.segments) {
      runWith(segment, {*file, s.part, s.messageID, std::max<std::int64_t>(s.bytes, 0), s.number});
    }
    // A duplicate that collides with a stored row is ignored, so repeated runs do not pile up
    // copies, and the first stored row keeps its values.
    Statement& copy = db_.prepared(
        "INSERT OR IGNORE INTO dup_segments(file_id,part_no,artnum,message_id,bytes,date) VALUES(?,?,?,?,?,?)");
    for (const ArchiveSegment& c : f.copies) {
      runWith(copy, {*file, c.part, c.number, c.messageID, std::max<std::int64_t>(c.bytes, 0), c.date});
    }
    // Counters are set to the post's values rather than added to, so a second run does not double
    // them.
    runWith(db_.prepared("UPDATE files SET parts_seen=?, parts_bad=?, dup_parts=?, bytes_sum=?, date_min=?, date_max=?, "
                         "first_artnum=?, last_artnum=?\nWHERE id=?"),
            {static_cast<std::int64_t>(f.segments.size()), f.badParts(), static_cast<std::int64_t>(f.copies.size()),
             f.bytes(), f.dateMin(), f.dateMax(), first, last, *file});
  }
}

void ArchiveMaterializer::writeSetTotals(const ArchivePost& post, std::int64_t set) {
  const SetTotals t = totalsOf(post);
  runWith(db_.prepared("UPDATE sets SET kind=?, file_total=?, files_seen=?, files_complete=?, par2_files=?, archive_files=?, "
                       "bytes_sum=?,\n  parts_seen=?, parts_total=?, date_min=?, date_max=? WHERE id=?"),
          {raw(post.kind), post.fileTotal, t.filesSeen, t.filesComplete, t.par2Files, t.archiveFiles, t.bytes,
           t.partsSeen, t.partsTotal, t.dateMin, t.dateMax, set});
}

std::map<std::int64_t, std::int64_t> ArchiveMaterializer::archiveSetIDs(std::int64_t group,
                                                                       std::span<const std::int64_t> refs) {
  std::map<std::int64_t, std::int64_t> out;
  // 1200 refs become queries of 500, 500 and 200. With no refs the loop does not run, so an empty
  // IN list is never built.
  for (std::size_t from = 0; from < refs.size(); from += refsPerQuery) {
    const auto chunk = refs.subspan(from, std::min(refsPerQuery, refs.size() - from));
    std::string sql = "SELECT set_ref, set_id FROM arch_items WHERE group_id=? AND set_ref IN (";
    for (std::size_t i = 0; i < chunk.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    // The SQL text varies with the chunk size, so this statement is built for the one query. Three
    // refs give "?,?,?"; the group is parameter 1 and the refs are 2 to 4, hence i + 2 below.
    Statement s(db_.connection(), sql);
    s.bindInt(1, group);
    for (std::size_t i = 0; i < chunk.size(); ++i) s.bindInt(static_cast<int>(i) + 2, chunk[i]);
    while (s.step()) out.insert_or_assign(s.columnInt(0), s.columnInt(1));
  }
  return out;
}

std::optional<ArchiveRef> ArchiveMaterializer::archiveRef(std::int64_t setID) {
  Statement& s = db_.prepared("SELECT group_id, set_ref FROM arch_items WHERE set_id=?");
  ResetOnExit guard(s);
  s.bindInt(1, setID);
  if (!s.step()) return std::nullopt;
  return ArchiveRef{s.columnInt(0), s.columnInt(1)};
}

// An empty list means sets were deleted but had no pictures; only no value means nothing is left.
// With 1200 sets, three calls return lists and the fourth returns none.
std::optional<std::vector<std::string>> ArchiveMaterializer::deleteArchiveSets(std::int64_t group) {
  std::vector<std::int64_t> sets;
  {
    // The ids are collected first, so no cursor is open on arch_items while its rows are deleted
    // below.
    Statement s(db_.connection(), "SELECT set_id FROM arch_items WHERE group_id=? LIMIT 500");
    s.bindInt(1, group);
    while (s.step()) sets.push_back(s.columnInt(0));
  }
  if (sets.empty()) return std::nullopt;
  std::vector<std::string> keys;
  for (const std::int64_t set : sets) {
    std::vector<std::int64_t> files;
    {
      Statement& s = db_.prepared("SELECT id FROM files WHERE set_id=?");
      ResetOnExit guard(s);
      s.bindInt(1, set);
      while (s.step()) files.push_back(s.columnInt(0));
    }
    for (const std::int64_t file : files) {
      // Rows belonging to the file are deleted, but download_files rows survive and only lose
      // their link, as downloads rows do below.
      for (const char* sql : {"DELETE FROM gone_parts WHERE file_id=?", "DELETE FROM segments WHERE file_id=?",
                              "DELETE FROM dup_segments WHERE file_id=?", "DELETE FROM files WHERE id=?",
                              "UPDATE download_files SET file_id=NULL WHERE file_id=?"}) {
        runWith(db_.prepared(sql), {file});
      }
    }
    runWith(db_.prepared("UPDATE downloads SET set_id=NULL WHERE set_id=?"), {set});
    {
      // The keys must be read before the thumbs rows go, as they are the only thing handed back
      // about the pictures.
      Statement& s = db_.prepared("SELECT key FROM thumbs WHERE set_id=?");
      ResetOnExit guard(s);
      s.bindInt(1, set);
      while (s.step()) {
        if (!s.isNull(0)) keys.push_back(s.columnText(0));
      }
    }
    for (const char* sql : {"DELETE FROM thumbs WHERE set_id=?", "DELETE FROM gone_sets WHERE set_id=?",
                            "DELETE FROM sets WHERE id=?"}) {
      runWith(db_.prepared(sql), {set});
    }
    // Removing the link is what lets the next call move on to other sets.
    runWith(db_.prepared("DELETE FROM arch_items WHERE group_id=? AND set_id=?"), {group, set});
  }
  return keys;
}

std::optional<std::vector<std::string>> ArchiveMaterializer::dropArchiveItems(std::int64_t group) {
  return db_.transaction([&] { return deleteArchiveSets(group); });
}

}  // namespace plimsa
