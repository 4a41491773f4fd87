// The library rows of groups whose headers live in an archive: the arch_groups record,
// the group's header totals and text posts, the note of what clearing removed, and the
// removal of an archive in steps that resume after a restart.
#include <sqlite3.h>

#include "core/db/ArchiveCleared.h"
#include "core/db/ArchiveIngestCounts.h"
#include "core/db/Database.h"
#include "core/db/HeaderProgress.h"
#include "core/db/QuerySupport.h"
#include "core/db/RenumberedArticle.h"

namespace plimsa {

using query::ResetOnExit;

namespace {

// Upper bound of one delete batch. The SQL texts in archiveRemovalStep and dropTextPosts spell the
// number out, so a change here must be made there too.
constexpr std::int64_t kBatch = 10000;

}  // namespace

// Gives nothing when the group has no arch_groups row. NULL columns come back as empty optionals,
// so an absent bookmark stays distinct from an empty one.
std::optional<ArchiveGroupRow> Database::archiveGroup(std::int64_t group) {
  Statement& s = prepared(
      "SELECT path, path_bookmark, volume_uuid, volume_name, format, library_id, state, keep_mids_days, created_at\n"
      "FROM arch_groups WHERE group_id=?");
  ResetOnExit guard(s);
  s.bindInt(1, group);
  if (!s.step()) return std::nullopt;
  ArchiveGroupRow row;
  row.groupID = group;
  row.path = s.columnText(0);
  if (!s.isNull(1)) row.bookmark = s.columnBlob(1);
  row.volumeUUID = s.columnOptionalText(2);
  row.volumeName = s.columnText(3);
  row.format = s.columnInt(4);
  row.libraryID = s.columnText(5);
  row.state = s.columnText(6);
  row.keepMessageIDDays = s.columnOptionalInt(7);
  row.createdAt = s.columnInt(8);
  return row;
}

// Inserts the row or updates the one already there. library_id and created_at are missing from the
// update list, so a second save keeps the values of the first insert whatever `row` holds.
void Database::saveArchiveGroup(const ArchiveGroupRow& row) {
  {
    Statement& s = prepared(
        "INSERT INTO arch_groups(group_id, path, path_bookmark, volume_uuid, volume_name, format, library_id, state, "
        "keep_mids_days, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(group_id) DO UPDATE SET "
        "path=excluded.path, path_bookmark=excluded.path_bookmark, volume_uuid=excluded.volume_uuid, "
        "volume_name=excluded.volume_name, format=excluded.format, state=excluded.state, "
        "keep_mids_days=excluded.keep_mids_days");
    ResetOnExit guard(s);
    s.bindInt(1, row.groupID);
    s.bindText(2, row.path);
    if (row.bookmark) {
      s.bindBlob(3, *row.bookmark);
    } else {
      s.bindNull(3);
    }
    if (row.volumeUUID) {
      s.bindText(4, *row.volumeUUID);
    } else {
      s.bindNull(4);
    }
    s.bindText(5, row.volumeName);
    s.bindInt(6, row.format);
    s.bindText(7, row.libraryID);
    s.bindText(8, row.state);
    if (row.keepMessageIDDays) {
      s.bindInt(9, *row.keepMessageIDDays);
    } else {
      s.bindNull(9);
    }
    s.bindInt(10, row.createdAt);
    s.run();
  }
  // Marks the group as archive-backed; the last step of archiveRemovalStep sets the column back to
  // NULL.
  query::runWith(prepared("UPDATE groups SET store='arch' WHERE id=?"), {row.groupID});
}

// Creates the id on first use: 16 random bytes written as 32 lower-case hex digits. The value is
// read back after the insert rather than built here, so a row that already existed wins over the
// new one.
std::string Database::libraryID() {
  const char* select = "SELECT value FROM meta WHERE key='library_id'";
  if (auto id = query::firstText(prepared(select)); id && !id->empty()) return *id;
  prepared("INSERT OR IGNORE INTO meta(key, value) VALUES('library_id', lower(hex(randomblob(16))))").run();
  return query::firstText(prepared(select)).value_or("");
}

// Starts a removal and returns the archive's folder, or nothing when the group has no archive. The
// state and the removals row change in one transaction, so a group marked 'removing' has a row
// from which archiveRemovals can resume it.
std::optional<std::string> Database::beginArchiveRemoval(std::int64_t group) {
  return transaction([&]() -> std::optional<std::string> {
    const auto row = archiveGroup(group);
    if (!row) return std::nullopt;
    query::runWith(prepared("UPDATE arch_groups SET state='removing' WHERE group_id=?"), {group});
    // A repeated call must not set back a removal that is under way: an existing row returns to
    // 'folder' only from phase 'headers' and keeps any other phase.
    query::runWith(prepared("INSERT INTO removals(group_id, phase, cursor) VALUES(?, 'folder', 0)\n"
                            "ON CONFLICT(group_id) DO UPDATE SET phase='folder' WHERE phase='headers'"),
                   {group});
    forgetFetchedState(group);
    return row->path;
  });
}

void Database::setRemovalPhase(const std::string& phase, std::int64_t group) {
  query::runWith(prepared("UPDATE removals SET phase=? WHERE group_id=?"), {phase, group});
}

// The removals still pending, in group order with their phase; a row stays until the last
// archiveRemovalStep deletes it.
std::vector<std::pair<std::int64_t, std::string>> Database::archiveRemovals() {
  Statement& s = prepared("SELECT group_id, phase FROM removals ORDER BY group_id");
  ResetOnExit guard(s);
  std::vector<std::pair<std::int64_t, std::string>> out;
  while (s.step()) out.emplace_back(s.columnInt(0), s.columnText(1));
  return out;
}

// Does one bounded piece of the removal and returns true while the caller must call again. With
// 25000 text posts and no arch_items, three calls delete 10000, 10000 and 5000 and return true;
// the fourth finds nothing, clears the remaining rows and returns false.
bool Database::archiveRemovalStep(std::int64_t group) {
  static_assert(kBatch == 10000);
  for (const char* sql :
       {"DELETE FROM text_posts WHERE group_id=? AND artnum IN (SELECT artnum FROM text_posts WHERE group_id=? LIMIT 10000)",
        "DELETE FROM arch_items WHERE group_id=? AND set_ref IN (SELECT set_ref FROM arch_items WHERE group_id=? LIMIT "
        "10000)"}) {
    query::runWith(prepared(sql), {group, group});
    // sqlite3_changes reports the latest finished delete, so it has to be read before another
    // statement runs on this connection.
    if (sqlite3_changes(connection()) > 0) {
      textPostCounts_.erase(group);
      return true;
    }
  }
  textPostCounts_.erase(group);
  // The removals row goes in the same transaction as the group's other records. An interruption
  // before the commit leaves it in place, and the removal is found again after a restart.
  transaction([&] {
    for (const char* sql : {"DELETE FROM group_ingest WHERE group_id=?", "DELETE FROM fetched_ranges WHERE group_id=?",
                            "DELETE FROM empty_ranges WHERE group_id=?", "DELETE FROM group_stats WHERE group_id=?",
                            "DELETE FROM arch_groups WHERE group_id=?",
                            "UPDATE groups SET store=NULL, refreshed_at=NULL WHERE id=?",
                            "DELETE FROM removals WHERE group_id=?"}) {
      query::runWith(prepared(sql), {group});
    }
  });
  return false;
}

// Takes the running totals of all clears, not the latest clear alone. It subtracts only the
// difference from the totals noted last time: 100 rows noted and 150 given takes 50 off
// group_ingest. Repeating a call with equal totals therefore changes nothing and returns false.
bool Database::noteArchiveCleared(std::int64_t group, const ArchiveCleared& c) {
  return transaction([&] {
    const std::string key = "archive_cleared." + query::decimal(group);
    std::int64_t previous[7] = {};
    {
      Statement& s = prepared("SELECT value FROM meta WHERE key=?");
      ResetOnExit guard(s);
      s.bindText(1, key);
      if (s.step()) {
        // Seven decimal numbers joined by commas; anything else counts as seven zeros.
        std::vector<std::int64_t> numbers;
        const std::string text = s.columnText(0);
        std::string_view rest = text;
        while (!rest.empty()) {
          const auto comma = rest.find(',');
          const auto piece = rest.substr(0, comma);
          if (!piece.empty()) {
            // A piece that does not parse is left out, which makes the list shorter than seven and
            // so discards it below.
            if (const auto n = query::parseDecimal(piece)) numbers.push_back(*n);
          }
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        if (numbers.size() == 7) std::copy(numbers.begin(), numbers.end(), previous);
      }
    }
    // This order is also the order of the stored text and of the UPDATE's parameters; changing it
    // would misread notes already saved. Parts and files are added together because group_ingest
    // keeps both in `stored`.
    const std::int64_t now[7] = {c.rows, c.asked, c.parts + c.files, c.texts, c.descriptions, c.malformed, c.undated};
    std::int64_t delta[7];
    bool changed = false;
    for (int i = 0; i < 7; ++i) {
      delta[i] = now[i] - previous[i];
      changed = changed || delta[i] != 0;
    }
    if (!changed) return false;
    // Each total stops at zero. A negative difference, from totals lower than those noted, adds to
    // the column instead.
    query::runWith(prepared("UPDATE group_ingest SET rows=max(0, rows-?), asked=max(0, asked-?), stored=max(0, stored-?), "
                            "text_posts=max(0, text_posts-?),\ndescriptions=max(0, descriptions-?), "
                            "malformed=max(0, malformed-?), undated=max(0, undated-?) WHERE group_id=?"),
                   {delta[0], delta[1], delta[2], delta[3], delta[4], delta[5], delta[6], group});
    std::string value;
    for (int i = 0; i < 7; ++i) {
      if (i > 0) value += ',';
      value += query::decimal(now[i]);
    }
    // Saved in the same transaction as the subtraction, so the note and the reduced totals cannot
    // drift apart.
    query::runWith(prepared("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                   {key, value});
    return true;
  });
}

// Deletes up to 10000 posts numbered strictly under `below`, lowest first, and returns how many
// went. A caller clearing a longer range repeats the call until it returns 0.
std::int64_t Database::dropTextPosts(std::int64_t group, std::int64_t below) {
  query::runWith(prepared("DELETE FROM text_posts WHERE group_id=? AND artnum IN (SELECT artnum FROM text_posts WHERE "
                          "group_id=? AND artnum < ? ORDER BY artnum LIMIT 10000)"),
                 {group, group, below});
  const std::int64_t deleted = sqlite3_changes(connection());
  if (deleted > 0) textPostCounts_.erase(group);
  return deleted;
}

// Counts the rows once and then answers from textPostCounts_. Code that deletes or adds text posts
// must erase or update the entry, as the methods around this one do.
std::int64_t Database::textPostCount(std::int64_t group) {
  if (const auto it = textPostCounts_.find(group); it != textPostCounts_.end()) return it->second;
  const std::int64_t count = intValue("SELECT count(*) FROM text_posts WHERE group_id=?", {group});
  textPostCounts_[group] = count;
  return count;
}

// Stores the posts and then trims the group to `cap` by deleting the lowest article numbers. The
// running count starts from the cache and follows each insert and delete, so the table is not
// counted again.
void Database::addTextPosts(std::int64_t group, std::span<const TextPost> posts, std::int64_t cap) {
  if (posts.empty()) return;
  std::int64_t count = textPostCount(group);
  std::optional<std::int64_t> oldest;
  const bool atCap = count >= cap;
  if (atCap) {
    Statement& s = prepared("SELECT min(artnum) FROM text_posts WHERE group_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, group);
    if (s.step() && !s.isNull(0)) oldest = s.columnInt(0);
  }
  // The cached count must not survive a failure half-way.
  textPostCounts_.erase(group);
  Statement& insert = prepared(
      "INSERT OR IGNORE INTO text_posts(group_id,artnum,date,bytes,message_id,subject,poster,msg_h,parent_h,root_h,lines,flags)\n"
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
  for (const TextPost& p : posts) {
    // A post older than all those stored in a full group would be trimmed again at once. With the
    // cap reached and 501 the lowest stored number, article 400 is skipped.
    if (atCap && oldest && p.artnum < *oldest) continue;
    // The article of a text post stored at another number, filed again by the server.
    if (RenumberedArticle::refileTextPost(*this, group, p.artnum, p.messageID, p.msgH, p.bytes, p.lines)) continue;
    query::runWith(insert, {group, p.artnum, p.date, p.bytes, p.messageID, p.subject, p.poster, p.msgH, p.parentH,
                            p.rootH, p.lines, p.flags});
    // An insert ignored as a duplicate reports 0 changes, so the count grows only by rows really
    // added.
    count += sqlite3_changes(connection());
  }
  // Removes the excess in batches: a count of 1030 against a cap of 1000 deletes the 30 lowest
  // numbers.
  while (count > cap) {
    query::runWith(prepared("DELETE FROM text_posts WHERE group_id=? AND artnum IN (SELECT artnum FROM text_posts WHERE "
                            "group_id=? ORDER BY artnum LIMIT ?)"),
                   {group, group, std::min<std::int64_t>(count - cap, kBatch)});
    const std::int64_t deleted = sqlite3_changes(connection());
    // Ends the loop when no row is left to delete although the count is still above the cap, as
    // with a negative cap.
    if (deleted == 0) break;
    count -= deleted;
  }
  textPostCounts_[group] = count;
}

// Adds one fetch's counts to the group's totals, creating the row on first use. The `rows` column
// receives counts.lines, not counts.rows, and `stored` is parts plus files, the same sum that
// noteArchiveCleared subtracts.
void Database::addGroupIngest(std::int64_t group, const ArchiveIngestCounts& counts, std::int64_t asked,
                              std::int64_t emptyReplies) {
  if (counts.lines == 0 && asked == 0 && emptyReplies == 0) return;
  query::runWith(prepared("INSERT INTO group_ingest(group_id, asked, rows, stored, text_posts, descriptions, malformed, "
                          "undated, empty_replies) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(group_id) DO UPDATE SET "
                          "asked=asked+excluded.asked, rows=rows+excluded.rows, stored=stored+excluded.stored, "
                          "text_posts=text_posts+excluded.text_posts, descriptions=descriptions+excluded.descriptions, "
                          "malformed=malformed+excluded.malformed, undated=undated+excluded.undated, "
                          "empty_replies=empty_replies+excluded.empty_replies"),
                 {group, asked, counts.lines, counts.parts + counts.files, counts.textPosts, counts.descriptions,
                  counts.malformed, counts.undated, emptyReplies});
}

}  // namespace plimsa
