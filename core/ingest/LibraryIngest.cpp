// The header ingest: batches of a group's overview lines into text posts, files, segments
// and sets of the library, one write transaction per batch; and the ingest's memory.
#include "core/ingest/LibraryIngest.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/base/Clock.h"
#include "core/db/DBError.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/db/RenumberedArticle.h"
#include "core/db/SearchRows.h"
#include "core/headers/FileKey.h"
#include "core/headers/IngestLine.h"
#include "core/headers/IngestSupport.h"
#include "core/ingest/IngestState.h"
#include "core/net/nntp/LineBuffer.h"

namespace plimsa {
namespace {

using query::ResetOnExit;
using namespace ingest;

// Sizes from 1 up to and including this value count as good. storeSegment still stores a part
// outside that range, but adds it to the bad parts of its file and of the batch.
constexpr std::int64_t kMaxGoodSegment = 8388607;
// Segments rows a multi-row insert writes at once (five parameters each, far below
// SQLite's limit on parameters).
constexpr std::size_t kSegmentRowsPerInsert = 256;

// Binds a message-id of the kept-back rows without SQLite's copy: their text stays put
// until the statement has run, and SegmentBindings lets go of it right after.
void bindKeptText(Statement& s, int index, std::string_view text) {
  // A null pointer would bind SQL NULL rather than a text of length zero, so a view without
  // characters is given a non-null pointer.
  const int rc = sqlite3_bind_text64(s.handle(), index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
  if (rc == SQLITE_OK) return;
  DBError error = DBError::from(s.db(), rc);
  sqlite3_clear_bindings(s.handle());
  throw error;
}

// Resets a statement and clears its bindings, so that no pointer into the kept-back text
// stays bound once it is gone.
class SegmentBindings {
 public:
  explicit SegmentBindings(Statement& s) noexcept : s_(s) {}
  // sqlite3_reset keeps a statement's bindings, so they are cleared separately. The prepared
  // statement lives on after this guard and would otherwise still point into text that is about to
  // be cleared.
  ~SegmentBindings() {
    s_.reset();
    sqlite3_clear_bindings(s_.handle());
  }
  SegmentBindings(const SegmentBindings&) = delete;
  SegmentBindings& operator=(const SegmentBindings&) = delete;

 private:
  Statement& s_;
};

// Builds one INSERT for `rows` rows: the first tuple is in the base text and the loop adds the
// rest, so 3 rows give 15 parameters. The result has at least one tuple, even for 0.
std::string segmentInsert(std::size_t rows) {
  std::string sql = "INSERT INTO segments(file_id,part_no,message_id,bytes,artnum) VALUES(?,?,?,?,?)";
  for (std::size_t i = 1; i < rows; ++i) sql += ",(?,?,?,?,?)";
  return sql;
}

// Finds the date of the next dated line of a batch for the undated lines before it; the
// position found is kept, so a run of undated lines looks ahead only once.
class NextDate {
 public:
  explicit NextDate(std::span<const IngestLine> lines) : lines_(lines) {}

  std::optional<std::int64_t> after(std::size_t line) {
    if (searched_ && line < found_) return date_;
    searched_ = true;
    date_.reset();
    found_ = lines_.size();
    for (std::size_t i = line + 1; i < lines_.size(); ++i) {
      if (lines_[i].line.date) {
        found_ = i;
        date_ = lines_[i].line.date;
        return date_;
      }
    }
    return std::nullopt;
  }

 private:
  std::span<const IngestLine> lines_;
  bool searched_ = false;
  std::size_t found_ = 0;
  std::optional<std::int64_t> date_;
};

// Only the part maps in memory keep this hash (a stored row is always checked against its
// text), so it need not be the stored key hash: the library's word-at-a-time hash costs a
// fraction of a byte-at-a-time FNV over every message-id.
std::uint64_t messageIDHash(std::string_view id) noexcept { return std::hash<std::string_view>{}(id); }

// The part map of a file whose state came from its row: read once, then kept by the ingest.
void readParts(LibraryIngest& ingest, Database& db, FileState& f) {
  if (f.partsKnown) return;
  // Segments held back in memory are not in the table yet, and storeSegment adds them to the map
  // only once the map is known. Without this write the map would lack them, and their part numbers
  // would look free.
  ingest.writePendingSegments();
  Statement& s = db.prepared("SELECT part_no, artnum, message_id FROM segments WHERE file_id=? ORDER BY part_no");
  ResetOnExit guard(s);
  s.bindInt(1, f.id);
  f.parts.clear();
  while (s.step()) f.parts.push_back({s.columnInt(0), s.columnInt(1), messageIDHash(s.columnRawText(2))});
  // Set only after the whole read, so a read that throws leaves the map unknown; the next try
  // clears the partial list and starts again.
  f.partsKnown = true;
}

// Whether the stored part's message-id is exactly `id` (the hashes already agree).
bool storedIDIs(LibraryIngest& ingest, Database& db, std::int64_t file, std::int64_t part, std::string_view id) {
  // The part map can already name a part whose row is still held back, since readParts writes the
  // rows only on its first read of a file. Without this write such a part would not be found, and
  // its article would not be recognised.
  ingest.writePendingSegments();
  Statement& s = db.prepared("SELECT message_id FROM segments WHERE file_id=? AND part_no=?");
  ResetOnExit guard(s);
  s.bindInt(1, file);
  s.bindInt(2, part);
  return s.step() && s.columnRawText(0) == id;
}

}  // namespace

LibraryIngest& LibraryIngest::of(Database& db) {
  // The cast gives null both when the database keeps no writer memory and when it keeps one of
  // another type; in either case a new ingest is made and handed over.
  if (auto* kept = dynamic_cast<LibraryIngest*>(db.writerMemory())) return *kept;
  auto made = std::make_unique<LibraryIngest>(db);
  // The reference is taken before the pointer is moved away. It stays valid because moving a
  // unique_ptr does not move the object it owns.
  LibraryIngest& ingest = *made;
  db.keepWriterMemory(std::move(made));
  return ingest;
}

IngestCounts LibraryIngest::ingestBatch(std::int64_t group, std::span<const LineBatch> batches, std::int64_t lo,
                                        std::int64_t hi, bool partial, const std::optional<WindowTally>& tally,
                                        bool addTotals) {
  // Lines beyond a window's usual size are not worth keeping the room for.
  constexpr std::size_t kKeptLines = 32768;
  std::size_t count = 0;
  for (const LineBatch& batch : batches) count += batch.count();
  std::vector<IngestLine>& lines = state_.readLines;
  // Runs on success and on failure, because the read lines must not outlive the batches' bytes.
  // clear() keeps the capacity for the next batch; the swap gives it back when it is above the
  // bound, so room for 50000 lines is freed and room for 20000 stays.
  const auto release = [&lines] {
    lines.clear();
    if (lines.capacity() > kKeptLines) std::vector<IngestLine>().swap(lines);
  };
  try {
    lines.clear();
    lines.reserve(count);
    for (const LineBatch& batch : batches) {
      for (std::size_t i = 0; i < batch.count(); ++i) lines.push_back(IngestLine::read(asChars(batch.line(i))));
    }
    const IngestCounts counts = ingestLines(group, lines, lo, hi, partial, tally, addTotals);
    release();
    return counts;
  } catch (...) {
    release();
    throw;
  }
}

IngestCounts LibraryIngest::ingestLines(std::int64_t group, std::span<const IngestLine> lines, std::int64_t lo,
                                        std::int64_t hi, bool partial, const std::optional<WindowTally>& tally,
                                        bool addTotals) {
  IngestState& st = state_;
  // Memory belongs to one group at a time. Staying with the group only trims it; changing group
  // forgets it and also restarts the date span, which would otherwise carry the old group's dates
  // into the new group's range.
  if (group == st.group) {
    trimCaches();
  } else {
    st.forget();
    st.dateLo = IngestState::kNoDateLo;
    st.dateHi = IngestState::kNoDateHi;
    st.group = group;
  }
  IngestCounts counts;
  // The highest ids are read before the batch adds rows, so that afterwards the new sets and files
  // can be told from the old ones by id alone.
  const std::int64_t setsBefore = db_.intValue("SELECT coalesce(max(id),0) FROM sets");
  const std::int64_t filesBefore = db_.intValue("SELECT coalesce(max(id),0) FROM files");
  const std::int64_t mark = db_.searchMark();
  try {
    // IMMEDIATE takes the write lock at once, so a lock held by another connection shows up here
    // and not halfway through the batch.
    db_.prepared("BEGIN IMMEDIATE").run();
  } catch (...) {
    st.forget();
    db_.forgetSearchMark();
    throw;
  }
  std::int64_t merged = 0;
  try {
    db_.drainPendingSetKeys();
    NextDate next(lines);
    std::optional<std::int64_t> lastReal;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const IngestLine& in = lines[i];
      ++counts.lines;
      if (in.kind == IngestLine::Kind::malformed) {
        ++counts.malformed;
        continue;
      }
      // Both ends of the window are inclusive. This test comes before the date handling, so a line
      // outside the window neither widens the date span nor lends its date to the undated lines
      // after it.
      if (in.line.artnum < lo || in.line.artnum > hi) {
        ++counts.outside;
        continue;
      }
      std::int64_t date = 0;
      if (in.line.date) {
        date = *in.line.date;
        // Only dates read from a line widen the span; borrowed ones do not, so the recorded range
        // rests on real dates.
        st.dateLo = std::min(st.dateLo, date);
        st.dateHi = std::max(st.dateHi, date);
        lastReal = date;
      } else {
        ++counts.undated;
        if (lastReal) {
          date = *lastReal;
        } else if (const auto later = next.after(i)) {
          date = *later;
        } else {
          // A last date of 0 stands for no line ingested yet, and the clock is used then.
          date = st.lastDate != 0 ? st.lastDate : unixSeconds();
        }
      }
      ingestLine(group, in, date, counts);
    }
    writePendingSegments();
    flushIngestStates(group, counts.stored);
    const std::int64_t newBefore = counts.newSets;
    applyPendingMerges(counts);
    // Merging lowers the count of new sets, and the difference is the number of merges: 5 before
    // and 3 after give 2.
    merged = newBefore - counts.newSets;
    db_.noteNewSets(setsBefore);
    // The mark moves only if it stood at the highest file id before the batch. With files up to
    // 100 and the mark at 100, a batch that adds files up to 105 moves it to 105; with the mark at
    // 80 it stays, since a jump would pass over files 81 to 100.
    if (filesBefore == mark) {
      const std::int64_t after = db_.intValue("SELECT coalesce(max(id),0) FROM files");
      if (after > filesBefore) db_.setSearchMark(after);
    }
    if (!partial) {
      // A window without a single dated line leaves both dates empty, so the start values of the
      // span are never recorded as dates.
      std::optional<std::int64_t> loDate, hiDate, rows;
      if (st.dateLo != IngestState::kNoDateLo) loDate = st.dateLo;
      if (st.dateHi != IngestState::kNoDateHi) hiDate = st.dateHi;
      if (tally) rows = tally->rows;
      db_.addFetchedRange(group, lo, hi, loDate, hiDate, rows);
      st.dateLo = IngestState::kNoDateLo;
      st.dateHi = IngestState::kNoDateHi;
    }
    if (addTotals) db_.addIngestTotals(group, counts, tally);
    const bool inWord = db_.inWordSearchOn();
    // The search rows go into the same transaction as their files, so a rollback takes both away
    // together.
    for (const auto& [file, values] : st.pendingSearch) addSearchRow(db_, file, values, inWord);
    st.pendingSearch.clear();
    db_.prepared("COMMIT").run();
  } catch (...) {
    // The memory already counts rows that the rollback removes, and may hold ids of posters, files
    // and sets that no longer exist. It is dropped whole so that the next batch reads the tables
    // again.
    db_.rollbackQuietly();
    st.forget();
    db_.forgetSearchMark();
    dropMergeNotes();
    throw;
  }
  // Runs only after COMMIT, so nobody is told of a merge, or given a picture key to delete, for a
  // transaction that did not last.
  publishMergeNotes();
  if (merged > 0) db_.merges()->advance();
  return counts;
}

// Looks in three places, cheapest first: the poster of the line before, the cache, then the table,
// adding a row if the name is new. Each way that finds or makes an id also remembers it, so a run
// of lines by one poster costs one string comparison per line.
std::int64_t LibraryIngest::posterID(const std::string& name) {
  IngestState& st = state_;
  // trimCaches leaves the last poster's name cleared and its id at 0. A line with an empty name
  // must not match that state, or it would get 0 as its poster.
  if (!name.empty() && name == st.lastPoster) return st.lastPosterID;
  if (const auto it = st.posterCache.find(name); it != st.posterCache.end()) {
    st.lastPoster = name;
    st.lastPosterID = it->second;
    return it->second;
  }
  std::int64_t id = 0;
  {
    Statement& s = db_.prepared("SELECT id FROM posters WHERE name=?");
    ResetOnExit guard(s);
    s.bindText(1, name);
    if (s.step()) id = s.columnInt(0);
  }
  if (id == 0) {
    query::runWith(db_.prepared("INSERT INTO posters(name) VALUES(?)"), {name});
    // Read right after the insert, before another insert on this connection can change it.
    id = sqlite3_last_insert_rowid(db_.connection());
  }
  st.posterCache.emplace(name, id);
  st.lastPoster = name;
  st.lastPosterID = id;
  return id;
}

// The first request for a key hash loads the matching files of the group and keeps their ids;
// later requests are answered from memory. A hash without files is kept too, as an empty list. The
// hash alone does not prove a match, so ingestLine compares the file's own values.
const std::vector<std::int64_t>& LibraryIngest::fileIDs(std::int64_t group, std::uint64_t hash) {
  IngestState& st = state_;
  if (const auto it = st.keyIndex.find(hash); it != st.keyIndex.end()) return it->second;
  std::vector<std::int64_t> ids;
  Statement& s = db_.prepared(
      "SELECT id, set_id, subject_tmpl, poster_id, total_parts, parts_seen, parts_bad, dup_parts, bytes_sum, date_min,\n"
      "  date_max, first_artnum, last_artnum FROM files WHERE group_id=? AND key_hash=?");
  ResetOnExit guard(s);
  s.bindInt(1, group);
  s.bindInt(2, FileKey::asStored(hash));
  while (s.step()) {
    const std::int64_t id = s.columnInt(0);
    ids.push_back(id);
    if (st.fileStates.count(id) != 0) continue;  // the state in memory is newer than its row
    // The part map starts empty and marked unknown; readParts fills it when a line first needs it.
    st.fileStates.emplace(id, FileState{id, s.columnInt(1), s.columnRawText(2), s.columnInt(3), s.columnInt(4),
                                        s.columnInt(5), s.columnInt(6), s.columnInt(7), s.columnInt(8), s.columnInt(9),
                                        s.columnInt(10), s.columnInt(11), s.columnInt(12), {}, false});
  }
  return st.keyIndex.emplace(hash, std::move(ids)).first->second;
}

// Full blocks go through the multi-row statement and the remainder row by row: 600 held-back rows
// make two inserts of 256 and 88 single ones.
void LibraryIngest::writePendingSegments() {
  IngestState& st = state_;
  auto& rows = st.pendingSegments;
  if (rows.empty()) return;
  // Rows hold offsets into one joined text, not pointers, because that text may move in memory
  // while it grows. It must not change until the last statement here has run.
  const std::string_view ids = st.pendingIDs;
  auto bindRow = [&](Statement& s, int first, const PendingSegment& r) {
    s.bindInt(first, r.file);
    s.bindInt(first + 1, r.part);
    bindKeptText(s, first + 2, ids.substr(r.idAt, r.idLength));
    s.bindInt(first + 3, r.bytes);
    s.bindInt(first + 4, r.artnum);
  };
  std::size_t at = 0;
  if (rows.size() >= kSegmentRowsPerInsert) {
    static const std::string many = segmentInsert(kSegmentRowsPerInsert);
    Statement& s = db_.prepared(many);
    for (; rows.size() - at >= kSegmentRowsPerInsert; at += kSegmentRowsPerInsert) {
      SegmentBindings guard(s);
      // SQLite numbers parameters from 1 and a row takes five, so row 0 starts at 1, row 1 at 6
      // and row 255 at 1276.
      for (std::size_t k = 0; k < kSegmentRowsPerInsert; ++k) bindRow(s, static_cast<int>(k * 5 + 1), rows[at + k]);
      s.run();
    }
  }
  if (at < rows.size()) {
    static const std::string one = segmentInsert(1);
    Statement& s = db_.prepared(one);
    for (; at < rows.size(); ++at) {
      SegmentBindings guard(s);
      bindRow(s, 1, rows[at]);
      s.run();
    }
  }
  rows.clear();
  st.pendingIDs.clear();
}

// Holds the row back for writePendingSegments and updates the counters of the file and its set in
// memory; flushIngestStates writes those later. The file's state must already be in memory, since
// at() throws otherwise. The caller has checked that the part is free and adds to the batch's
// stored count itself.
void LibraryIngest::storeSegment(std::int64_t file, std::int64_t part, std::string_view messageID, std::int64_t bytes,
                                 std::int64_t article, std::int64_t date, IngestCounts& counts) {
  const std::int64_t size = std::max<std::int64_t>(bytes, 0);
  IngestState& st = state_;
  // The offset is the length of the joined text before this id is appended: with 40 characters
  // there, a 30-character id is kept as offset 40, length 30.
  st.pendingSegments.push_back({file, part, size, article, st.pendingIDs.size(), messageID.size()});
  st.pendingIDs.append(messageID);
  FileState& f = st.fileStates.at(file);
  ++f.seen;
  f.bytes += size;
  f.dateMin = std::min(f.dateMin, date);
  f.dateMax = std::max(f.dateMax, date);
  f.firstArt = std::min(f.firstArt, article);
  f.lastArt = std::max(f.lastArt, article);
  // While the map is unknown nothing is lost by skipping this: readParts first writes the
  // held-back rows and then reads this part along with the others.
  if (f.partsKnown) f.addPart({part, article, messageIDHash(messageID)});
  // Tests the size as received, not the one raised to zero, so zero and negative sizes both count
  // as bad.
  if (bytes < 1 || bytes > kMaxGoodSegment) {
    ++f.bad;
    ++counts.badParts;
  }
  st.dirtyFiles.insert(file);
  if (SetState* set = setState(f.setID)) {
    ++set->partsSeen;
    set->bytes += size;
    set->dateMin = std::min(set->dateMin, date);
    set->dateMax = std::max(set->dateMax, date);
    // Equality, not "at least", counts a file as complete once, at the moment its last missing
    // part arrives.
    if (f.seen == f.total) ++set->filesComplete;
    st.dirtySets.insert(set->id);
  }
}

void LibraryIngest::ingestLine(std::int64_t group, const IngestLine& in, std::int64_t date, IngestCounts& counts) {
  IngestState& st = state_;
  const OverviewLine& line = in.line;
  st.lastDate = date;
  if (in.kind == IngestLine::Kind::text) {
    const References::Hashes& h = in.thread;
    // A post the group already has under another article number is handled here and ends the line,
    // so it does not become a second row.
    if (RenumberedArticle::moveTextPost(db_, group, line.artnum, line.messageID, h.msg, line.bytes, line.lines)) {
      ++counts.alreadyKnown;
      return;
    }
    Statement& s = db_.prepared(
        "INSERT OR IGNORE INTO text_posts(group_id, artnum, date, bytes, message_id, subject, poster, msg_h, parent_h,\n"
        "  root_h, lines, flags) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    ResetOnExit guard(s);
    s.bind({group, line.artnum, date, std::max<std::int64_t>(line.bytes, 0), line.messageID, line.subject, line.from,
            h.msg, h.parent, h.root, std::max<std::int64_t>(line.lines, 0), h.flags});
    s.run();
    // An ignored insert changes no row, which is how a post already stored is told from a new one.
    // The count must be read before another statement changes rows.
    if (sqlite3_changes(db_.connection()) == 0) {
      ++counts.alreadyKnown;
    } else {
      ++counts.textPosts;
      db_.noteTextPostAdded(group);
    }
    return;
  }
  if (in.kind == IngestLine::Kind::description) {
    ++counts.descriptions;
    return;
  }
  const std::string_view subject = line.subject;
  const auto partIndex = in.partIndex;
  const std::int64_t part = in.part, total = in.total;
  const std::string& tmpl = in.tmpl;
  const std::int64_t poster = posterID(line.from);
  const std::uint64_t hash = in.keyHash;
  // The subject's counters are read again only here: few lines make a new file.
  auto makeFile = [&] {
    return newFile(group, line, subject, SubjectParser::counters(subject), partIndex, tmpl, total, poster, hash, date,
                   counts);
  };

  // Files this part may belong to, the one last active first. The list is the ingest's
  // own, kept between lines: nearly every line has exactly one candidate, and a vector of
  // its own (and a sort's buffer) cost two heap blocks a line.
  std::vector<FileState*>& candidates = st.candidates;
  candidates.clear();
  for (const std::int64_t id : fileIDs(group, hash)) {
    const auto it = st.fileStates.find(id);
    if (it == st.fileStates.end()) continue;
    FileState& f = it->second;
    // Different subjects can share a key hash, so the real values decide.
    if (f.total != total || f.posterID != poster || f.tmpl != tmpl) continue;
    // A file dated from day 10 to day 11 accepts parts from day 8 to day 13. The same subject
    // posted later than that finds no candidate and starts a file of its own.
    if (date < f.dateMin - kTwoDays || date > f.dateMax + kTwoDays) continue;
    candidates.push_back(&f);
  }
  if (candidates.size() > 1) {
    // The file with the latest part comes first; on equal dates the higher id, thus the newer row,
    // wins. The choices below take the first that fits, so this order decides where a part goes.
    std::stable_sort(candidates.begin(), candidates.end(), [](const FileState* a, const FileState* b) {
      return a->dateMax != b->dateMax ? a->dateMax > b->dateMax : a->id > b->id;
    });
  }

  auto dupRecorded = [&](std::int64_t file) {
    return db_.intValue("SELECT count(*) FROM dup_segments WHERE file_id=? AND part_no=? AND artnum=?",
                    {file, part, line.artnum}) > 0;
  };
  auto recordDuplicate = [&](std::int64_t file, std::string_view mid, std::int64_t bytes) {
    Statement& s = db_.prepared(
        "INSERT OR IGNORE INTO dup_segments(file_id,part_no,artnum,message_id,bytes,date) VALUES(?,?,?,?,?,?)");
    ResetOnExit guard(s);
    s.bind({file, part, line.artnum, std::string(mid), bytes, date});
    s.run();
  };

  const auto mid = in.messageID();
  // A line without a usable message-id cannot become a segment. It is noted as a duplicate row and
  // counted as bad in the most recently active candidate, or in a new file. All candidates are
  // searched for that note first, so the same article read again is not counted twice.
  if (!mid) {
    for (const FileState* f : candidates) {
      if (dupRecorded(f->id)) {
        ++counts.alreadyKnown;
        return;
      }
    }
    const std::int64_t target = candidates.empty() ? makeFile() : candidates.front()->id;
    recordDuplicate(target, "", 0);
    FileState& f = st.fileStates.at(target);
    ++f.bad;
    st.dirtyFiles.insert(target);
    ++counts.badIDs;
    return;
  }

  FileState* chosen = nullptr;
  std::vector<FileState*> occupied;
  std::vector<FileState*> passed;
  const std::uint64_t midHash = messageIDHash(*mid);
  for (FileState* f : candidates) {
    readParts(*this, db_, *f);
    // The part number is taken in this file. The line is already known if the message-id matches,
    // and then the segment may move to a newer article number, or if this article is the stored
    // one or a recorded duplicate. Otherwise it is a rival for the same place.
    if (const StoredPart* stored = f->storedPart(part)) {
      if (stored->idHash == midHash && storedIDIs(*this, db_, f->id, part, *mid)) {
        moveSegment(*f, setState(f->setID), part, line.artnum, line.bytes);
        ++counts.alreadyKnown;
        return;
      }
      if (stored->artnum == line.artnum || dupRecorded(f->id)) {
        ++counts.alreadyKnown;
        return;
      }
      occupied.push_back(f);
      continue;
    }
    // The loop goes on after a file is chosen, because a later candidate may already hold this
    // very article, and the line must then not be stored again.
    if (chosen != nullptr) continue;
    if (date >= f->dateMin - kTwelveHours && date <= f->dateMax + kTwelveHours) {
      chosen = f;
    } else if (f->dup > 0) {
      passed.push_back(f);
    } else {
      // The new part must fall between its neighbours in article order.
      std::optional<std::int64_t> belowArt, aboveArt;
      // Takes the highest article among the lower parts and the lowest among the higher ones. With
      // part 1 at article 100 and part 3 at 300, part 2 fits at 200 but not at 350. A side without
      // parts sets no limit.
      for (const StoredPart& p : f->parts) {
        if (p.part < part) {
          belowArt = std::max(belowArt.value_or(p.artnum), p.artnum);
        } else if (p.part > part) {
          aboveArt = std::min(aboveArt.value_or(p.artnum), p.artnum);
        }
      }
      const bool below = !belowArt || *belowArt < line.artnum;
      const bool above = !aboveArt || *aboveArt > line.artnum;
      if (below && above) {
        chosen = f;
      } else {
        passed.push_back(f);
      }
    }
  }
  if (chosen != nullptr) {
    storeSegment(chosen->id, part, *mid, line.bytes, line.artnum, date, counts);
    ++counts.stored;
    return;
  }
  // An unfinished file whose place is taken keeps the line as a duplicate, the most recently
  // active one first. If every such file is complete, the line goes on to start a new file.
  for (FileState* f : occupied) {
    if (f->seen >= f->total) continue;
    recordDuplicate(f->id, *mid, std::max<std::int64_t>(line.bytes, 0));
    ++f->dup;
    st.dirtyFiles.insert(f->id);
    ++counts.duplicates;
    return;
  }
  // Only ids are kept, so the donors' states are looked up afresh after makeFile has added a state
  // of its own.
  const std::vector<std::int64_t> donors = [&] {
    std::vector<std::int64_t> ids;
    for (const FileState* f : occupied) ids.push_back(f->id);
    for (const FileState* f : passed) ids.push_back(f->id);
    return ids;
  }();
  const std::int64_t file = makeFile();
  storeSegment(file, part, *mid, line.bytes, line.artnum, date, counts);
  ++counts.stored;

  // Duplicates of the files passed over that lie near this part in time move into the new file.
  for (const std::int64_t donor : donors) {
    struct Dup {
      std::int64_t part, article;
      std::string messageID;
      std::int64_t bytes, date;
    };
    // The rows are read to the end before the loop below deletes from the same table. They come
    // nearest in time first, so when two duplicates share a part number, the closer one gets the
    // place and the other stays with its donor.
    std::vector<Dup> rows;
    {
      Statement& s = db_.prepared(
          "SELECT part_no, artnum, message_id, bytes, date FROM dup_segments WHERE file_id=? AND message_id <> '' AND\n"
          "  date BETWEEN ? AND ? ORDER BY abs(date - ?), part_no, artnum");
      ResetOnExit guard(s);
      s.bind({donor, date - kTwelveHours, date + kTwelveHours, date});
      while (s.step()) {
        rows.push_back({s.columnInt(0), s.columnInt(1), s.columnRawText(2), s.columnInt(3), s.columnInt(4)});
      }
    }
    for (const Dup& d : rows) {
      if (d.part == part) continue;
      if (st.fileStates.at(file).storedPart(d.part) != nullptr) continue;
      query::runWith(db_.prepared("DELETE FROM dup_segments WHERE file_id=? AND part_no=? AND artnum=?"),
                     {donor, d.part, d.article});
      storeSegment(file, d.part, d.messageID, d.bytes, d.article, d.date, counts);
      ++counts.stored;
      // A moved duplicate becomes a stored segment, so the two counts shift by one in opposite
      // directions.
      --counts.duplicates;
      FileState& f = st.fileStates.at(donor);
      f.dup = std::max<std::int64_t>(f.dup - 1, 0);
      st.dirtyFiles.insert(donor);
    }
  }
}

// Files and sets get their full values from memory, while the group's segment count gets only the
// batch's increase. Calling this twice with the same `stored` would therefore count those segments
// twice.
void LibraryIngest::flushIngestStates(std::int64_t group, std::int64_t stored) {
  IngestState& st = state_;
  if (!st.dirtyFiles.empty()) {
    Statement& s = db_.prepared(
        "UPDATE files SET parts_seen=?, parts_bad=?, dup_parts=?, bytes_sum=?, date_min=?, date_max=?, first_artnum=?,\n"
        "  last_artnum=? WHERE id=?");
    for (const std::int64_t id : st.dirtyFiles) {
      const auto it = st.fileStates.find(id);
      if (it == st.fileStates.end()) continue;
      const FileState& f = it->second;
      query::runWith(s, {f.seen, f.bad, f.dup, f.bytes, f.dateMin, f.dateMax, f.firstArt, f.lastArt, id});
    }
    st.dirtyFiles.clear();
  }
  if (!st.dirtySets.empty()) {
    Statement& s = db_.prepared(
        "UPDATE sets SET kind=?, file_total=?, files_seen=?, files_complete=?, par2_files=?, archive_files=?,\n"
        "  bytes_sum=?, parts_seen=?, parts_total=?, date_min=?, date_max=? WHERE id=?");
    for (const std::int64_t id : st.dirtySets) {
      const auto it = st.setStates.find(id);
      if (it == st.setStates.end()) continue;
      const SetState& t = it->second;
      query::runWith(s, {t.kind, t.fileTotal, t.filesSeen, t.filesComplete, t.par2, t.archive, t.bytes, t.partsSeen,
                         t.partsTotal, t.dateMin, t.dateMax, id});
    }
    st.dirtySets.clear();
  }
  if (stored > 0) query::runWith(db_.prepared("UPDATE groups SET segments = segments + ? WHERE id=?"), {stored, group});
}

void LibraryIngest::moveSegment(FileState& f, SetState* set, std::int64_t part, std::int64_t artnum,
                                std::int64_t bytes) {
  IngestState& st = state_;
  const auto stored = std::find_if(f.parts.begin(), f.parts.end(), [&](const StoredPart& p) { return p.part == part; });
  // An equal or older article number changes nothing, so reading an old window again does not move
  // a segment back.
  if (stored == f.parts.end() || stored->artnum >= artnum) return;
  // The row to change may still be held back, and an UPDATE would then find nothing.
  writePendingSegments();
  const std::int64_t size = std::max<std::int64_t>(bytes, 0);
  const std::int64_t before =
      db_.intValue("SELECT bytes FROM segments WHERE file_id=? AND part_no=?", {f.id, part});
  query::runWith(db_.prepared("UPDATE segments SET artnum=?, bytes=? WHERE file_id=? AND part_no=?"),
                 {artnum, size, f.id, part});
  // Must come before the range is worked out below. The whole range is searched because a move can
  // raise its lower end: when the part at article 100, the lowest, moves to 205, the next lowest
  // becomes the start.
  stored->artnum = artnum;
  // Only the difference is added: a part that grows from 500000 to 500100 bytes adds 100 to the
  // file, and the same to its set.
  f.bytes += size - before;
  if (set != nullptr) {
    set->bytes += size - before;
    st.dirtySets.insert(set->id);
  }
  // The parts are exactly the file's segments, so its range is theirs.
  const auto [first, last] = std::minmax_element(
      f.parts.begin(), f.parts.end(), [](const StoredPart& a, const StoredPart& b) { return a.artnum < b.artnum; });
  f.firstArt = first->artnum;
  f.lastArt = last->artnum;
  st.dirtyFiles.insert(f.id);
}

// The list is left empty, so each key is handed out once.
std::vector<std::string> LibraryIngest::takeOrphanPictures() { return std::exchange(orphanPictures_, {}); }

void LibraryIngest::publishMergeNotes() {
  for (auto& key : pendingOrphans_) orphanPictures_.push_back(std::move(key));
  pendingOrphans_.clear();
  for (const auto& [loser, survivor] : pendingMergeNotes_) db_.merges()->note(loser, survivor);
  pendingMergeNotes_.clear();
}

void LibraryIngest::dropMergeNotes() noexcept {
  pendingOrphans_.clear();
  pendingMergeNotes_.clear();
}

void LibraryIngest::forget() { state_.forget(); }

void LibraryIngest::trimCaches() {
  IngestState& st = state_;
  // The two go together. fileIDs answers from the index without reading rows, and ingestLine skips
  // an id that has no state, so clearing the states alone would hide existing files and make
  // second ones for their parts.
  if (st.fileStates.size() > 20000 || st.keyIndex.size() > 40000) {
    st.fileStates.clear();
    st.keyIndex.clear();
  }
  // Dropping states is possible here because ingestLines trims before its transaction, when the
  // batch before has written its changed counters. Calling it in the middle of a batch would lose
  // counts.
  if (st.setStates.size() > 20000) st.setStates.clear();
  if (st.posterCache.size() > 20000) {
    st.posterCache.clear();
    st.lastPoster.clear();
    st.lastPosterID = 0;
  }
  if (st.setKeyCache.size() > 80000) st.setKeyCache.clear();
  if (st.legacyKeyCache.size() > 80000) st.legacyKeyCache.clear();
}

void LibraryIngest::groupRemoved(std::int64_t group) {
  if (state_.group != group) return;
  forget();
  // No longer matching the group makes its next batch take the path for a changed group, which
  // also restarts the date span.
  state_.group = -1;
}

void LibraryIngest::setsRemoved(std::int64_t group) {
  // The memory is forgotten whichever group lost sets; only the remembered group depends on the
  // argument.
  forget();
  if (state_.group == group) state_.group = -1;
}

void LibraryIngest::setKeysChanged() { state_.setKeyCache.clear(); }

void LibraryIngest::release() { state_.release(); }

}  // namespace plimsa
