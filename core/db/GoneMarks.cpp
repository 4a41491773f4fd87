// Marks of articles the servers no longer have: per server and article, per library part
// gone on every server, and running totals per set.
#include "core/db/GoneMarks.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <unordered_map>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/headers/FileKey.h"

namespace plimsa {

std::int64_t GoneMarks::serverKey(std::string_view serverID) noexcept {
  return FileKey::asStored(FileKey::fnv1a({std::string_view("server"), serverID}));
}

// Strips at most one bracket on each side, so "<a@b>" and "a@b" share a key. The second emptiness
// test is needed because a lone "<" is already empty after the first removal.
std::int64_t GoneMarks::articleKey(std::string_view messageID) noexcept {
  if (!messageID.empty() && messageID.front() == '<') messageID.remove_prefix(1);
  if (!messageID.empty() && messageID.back() == '>') messageID.remove_suffix(1);
  return FileKey::asStored(FileKey::fnv1a({messageID}));
}

namespace {

// Stored counts come from a file that may have been damaged or edited: a sum that would
// leave the 64-bit range stays at its end instead of wrapping round.
void addCapped(std::int64_t& sum, std::int64_t value) {
  // The builtin writes the wrapped result into sum even when it reports overflow, so the next line
  // has to replace it. Overflow needs two operands of the same sign, which is why the sign of
  // value tells which end was passed.
  if (__builtin_add_overflow(sum, value, &sum)) {
    sum = value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
}

using query::ResetOnExit;

constexpr std::int64_t kPar2Kind = 3;

// Yields set id, files with gone parts, gone parts and dead files, in the column order of
// gone_sets. The filter lands between the join and GROUP BY, so it must be empty or a WHERE
// clause. A file is dead when it is not par2 and its gone parts reach max(1, parts_seen): with 10
// parts seen, 9 gone are not enough, and with 0 seen, one is.
std::string recountQuery(const std::string& filter) {
  return "SELECT f.set_id, count(*), sum(gp.n), sum(CASE WHEN f.kind <> " + query::decimal(kPar2Kind) +
         " AND gp.n >= max(1, f.parts_seen) THEN 1 ELSE 0 END)\nFROM (SELECT file_id, count(*) AS n FROM gone_parts "
         "GROUP BY file_id) gp JOIN files f ON f.id = gp.file_id " +
         filter + "\nGROUP BY f.set_id";
}

// The keys as decimal texts joined by ",", sorted and without repeats.
std::string keyList(std::vector<std::int64_t> keys) {
  // One set of servers must give one text whatever its order, because matchGoneMarksToServers
  // compares this text with the saved one: {7, 3, 7} and {3, 7} both give "3,7".
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ',';
    text += query::decimal(keys[i]);
  }
  return text;
}

// What the running totals need to know of a file: the set they belong to, and the number of gone
// parts from which a file that is not par2 counts as dead.
struct FileFacts {
  std::int64_t set = 0;
  std::int64_t threshold = 1;
  bool par2 = false;
};

}  // namespace

// Asks the database once and then answers from memory, so code that adds a mark must set the flag
// itself. The deletions here leave it true, so true means that marks may exist, while false lets
// callers skip their work.
bool Database::goneRecorded() {
  if (!goneRecorded_) {
    goneRecorded_ = intValue("SELECT EXISTS(SELECT 1 FROM gone_articles) OR EXISTS(SELECT 1 FROM gone_parts)") != 0;
  }
  return *goneRecorded_;
}

namespace {

std::optional<FileFacts> fileFacts(Database& db, std::int64_t file) {
  Statement& s = db.prepared("SELECT set_id, kind, parts_seen FROM files WHERE id=?");
  ResetOnExit guard(s);
  s.bindInt(1, file);
  if (!s.step()) return std::nullopt;
  // The floor of 1 matches max(1, parts_seen) in recountQuery; if the two differed, running totals
  // and full recounts would disagree on dead files.
  return FileFacts{s.columnInt(0), std::max<std::int64_t>(1, s.columnInt(2)), s.columnInt(1) == kPar2Kind};
}

std::int64_t gonePartsOf(Database& db, std::int64_t file) {
  return db.intValue("SELECT count(*) FROM gone_parts WHERE file_id=?", {file});
}

}  // namespace

// Adds the mark first and then adjusts the set's totals by what this one part changed, so the
// count read back below already includes it.
void Database::markPartGone(std::int64_t file, std::int64_t part, std::int64_t article) {
  {
    Statement& s = prepared("INSERT OR IGNORE INTO gone_parts(file_id, part_no, article) VALUES(?,?,?)");
    ResetOnExit guard(s);
    s.bind({file, part, article});
    s.run();
    // Zero changed rows means the part was marked before; going on would count it twice in
    // gone_sets.
    if (sqlite3_changes64(connection()) == 0) return;
  }
  const auto facts = fileFacts(*this, file);
  if (!facts) return;
  goneRecorded_ = true;
  ++goneChanges_;
  const std::int64_t n = gonePartsOf(*this, file);
  // True only for the mark that takes the file across its threshold. With a threshold of 10, n =
  // 10 passes (10 >= 10, 9 < 10), while n = 11 fails the last test, so a file is added to
  // dead_files once.
  const bool nowDead = !facts->par2 && n >= facts->threshold && n - 1 < facts->threshold;
  // The inserted row serves a set's first gone part; on conflict the same values are added to the
  // existing row. The files value is 1 just when n is 1, the file's first gone part.
  Statement& s = prepared(
      "INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(?,?,1,?)\nON CONFLICT(set_id) DO UPDATE SET "
      "files = files + excluded.files, parts = parts + 1, dead_files = dead_files + excluded.dead_files");
  ResetOnExit guard(s);
  s.bind({facts->set, std::int64_t{n == 1 ? 1 : 0}, std::int64_t{nowDead ? 1 : 0}});
  s.run();
}

// The reverse of markPartGone: the row goes first, then the totals drop by what that removal
// changed. A part without a mark leaves everything as it was.
void Database::unmarkPart(std::int64_t file, std::int64_t part) {
  {
    Statement& s = prepared("DELETE FROM gone_parts WHERE file_id=? AND part_no=?");
    ResetOnExit guard(s);
    s.bind({file, part});
    s.run();
    if (sqlite3_changes64(connection()) == 0) return;
  }
  const auto facts = fileFacts(*this, file);
  if (!facts) return;
  ++goneChanges_;
  const std::int64_t n = gonePartsOf(*this, file);
  // With a threshold of 10, removing the tenth mark leaves n = 9, and 9 < 10 with 10 >= 10 takes
  // the file off dead_files. Removing another gives n = 8, where 9 >= 10 fails.
  const bool noLongerDead = !facts->par2 && n < facts->threshold && n + 1 >= facts->threshold;
  {
    Statement& s = prepared(
        "UPDATE gone_sets SET parts = parts - 1, files = files - ?, dead_files = max(0, dead_files - ?) WHERE "
        "set_id=?");
    ResetOnExit guard(s);
    s.bind({std::int64_t{n == 0 ? 1 : 0}, std::int64_t{noLongerDead ? 1 : 0}, facts->set});
    s.run();
  }
  // A set with no gone parts left keeps no row; goneCount reads a missing row as zeros.
  Statement& s = prepared("DELETE FROM gone_sets WHERE set_id=? AND parts <= 0");
  ResetOnExit guard(s);
  s.bindInt(1, facts->set);
  s.run();
}

// Lanes in the outcomes are indexes into servers, so the span must have the order the lanes were
// numbered in. Each outcome updates the marks per server first, and then the library part's mark
// if the download file is linked to a library file.
void Database::recordGoneMarks(std::span<const SegmentOutcome> outcomes, std::span<const std::int64_t> servers) {
  if (servers.empty()) return;
  const bool anyGone = std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return !o.goneOn.empty(); });
  // With nothing newly gone and no marks recorded, there is nothing to add or to clear.
  if (!anyGone && !goneRecorded()) return;
  const auto lanes = static_cast<int>(servers.size());
  // Remembers the answer per download file for this call, also when there is no library file, so
  // many segments of one file cost one lookup.
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> libraryFiles;
  auto libraryFile = [&](std::int64_t downloadFile) -> std::optional<std::int64_t> {
    const auto it = libraryFiles.find(downloadFile);
    if (it != libraryFiles.end()) return it->second;
    Statement& s = prepared("SELECT file_id FROM download_files WHERE id=?");
    ResetOnExit guard(s);
    s.bindInt(1, downloadFile);
    std::optional<std::int64_t> file;
    if (s.step()) file = s.columnOptionalInt(0);
    libraryFiles.emplace(downloadFile, file);
    return file;
  };
  for (const SegmentOutcome& o : outcomes) {
    std::vector<int> gone;
    for (const int lane : o.goneOn) {
      // Repeats and lanes outside the span must go, because the size of this list is compared with
      // the number of servers below. With two servers, {0, 0, 5} becomes {0} and does not pass for
      // gone everywhere.
      if (lane >= 0 && lane < lanes && std::find(gone.begin(), gone.end(), lane) == gone.end()) gone.push_back(lane);
    }
    for (const int lane : gone) {
      Statement& s = prepared("INSERT OR IGNORE INTO gone_articles(server, article) VALUES(?,?)");
      ResetOnExit guard(s);
      s.bind({servers[static_cast<std::size_t>(lane)], o.article});
      s.run();
      goneRecorded_ = true;
    }
    const bool arrived = o.state == 1 || o.state == 3;
    if (!arrived) {
      // A part is marked only when every server in this call lacks the article; a miss on some of
      // them stays a mark per server.
      if (static_cast<int>(gone.size()) >= lanes) {
        if (const auto file = libraryFile(o.downloadFileID)) markPartGone(*file, o.part, o.article);
      }
      continue;
    }
    // Only the server that delivered the article loses its mark; marks of the other servers stay.
    if (o.from && *o.from >= 0 && *o.from < lanes) {
      Statement& s = prepared("DELETE FROM gone_articles WHERE server=? AND article=?");
      ResetOnExit guard(s);
      s.bind({servers[static_cast<std::size_t>(*o.from)], o.article});
      s.run();
    }
    if (const auto file = libraryFile(o.downloadFileID)) unmarkPart(*file, o.part);
  }
}

// Adds up the stored totals of several sets without counting single parts. When no marks are
// recorded the result comes back untouched, so the total fields are not filled in either.
GoneCount Database::goneCount(std::span<const std::int64_t> sets) {
  GoneCount count;
  if (!goneRecorded()) return count;
  // The LEFT JOIN keeps sets without gone parts, so they still add their files and parts to the
  // totals.
  Statement& s = prepared(
      "SELECT coalesce(g.files, 0), coalesce(g.parts, 0), max(st.file_total, st.files_seen), st.parts_seen,\n  max(0, "
      "st.files_seen - st.par2_files), coalesce(g.dead_files, 0)\nFROM sets st LEFT JOIN gone_sets g ON g.set_id = "
      "st.id WHERE st.id=?");
  for (const std::int64_t set : sets) {
    s.reset();
    ResetOnExit guard(s);
    s.bindInt(1, merges()->resolve(set));
    if (!s.step()) continue;
    addCapped(count.files, s.columnInt(0));
    addCapped(count.parts, s.columnInt(1));
    addCapped(count.totalFiles, s.columnInt(2));
    addCapped(count.totalParts, s.columnInt(3));
    addCapped(count.dataFiles, s.columnInt(4));
    addCapped(count.deadFiles, s.columnInt(5));
  }
  return count;
}

// Counts from the per-server marks instead of gone_sets: a segment is gone when its article is
// marked for all the given servers.
GoneCount Database::goneCountOfDownload(std::int64_t download, std::span<const std::int64_t> servers) {
  GoneCount count;
  std::vector<std::int64_t> keys(servers.begin(), servers.end());
  std::sort(keys.begin(), keys.end());
  // Repeated servers must go, since the number of matching marks is compared with keys.size(). For
  // servers {3, 3, 7} an article needs two marks, not three.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty() || !goneRecorded()) return count;
  Statement& gone =
      prepared("SELECT count(*) FROM gone_articles WHERE server IN (" + keyList(keys) + ") AND article=?");
  // The order by file keeps a file's segments together, which the change-of-file test in the loop
  // relies on. Files without segments yield no row and are not counted.
  Statement& s = prepared(
      "SELECT ds.download_file_id, ds.message_id, df.role FROM download_files df JOIN download_segments ds ON "
      "ds.download_file_id = df.id\nWHERE df.download_id=? ORDER BY ds.download_file_id");
  ResetOnExit guard(s);
  s.bindInt(1, download);
  std::optional<std::int64_t> current;
  std::int64_t role = 0, segs = 0, goneSegs = 0;
  auto closeFile = [&] {
    if (!current) return;
    ++count.totalFiles;
    if (goneSegs > 0) ++count.files;
    if (role == 0) {
      ++count.dataFiles;
      // An open file has at least one segment, so equality cannot come from 0 == 0.
      if (goneSegs == segs) ++count.deadFiles;
    }
  };
  while (s.step()) {
    const std::int64_t file = s.columnInt(0);
    if (current != file) {
      closeFile();
      current = file;
      role = s.columnInt(2);
      segs = goneSegs = 0;
    }
    ++segs;
    ++count.totalParts;
    gone.reset();
    ResetOnExit goneGuard(gone);
    gone.bindInt(1, GoneMarks::articleKey(s.columnText(1)));
    if (gone.step() && gone.columnInt(0) >= static_cast<std::int64_t>(keys.size())) {
      ++goneSegs;
      ++count.parts;
    }
  }
  // The loop closes a file only when the next one begins, so the last one is closed here.
  closeFile();
  return count;
}

// Empties and refills the totals from gone_parts. Both callers here run it within a transaction,
// so that the empty table in between is not left behind.
void Database::recountAllGoneSets() {
  execute("DELETE FROM gone_sets; INSERT INTO gone_sets(set_id, files, parts, dead_files) " + recountQuery("") + ";");
  ++goneChanges_;
}

// Replaces one set's running totals with a fresh count. Marking and unmarking use a file's set,
// kind and parts_seen as they are at that moment, so later changes to these reach the totals only
// through a recount.
void Database::recountGoneSet(std::int64_t set) {
  if (!goneRecorded()) return;
  std::optional<std::array<std::int64_t, 3>> totals;
  {
    Statement& s = prepared(recountQuery("WHERE f.set_id=?1"));
    ResetOnExit guard(s);
    s.bindInt(1, set);
    // A set without gone parts forms no group and gives no row; totals then stays empty and the
    // set's row is deleted below.
    if (s.step() && s.columnInt(2) > 0) totals = std::array{s.columnInt(1), s.columnInt(2), s.columnInt(3)};
  }
  if (totals) {
    Statement& s = prepared(
        "INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(?,?,?,?)\nON CONFLICT(set_id) DO UPDATE SET "
        "files=excluded.files, parts=excluded.parts, dead_files=excluded.dead_files");
    ResetOnExit guard(s);
    s.bind({set, (*totals)[0], (*totals)[1], (*totals)[2]});
    s.run();
  } else {
    Statement& s = prepared("DELETE FROM gone_sets WHERE set_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, set);
    s.run();
  }
}

// A part mark says that every server lacks the article, so it has to be tested again when the
// servers change. Returns true when the totals were recounted and part marks existed beforehand.
bool Database::matchGoneMarksToServers(std::span<const std::int64_t> servers) {
  if (servers.empty()) return false;
  const std::vector<std::int64_t> keys(servers.begin(), servers.end());
  const std::string list = keyList(keys);
  const auto stored = query::firstText(prepared("SELECT value FROM meta WHERE key='gone_servers'"));
  if (stored && *stored == list) return false;
  // The list has no repeats, so commas plus one is the number of servers: "3,7" has one comma and
  // gives 2.
  const auto distinct = static_cast<std::int64_t>(std::count(list.begin(), list.end(), ',') + 1);
  return transaction([&] {
    bool result = false;
    if (goneRecorded()) {
      const std::int64_t before = intValue("SELECT count(*) FROM gone_parts");
      {
        // Drops part marks whose article is not marked for all current servers. A newly added
        // server has no marks for the old articles, so their part marks go.
        Statement& s = prepared(
            "DELETE FROM gone_parts WHERE (SELECT count(*) FROM gone_articles ga\n  WHERE ga.server IN (" + list +
            ") AND ga.article = gone_parts.article) < ?");
        ResetOnExit guard(s);
        s.bindInt(1, distinct);
        s.run();
      }
      const std::int64_t after = intValue("SELECT count(*) FROM gone_parts");
      // Without a saved list the totals are rebuilt even if no mark was dropped; with one, only a
      // changed number of marks makes that necessary.
      if (!(stored && before == after)) {
        recountAllGoneSets();
        result = before > 0;
      }
    }
    // Saved in the same transaction as the deletions, so that the list and the marks it stands for
    // change together.
    query::runWith(
        prepared("INSERT INTO meta(key,value) VALUES('gone_servers',?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
        {list});
    return result;
  });
}

// Checks one batch of part marks in key order and returns where to go on, or none at the end. The
// cursor is compared by value, so it still works when the row it names was just deleted.
std::optional<GonePartCursor> Database::tidyGoneMarksStep(std::optional<GonePartCursor> cursor, std::int64_t batch) {
  if (!goneRecorded()) return std::nullopt;
  const GonePartCursor from = cursor.value_or(GonePartCursor{INT64_MIN, INT64_MIN});
  std::vector<GonePartCursor> stale;
  std::optional<GonePartCursor> last;
  std::int64_t rows = 0;
  {
    Statement& s = prepared(
        "SELECT gp.file_id, gp.part_no, gp.article, s.message_id FROM gone_parts gp\nLEFT JOIN segments s ON s.file_id "
        "= gp.file_id AND s.part_no = gp.part_no\nWHERE gp.file_id > ?1 OR (gp.file_id = ?1 AND gp.part_no > ?2) "
        "ORDER BY gp.file_id, gp.part_no LIMIT ?3");
    ResetOnExit guard(s);
    s.bind({from.file, from.part, batch});
    while (s.step()) {
      ++rows;
      const GonePartCursor here{s.columnInt(0), s.columnInt(1)};
      last = here;
      // A mark is stale when its part has no segment any more, or when the segment now names
      // another article than the one marked.
      if (s.isNull(3) || GoneMarks::articleKey(s.columnText(3)) != s.columnInt(2)) stale.push_back(here);
    }
  }
  // A full batch may also be the last: with 500 rows left and a batch of 500, the next call reads
  // none and finishes.
  const bool finished = rows < batch;
  transaction([&] {
    Statement& d = prepared("DELETE FROM gone_parts WHERE file_id=? AND part_no=?");
    for (const auto& p : stale) {
      d.reset();
      ResetOnExit guard(d);
      d.bind({p.file, p.part});
      d.run();
    }
    // Totals are recounted only in the last step, so until then gone_sets still includes parts
    // deleted by earlier steps.
    if (finished) recountAllGoneSets();
  });
  if (finished) return std::nullopt;
  return last;
}

}  // namespace plimsa
