// Sets that belong together: the merge of two sets (shared by the ingest's queued merges
// and the regroup pass), and the series regroup pass, which walks the sets formed under
// earlier rules once, a batch per step, and merges each with the partners its present
// keys point to.
#include "core/ingest/LibraryIngest.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/base/Limits.h"
#include "core/db/Database.h"
#include "core/db/DBError.h"
#include "core/db/QuerySupport.h"
#include "core/headers/FileKind.h"
#include "core/headers/IngestSupport.h"
#include "core/headers/SetKey.h"
#include "core/ingest/IngestState.h"
#include "core/ingest/StoredSet.h"

namespace plimsa {

// A StoredSet row plus its group, which the regroup needs because keys are stored and looked up
// per group.
struct LibraryIngest::RegroupSet : StoredSet {
  std::int64_t groupID = 0;
};

namespace {

using query::ResetOnExit;
using namespace ingest;

// Caps the merges one set goes through in a single visit of regroupBatch; partners beyond the
// eighth are left as they are.
constexpr int kMaxMergesPerSet = 8;

// Both ends are inclusive, so first == last means one slot.
struct Slots {
  std::int64_t first, last;
};
// Turns a date range into six-hour buckets, at most 41 of them, so a set with a very wide range
// can't cause endless lookups. Buckets 1000 to 1100 give {1000, 1040}. If dateMax lies before
// dateMin, the outer max leaves the single slot lo.
Slots regroupSlots(std::int64_t dateMin, std::int64_t dateMax) {
  const std::int64_t lo = sixHourBucket(dateMin);
  const std::int64_t hi = sixHourBucket(dateMax);
  return {lo, std::max(lo, std::min(lo + 40, hi))};
}

// The errors of the database itself, never of one set's data: a step that meets them
// stops, and nothing is passed over.
bool isDatabaseTrouble(const DBError& e) {
  // The mask cuts an extended SQLite code down to its primary one: SQLITE_IOERR_READ is 266, and
  // 266 & 0xff is 10, SQLITE_IOERR. A DBError made with code -1 becomes 255 and counts as trouble
  // with the data.
  switch (e.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: return true;
    default: return false;
  }
}

}  // namespace

// Reads the row itself and not the cached state, and gives nullopt once the set is gone. Since
// mergeSets sums these values and then erases both cached states, counts held only in the cache
// have to be written to the rows before a merge.
std::optional<LibraryIngest::RegroupSet> LibraryIngest::regroupSet(std::int64_t id) {
  static const std::string sql = std::string("SELECT ") + StoredSet::columns + ", group_id FROM sets WHERE id=?";
  Statement& s = db_.prepared(sql);
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  RegroupSet set;
  static_cast<StoredSet&>(set) = StoredSet::read(s);
  // Relies on StoredSet::columns naming exactly 13 columns, 0 to 12; a column added there moves
  // this index.
  set.groupID = s.columnInt(13);
  return set;
}

// Folds one set into the other and returns the id that remains. Both must be different sets of the
// same group, because the keys are rewritten under the loser's group alone. Without a name the
// survivor keeps its own. It opens no transaction, and its many statements belong together, so the
// regroup pass calls it inside one.
std::int64_t LibraryIngest::mergeSets(const RegroupSet& a, const RegroupSet& b,
                                      const std::optional<std::string>& name) {
  // More files wins, and the higher id breaks a tie, so the outcome doesn't depend on the order of
  // the arguments.
  const bool aLarger = a.filesSeen != b.filesSeen ? a.filesSeen > b.filesSeen : a.id > b.id;
  const RegroupSet& larger = aLarger ? a : b;
  const RegroupSet& smaller = aLarger ? b : a;
  const std::int64_t top = db_.intValue("SELECT max(id) FROM sets");
  // The largest id survives, so that the regroup bookkeeping of new sets stays right.
  const bool smallerSurvives = smaller.id == top;
  // With set 5 holding ten files and set 9 holding two, 5 survives if the highest id is 12, but 9
  // survives if the highest id is 9.
  const RegroupSet& survivor = smallerSurvives ? smaller : larger;
  const RegroupSet& loser = smallerSurvives ? larger : smaller;

  // Move the loser's keys to the survivor.
  struct FileKeys {
    std::string tmpl, poster;
    std::int64_t dateMin;
  };
  // Collected in full before the UPDATE below gives these rows another set_id, after which they
  // could no longer be told from the survivor's own.
  std::vector<FileKeys> files;
  {
    Statement& s = db_.prepared(
        "SELECT f.id, f.subject_tmpl, p.name, f.date_min FROM files f JOIN posters p ON p.id = f.poster_id WHERE "
        "f.set_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, loser.id);
    while (s.step()) files.push_back({s.columnRawText(1), s.columnRawText(2), s.columnInt(3)});
  }
  // More is dropped than added: the drop list takes the keys made with either value of the last
  // argument, the add list only those made with false, the form newly written keys have here.
  std::vector<std::string> drop;
  std::map<std::string, std::int64_t> add;  // key text to the date it is added for
  std::vector<std::string> addOrder;
  const Slots loserSlots = regroupSlots(loser.dateMin, loser.dateMax);
  // A key shared by several files is added once, in the order first seen, but dated by the last
  // file that has it.
  auto noteAdd = [&](std::string key, std::int64_t date) {
    const auto [it, fresh] = add.insert_or_assign(std::move(key), date);
    if (fresh) addOrder.push_back(it->first);
  };
  for (const FileKeys& f : files) {
    const SetKey::Keys k0 = SetKey::keys(f.tmpl, f.poster, false);
    const SetKey::Keys k1 = SetKey::keys(f.tmpl, f.poster, true);
    for (const SetKey::Keys* k : {&k0, &k1}) {
      drop.push_back(k->primary);
      if (k->alias) drop.push_back(*k->alias);
    }
    for (const std::string& r : k0.registers) {
      // One slot wider on both sides, because names are registered in the slots before and after a
      // file's own as well.
      for (std::int64_t t = loserSlots.first - 1; t <= loserSlots.last + 1; ++t) drop.push_back(withBucket(r, t));
    }
    noteAdd(k0.primary, f.dateMin);
    if (k0.alias) noteAdd(*k0.alias, f.dateMin);
    const std::int64_t s = sixHourBucket(f.dateMin);
    for (const std::string& r : k0.registers) {
      // A file dated in slot 100 is entered under 99, 100 and 101. A lookup that tries only its
      // own slot then still finds it across a slot border.
      for (const std::int64_t u : {s - 1, s, s + 1}) noteAdd(withBucket(r, u), f.dateMin);
    }
  }
  // Files of one set mostly share their keys, so duplicates are removed to drop each key once.
  std::sort(drop.begin(), drop.end());
  drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
  for (const std::string& key : drop) db_.dropSetKey(loser.groupID, key, loser.id, loser.dateMin, loser.dateMax);
  Statement& insert = db_.prepared("INSERT OR IGNORE INTO set_keys_t(group_id,tb,key_hash,set_id) VALUES(?,?,?,?)");
  for (const std::string& key : addOrder) {
    // A key text that carries a number uses it as its bucket; any other goes by the three-day
    // bucket of its date. setIDsForKey chooses the same way, and the two must agree or the key
    // won't be found.
    const std::int64_t tb = keyTextTotal(key).value_or(threeDayBucket(add.at(key)));
    query::runWith(insert, {loser.groupID, tb, keyHash(key), survivor.id});
  }

  query::runWith(db_.prepared("UPDATE files SET set_id=? WHERE set_id=?"), {survivor.id, loser.id});
  const std::int64_t archive = survivor.archive + loser.archive;
  // An archive file on either side makes the result an archive. Without one, a survivor that
  // merely bears the archive kind takes the loser's kind instead.
  std::int64_t kind = survivor.kind;
  if (archive > 0) {
    kind = FileKinds::rawValue(FileKind::archive);
  } else if (survivor.kind == FileKinds::rawValue(FileKind::archive)) {
    kind = loser.kind;
  }
  // Counts and sizes add up, but the announced total is the larger of the two: 3 of 12 files and 4
  // of 15 become 7 of 15. The date range grows to cover both sets.
  query::runWith(
      db_.prepared("UPDATE sets SET name=?, kind=?, file_total=?, files_seen=?, files_complete=?, par2_files=?,\n"
               "  archive_files=?, bytes_sum=?, parts_seen=?, parts_total=?, date_min=?, date_max=? WHERE id=?"),
      {name.value_or(survivor.name), kind, std::max(survivor.fileTotal, loser.fileTotal),
       survivor.filesSeen + loser.filesSeen, survivor.filesComplete + loser.filesComplete, survivor.par2 + loser.par2,
       archive, survivor.bytes + loser.bytes, survivor.partsSeen + loser.partsSeen,
       survivor.partsTotal + loser.partsTotal, std::min(survivor.dateMin, loser.dateMin),
       std::max(survivor.dateMax, loser.dateMax), survivor.id});
  {
    // The loser's thumbs are not carried over. Their keys are noted first, since the next
    // statement deletes the rows that hold them.
    Statement& s = db_.prepared("SELECT key FROM thumbs WHERE set_id=? AND key IS NOT NULL");
    ResetOnExit guard(s);
    s.bindInt(1, loser.id);
    while (s.step()) pendingOrphans_.push_back(s.columnRawText(0));
  }
  query::runWith(db_.prepared("DELETE FROM thumbs WHERE set_id=?"), {loser.id});
  query::runWith(db_.prepared("UPDATE downloads SET set_id=? WHERE set_id=?"), {survivor.id, loser.id});
  query::runWith(db_.prepared("DELETE FROM sets WHERE id=?"), {loser.id});
  // Comes after the files have moved, so that the recount of the survivor takes them in.
  if (db_.goneRecorded()) {
    query::runWith(db_.prepared("DELETE FROM gone_sets WHERE set_id=?"), {loser.id});
    db_.recountGoneSet(survivor.id);
  }
  // Only noted here; regroupSeriesStep publishes the notes after its COMMIT and drops them on a
  // rollback, so nobody hears of a merge that was undone.
  pendingMergeNotes_.emplace_back(loser.id, survivor.id);
  // The cached states of both sets no longer match their rows.
  state_.setStates.erase(loser.id);
  state_.setStates.erase(survivor.id);
  return survivor.id;
}

// Works off the pairs newFile queued. A queued id may have been merged away by an earlier pair, so
// both ids are first traced to the sets that hold their files now.
void LibraryIngest::applyPendingMerges(IngestCounts& counts) {
  IngestState& st = state_;
  if (st.pendingMerges.empty()) return;
  std::unordered_map<std::int64_t, std::int64_t> into;
  // After 4 went into 7 and 7 into 9, follow(4) gives 9. The chain always ends, because only ids
  // that are still standing are merged and a loser never comes back.
  auto follow = [&](std::int64_t id) {
    for (auto it = into.find(id); it != into.end(); it = into.find(id)) id = it->second;
    return id;
  };
  std::int64_t count = 0;
  const std::vector<PendingMerge> queued = std::move(st.pendingMerges);
  st.pendingMerges.clear();
  for (const PendingMerge& m : queued) {
    const std::int64_t a = follow(m.a);
    const std::int64_t b = follow(m.b);
    // The same pair can be queued twice, or be joined already through a third set.
    if (a == b) continue;
    const auto setA = regroupSet(a);
    const auto setB = regroupSet(b);
    if (!setA || !setB || setA->archive > 0 || setB->archive > 0) continue;
    // Set a is the one the new file was placed in; its name is the fallback even when b survives.
    const std::int64_t survivor = mergeSets(*setA, *setB, m.name ? m.name : std::optional<std::string>(setA->name));
    into[survivor == a ? b : a] = survivor;
    ++count;
  }
  if (count > 0) {
    // Each merge takes one set away, so newSets becomes a net figure.
    counts.newSets -= count;
    // The cached states name sets that are gone; the batch's new files still need their
    // search rows.
    auto search = std::move(st.pendingSearch);
    st.forget();
    // Search entries go by file id, which a merge leaves unchanged, so they still hold.
    st.pendingSearch = std::move(search);
  }
}

// Does one batch in one transaction. The mark is the highest id already walked, and a skip is an
// inclusive id range to leave out. Callers repeat the step until done is true; a step that passed
// over a failing set returns with done false.
RegroupStep LibraryIngest::regroupSeriesStep(std::int64_t limit, bool skipOnFailure) {
  std::int64_t mark = db_.regroupMark();
  auto skips = db_.regroupSkips();
  bool dropped = false;
  // Skips are taken in ascending order. With mark 10 and skips 5-8, 11-20 and 30-40, the first is
  // discarded, the second moves the mark to 20, and the third stays ahead and gives the bound 30.
  // The max keeps an old range from moving the mark back.
  while (!skips.empty() && skips.front().first <= mark + 1) {
    mark = std::max(mark, skips.front().second);
    skips.erase(skips.begin());
    dropped = true;
  }
  if (dropped) {
    db_.setRegroupMark(mark);
    db_.setRegroupSkips(skips);
  }
  const std::int64_t bound = skips.empty() ? kInt64Max : skips.front().first;
  std::vector<std::int64_t> ids;
  bool touched = false;
  RegroupStep step;
  try {
    // Takes the write lock at once, so a busy database fails here, while ids is still empty, and
    // the error is rethrown.
    db_.prepared("BEGIN IMMEDIATE").run();
    regroupBatch(mark, bound, limit, ids, touched, step);
    db_.prepared("COMMIT").run();
  } catch (const DBError& e) {
    db_.rollbackQuietly();
    dropMergeNotes();
    state_.forget();
    if (!skipOnFailure || ids.empty() || isDatabaseTrouble(e)) throw;
    // Moves past the first id of the batch, whichever id failed. With a limit of 1 that is exactly
    // the failing set.
    db_.setRegroupMark(ids.front());
    return RegroupStep{false, 0, 1};
  } catch (...) {
    db_.rollbackQuietly();
    dropMergeNotes();
    state_.forget();
    throw;
  }
  publishMergeNotes();
  if (touched) {
    state_.forget();
    if (step.merged > 0) db_.merges()->advance();
  }
  return step;
}

// Finds the best set to merge with, and the name for the result. The primary key goes before the
// series keys, and the first lookup with a hit ends the search. An empty name leaves the
// survivor's name alone.
std::optional<std::pair<LibraryIngest::RegroupSet, std::optional<std::string>>> LibraryIngest::regroupPartner(
    const RegroupSet& set, const SetKey::Keys& keys) {
  auto better = [](const RegroupSet& x, const RegroupSet& y) {
    return x.dateMax != y.dateMax ? x.dateMax > y.dateMax : x.id > y.id;
  };
  // By the primary key, within three days of the set.
  {
    std::optional<RegroupSet> best;
    for (const std::int64_t id :
         db_.lookUpSet(set.groupID, keys.primary, set.dateMin - kThreeDays, set.dateMax + kThreeDays)) {
      if (id == set.id) continue;
      const auto other = regroupSet(id);
      if (!other || other->groupID != set.groupID) continue;
      // Both ranges may lie up to three days apart. For a set of days 10 to 12, one that ended on
      // day 7 still counts, one that ended on day 6 doesn't.
      if (other->dateMax + kThreeDays < set.dateMin || set.dateMax < other->dateMin - kThreeDays) continue;
      if (!best || better(*other, *best)) best = other;
    }
    if (best) return std::pair(*best, std::optional<std::string>(keys.displayName));
  }
  if (set.archive > 0 || keys.lookups.empty()) return std::nullopt;
  // The first lookup's rule must fit the set: members lookups are followed only for a set of
  // archive kind, the other rules only for a set of another kind.
  if ((keys.lookups.front().rule == SetKey::Rule::members) != (set.kind == FileKinds::rawValue(FileKind::archive))) return std::nullopt;
  // By the series keys, slot by slot within six hours of the set.
  const Slots slots = regroupSlots(set.dateMin, set.dateMax);
  for (const SetKey::Lookup& lookup : keys.lookups) {
    std::optional<RegroupSet> best;
    for (std::int64_t j = slots.first; j <= slots.last; ++j) {
      for (const std::int64_t id :
           db_.lookUpSet(set.groupID, withBucket(lookup.key, j), set.dateMin - kSixHours, set.dateMax + kSixHours)) {
        if (id == set.id) continue;
        const auto other = regroupSet(id);
        if (!other || other->groupID != set.groupID) continue;
        if (other->dateMax < set.dateMin - kSixHours || other->dateMin > set.dateMax + kSixHours) continue;
        if (other->archive > 0) continue;
        // Draws the same line as suits() does for new files: companions join only an archive set,
        // members only a set that isn't one, and series takes either.
        if (lookup.rule == SetKey::Rule::companionsOnly && other->kind != FileKinds::rawValue(FileKind::archive)) continue;
        if (lookup.rule == SetKey::Rule::members && other->kind == FileKinds::rawValue(FileKind::archive)) continue;
        if (!best || better(*other, *best)) best = other;
      }
    }
    if (!best) continue;
    std::optional<std::string> name;
    switch (lookup.rule) {
      case SetKey::Rule::series:
        if (lookup.name && !lookup.name->name.empty()) name = lookup.name->name;
        break;
      case SetKey::Rule::companionsOnly: name = set.name; break;
      case SetKey::Rule::members: {
        std::optional<std::string> title;
        if (lookup.name) title = SetKey::seriesTitle(best->name, *lookup.name);
        name = title.value_or(best->name);
        break;
      }
    }
    return std::pair(*best, name);
  }
  return std::nullopt;
}

// Runs inside the transaction of regroupSeriesStep. It fills ids before it changes a set, so that
// the caller can still tell after an exception where the batch began.
void LibraryIngest::regroupBatch(std::int64_t mark, std::int64_t bound, std::int64_t limit,
                                 std::vector<std::int64_t>& ids, bool& touched, RegroupStep& step) {
  {
    Statement& s = db_.prepared("SELECT id FROM sets WHERE id > ? AND id < ? ORDER BY id LIMIT ?");
    ResetOnExit guard(s);
    // A limit of 0 would return no ids and look like the end of the walk, and SQLite reads a
    // negative one as no limit.
    s.bind({mark, bound, std::max<std::int64_t>(limit, 1)});
    while (s.step()) ids.push_back(s.columnInt(0));
  }
  Statement& insertKey = db_.prepared("INSERT OR IGNORE INTO set_keys_t(group_id,tb,key_hash,set_id) VALUES(?,?,?,?)");
  for (const std::int64_t id : ids) {
    auto set = regroupSet(id);
    // An earlier set of this batch may have absorbed this one.
    if (!set) continue;
    std::string tmpl, poster;
    {
      // One file speaks for the set. The IN test sorts 0 before 1, so files of kinds 2, 3 and 6
      // are chosen only when there are no others; within each half the lowest id wins.
      Statement& s = db_.prepared(
          "SELECT f.subject_tmpl, p.name FROM files f JOIN posters p ON p.id = f.poster_id WHERE f.set_id=? ORDER BY "
          "f.kind IN (2,3,6), f.id LIMIT 1");
      ResetOnExit guard(s);
      s.bindInt(1, id);
      if (!s.step()) continue;
      tmpl = s.columnRawText(0);
      poster = s.columnRawText(1);
    }
    const SetKey::Keys keys = SetKey::keys(tmpl, poster, false);
    // The set is called an archive but holds no archive file, so it takes the kind of its first
    // file outside the three kinds. The copy in memory changes too, as regroupPartner tests it
    // next.
    if (set->kind == FileKinds::rawValue(FileKind::archive) && set->archive == 0 && set->filesSeen >= 2) {
      Statement& s = db_.prepared("SELECT kind FROM files WHERE set_id=? AND kind NOT IN (?,?,?) ORDER BY id LIMIT 1");
      std::optional<std::int64_t> kind;
      {
        ResetOnExit guard(s);
        s.bind({id, std::int64_t{2}, std::int64_t{3}, std::int64_t{6}});
        if (s.step()) kind = s.columnInt(0);
      }
      if (kind) {
        query::runWith(db_.prepared("UPDATE sets SET kind=? WHERE id=?"), {*kind, id});
        set->kind = *kind;
        touched = true;
      }
    }
    int merges = 0;
    for (; merges < kMaxMergesPerSet; ++merges) {
      const auto partner = regroupPartner(*set, keys);
      if (!partner) break;
      const std::int64_t survivor = mergeSets(*set, partner->first, partner->second);
      ++step.merged;
      // Reloaded after every merge, because the wider date range can bring further partners within
      // reach and the survivor may be the other set.
      set = regroupSet(survivor);
      if (!set) break;
    }
    if (merges > 0) touched = true;
    // The keys below are written for this id, so there is nothing left to do if another set
    // survived.
    if (!set || set->id != id) continue;
    for (const std::string* key : {&keys.primary, keys.alias ? &*keys.alias : nullptr}) {
      if (key == nullptr) continue;
      const auto found = db_.lookUpSet(set->groupID, *key, set->dateMin, set->dateMax);
      if (std::find(found.begin(), found.end(), id) != found.end()) continue;
      const std::int64_t hash = keyHash(*key);
      const auto total = keyTextTotal(*key);
      const std::int64_t a = threeDayBucket(set->dateMin);
      const std::int64_t b = threeDayBucket(set->dateMax);
      // Covers one bucket on either side of the range, but ends at a + 63. Buckets 100 to 102 give
      // 99 to 103, while 100 to 900 gives 99 to 163. If the dates are reversed by more than two
      // buckets, just a - 1 remains.
      const std::int64_t end = std::min(a + 63, b + 1);
      std::vector<std::int64_t> buckets;
      if (end < a - 1) {
        buckets = {a - 1};
      } else {
        for (std::int64_t t = a - 1; t <= end; ++t) buckets.push_back(t);
      }
      for (const std::int64_t tb : buckets) query::runWith(insertKey, {set->groupID, total.value_or(tb), hash, id});
      touched = true;
    }
    const Slots slots = regroupSlots(set->dateMin, set->dateMax);
    for (const std::string& r : keys.registers) {
      // newFile looks only in the slot of its own date, so the neighbouring slots have to be
      // entered here. The slot goes into both the hashed text and the tb column.
      for (std::int64_t t = slots.first - 1; t <= slots.last + 1; ++t) {
        query::runWith(insertKey, {set->groupID, t, keyHash(withBucket(r, t)), id});
      }
    }
    if (!keys.registers.empty()) touched = true;
    // Only a lone file's set that took part in no merge is renamed; a merged set keeps the name
    // its merge chose.
    if (merges == 0 && set->filesSeen == 1 && !keys.archiveFamily && set->name != keys.displayName) {
      query::runWith(db_.prepared("UPDATE sets SET name=? WHERE id=?"), {keys.displayName, id});
      touched = true;
    }
  }
  if (!ids.empty()) {
    db_.setRegroupMark(ids.back());
  } else if (bound != kInt64Max) {
    // No ids are left before the next skip. With bound 30 the mark becomes 29, and the next step
    // then absorbs the range that starts at 30. Done is reported only when no skip lies ahead
    // either.
    db_.setRegroupMark(bound - 1);
  }
  step.done = ids.empty() && bound == kInt64Max;
}

}  // namespace plimsa
