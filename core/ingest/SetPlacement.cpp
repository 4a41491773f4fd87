// Placing a new file: which set it joins (by its primary key, its alias, or the lookups of
// its series and companions), the set made when none fits, the keys registered for the
// set, a new name for it, the file row and its search rows.
#include "core/ingest/LibraryIngest.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_set>

#include "core/db/Database.h"
#include "core/db/DBError.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchRows.h"
#include "core/headers/FileKey.h"
#include "core/headers/FileKind.h"
#include "core/headers/IngestSupport.h"
#include "core/headers/OverviewParser.h"
#include "core/headers/SetKey.h"
#include "core/headers/SubjectParser.h"
#include "core/ingest/IngestState.h"

namespace plimsa {
namespace {

using query::ResetOnExit;
using namespace ingest;


// Latest dateMax first, then the higher id: the order regroupPartner uses too, so both prefer the
// same set among equal candidates.
void newestFirst(std::vector<SetState*>& sets) {
  std::stable_sort(sets.begin(), sets.end(), [](const SetState* a, const SetState* b) {
    return a->dateMax != b->dateMax ? a->dateMax > b->dateMax : a->id > b->id;
  });
}

// Whether a set of this kind may be joined through a lookup of this rule. The last return covers a
// value outside the enum.
bool suits(SetKey::Rule rule, std::int64_t kind) {
  switch (rule) {
    case SetKey::Rule::companionsOnly: return kind == FileKinds::rawValue(FileKind::archive);
    case SetKey::Rule::members: return kind != FileKinds::rawValue(FileKind::archive);
    case SetKey::Rule::series: return true;
  }
  return true;
}

}  // namespace

// Gives the cached state, loading it on first use, or nullptr if the row is gone. The pointer
// leads into the cache, so changes made through it are seen by later callers. newFile holds
// several such pointers while it loads more sets, which requires a container that doesn't move its
// elements as it grows.
SetState* LibraryIngest::setState(std::int64_t id) {
  IngestState& st = state_;
  if (const auto it = st.setStates.find(id); it != st.setStates.end()) return &it->second;
  static const std::string sql = std::string("SELECT ") + StoredSet::columns + " FROM sets WHERE id=?";
  Statement& s = db_.prepared(sql);
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return nullptr;
  SetState state;
  static_cast<StoredSet&>(state) = StoredSet::read(s);
  return &st.setStates.emplace(id, std::move(state)).first->second;
}

// Reads one bucket of a key through the cache. Empty results are cached as well, so a key that
// nobody has yet costs one query. The slot is made of hash and bucket without the group, so the
// cached lists must all belong to one group at a time.
const std::vector<std::int64_t>& LibraryIngest::setIDsInBucket(std::int64_t group, std::int64_t hash,
                                                               std::int64_t bucket) {
  IngestState& st = state_;
  const KeySlot slot{hash, bucket};
  if (const auto it = st.setKeyCache.find(slot); it != st.setKeyCache.end()) return it->second;
  std::vector<std::int64_t> ids;
  Statement& s = db_.prepared("SELECT set_id FROM set_keys_t WHERE group_id=? AND tb=? AND key_hash=?");
  ResetOnExit guard(s);
  s.bindInt(1, group);
  s.bindInt(2, bucket);
  s.bindInt(3, hash);
  while (s.step()) ids.push_back(s.columnInt(0));
  return st.setKeyCache.emplace(slot, std::move(ids)).first->second;
}

// Collects candidates only: it doesn't check their dates, and an id may lead to no set, so callers
// filter the result. The list is free of duplicates and keeps the order in which the buckets were
// read.
std::vector<std::int64_t> LibraryIngest::setIDsForKey(std::int64_t group, const std::string& keyText,
                                                      std::int64_t date) {
  const std::int64_t hash = keyHash(keyText);
  std::vector<std::int64_t> ids;
  auto append = [&](const std::vector<std::int64_t>& more) { ids.insert(ids.end(), more.begin(), more.end()); };
  if (const auto number = keyTextTotal(keyText)) {
    append(setIDsInBucket(group, hash, *number));
  } else {
    // A set within three days can be registered across a bucket border, so a date in bucket 100
    // reads 100, 99 and 101. A key with its own number needs just that one bucket.
    const std::int64_t b = threeDayBucket(date);
    append(setIDsInBucket(group, hash, b));
    append(setIDsInBucket(group, hash, b - 1));
    append(setIDsInBucket(group, hash, b + 1));
  }
  if (db_.usesLegacySetKeys()) {
    IngestState& st = state_;
    // Cached by key text, since the older table is matched on the full text and has no buckets.
    // registerSetKey writes only to the newer table, so these lists don't go out of date through
    // it.
    auto it = st.legacyKeyCache.find(keyText);
    if (it == st.legacyKeyCache.end()) {
      std::vector<std::int64_t> legacy;
      Statement& s = db_.prepared("SELECT set_id FROM set_keys WHERE group_id=? AND key_hash=? AND key_text=?");
      ResetOnExit guard(s);
      s.bind({group, hash, keyText});
      while (s.step()) legacy.push_back(s.columnInt(0));
      it = st.legacyKeyCache.emplace(keyText, std::move(legacy)).first;
    }
    append(it->second);
  }
  // One set may be registered in neighbouring buckets or in both tables; its first place in the
  // list is kept.
  if (ids.size() > 1) {
    std::unordered_set<std::int64_t> seen;
    std::erase_if(ids, [&](std::int64_t id) { return !seen.insert(id).second; });
  }
  return ids;
}

// Enters the set in a single bucket, that of the date or the key's own number; setIDsForKey makes
// up for it by reading the neighbours.
void LibraryIngest::registerSetKey(std::int64_t group, const std::string& keyText, std::int64_t set,
                                   std::int64_t date) {
  const std::int64_t hash = keyHash(keyText);
  const std::int64_t bucket = keyTextTotal(keyText).value_or(threeDayBucket(date));
  // Besides sparing a repeated insert, this call loads the bucket into the cache. Without it, the
  // push_back at the end could start a list holding this set alone and hide the others already in
  // the table.
  const auto& listed = setIDsInBucket(group, hash, bucket);
  if (std::find(listed.begin(), listed.end(), set) != listed.end()) return;
  query::runWith(db_.prepared("INSERT OR IGNORE INTO set_keys_t(group_id,tb,key_hash,set_id) VALUES(?,?,?,?)"),
                 {group, bucket, hash, set});
  state_.setKeyCache[KeySlot{hash, bucket}].push_back(set);
}

// Places the file, writes its row and returns the new file id. Set counters change only in the
// cached state and are marked in dirtySets, while a set's name and keys are written at once.
// Merges it finds necessary are queued for applyPendingMerges.
std::int64_t LibraryIngest::newFile(std::int64_t group, const OverviewLine& line, std::string_view subject,
                                    const std::vector<SubjectParser::Counter>& counters,
                                    std::optional<std::size_t> partIndex, const std::string& tmpl, std::int64_t total,
                                    std::int64_t poster, std::uint64_t fileKey, std::int64_t date,
                                    IngestCounts& counts) {
  IngestState& st = state_;
  const std::string fileName = SubjectParser::fileName(subject, counters);
  const FileKind kind = FileKinds::of(fileName);
  const std::int64_t rawKind = FileKinds::rawValue(kind);
  const auto fileCounter = SubjectParser::fileCounter(counters, partIndex);
  const std::int64_t fileNo = fileCounter ? fileCounter->no : 0;
  const std::int64_t fileTotal = fileCounter ? fileCounter->total : 0;
  const std::string cleaned = SubjectParser::cleanedSubject(subject, counters, false);
  const SetKey::Keys keys = SetKey::make(fileName, line.from, cleaned, fileTotal);

  // Turns ids into states and leaves out those whose set no longer exists.
  auto existing = [&](const std::vector<std::int64_t>& ids) {
    std::vector<SetState*> sets;
    for (const std::int64_t id : ids) {
      if (SetState* s = setState(id)) sets.push_back(s);
    }
    return sets;
  };
  auto within = [&](const SetState* s, std::int64_t margin) {
    return date >= s->dateMin - margin && date <= s->dateMax + margin;
  };

  std::optional<std::int64_t> chosen;
  // Points into keys.lookups and is set only by the third step, so null means the primary key, the
  // alias or a new set decided. The renaming below depends on that.
  const SetKey::Lookup* foundBy = nullptr;
  // 1. The primary key.
  {
    auto sets = existing(setIDsForKey(group, keys.primary, date));
    std::erase_if(sets, [&](const SetState* s) { return !within(s, kThreeDays); });
    newestFirst(sets);
    if (!sets.empty()) chosen = sets.front()->id;
  }
  // 2. The alias: a set that is not full and lacks this file's number.
  if (!chosen && keys.alias) {
    auto sets = existing(setIDsForKey(group, *keys.alias, date));
    std::erase_if(sets, [&](const SetState* s) {
      if (!within(s, kThreeDays)) return true;
      // A set that has 12 of 12 files takes no more through the alias. A total of 0 means none was
      // announced, and such a set never counts as full.
      if (s->fileTotal >= 1 && s->filesSeen >= s->fileTotal) return true;
      // File number 0 means the subject gave none, so there is nothing to compare. Files placed
      // earlier are seen by the query, because their rows are inserted right away.
      return fileNo >= 1 &&
             db_.intValue("SELECT count(*) FROM files WHERE set_id=? AND file_no=?", {s->id, fileNo}) > 0;
    });
    newestFirst(sets);
    if (!sets.empty()) chosen = sets.front()->id;
  }
  // 3. The lookups of series, companions and members near this time.
  if (!chosen) {
    const std::int64_t s6 = sixHourBucket(date);
    std::optional<bool> companions;
    for (const SetKey::Lookup& lookup : keys.lookups) {
      if (lookup.rule == SetKey::Rule::companionsOnly) {
        // Asked once at most, and only if a companionsOnly lookup comes up; when nothing is
        // registered under the mark, all lookups of that rule are passed over.
        if (!companions) companions = !setIDsForKey(group, withBucket(keys.companionMark, s6), date).empty();
        if (!*companions) continue;
      }
      // Searches the file's own slot only. That is enough, because sets register their names in
      // the slots on both sides too.
      auto sets = existing(setIDsForKey(group, withBucket(lookup.key, s6), date));
      std::erase_if(sets, [&](const SetState* s) {
        return !within(s, kSixHours) || s->archive != 0 || !suits(lookup.rule, s->kind);
      });
      newestFirst(sets);
      if (sets.empty()) continue;
      if (!chosen) {
        chosen = sets.front()->id;
        foundBy = &lookup;
      } else if (sets.front()->id != *chosen) {
        // Two lookups lead to different sets, so they belong together. The chosen set goes first,
        // which makes its name the fallback of the merge.
        st.pendingMerges.push_back({*chosen, sets.front()->id, std::nullopt});
      }
      // Unless the lookups begin with a series rule, the first hit settles the matter. Series
      // lookups go on, to find every set that should be joined.
      if (keys.lookups.front().rule != SetKey::Rule::series) break;
      if (lookup.rule == SetKey::Rule::series) {
        std::optional<std::string> name;
        if (lookup.name && !lookup.name->name.empty()) name = lookup.name->name;
        // The set queued just above is queued again here. That does no harm: once the first entry
        // is merged, both ids lead to the same set and the second is skipped.
        for (const SetState* s : sets) {
          if (s->id != *chosen) st.pendingMerges.push_back({*chosen, s->id, name});
        }
      }
    }
  }
  // 4. A new set.
  if (!chosen) {
    // A file of an archive family opens an archive set even if it is no archive itself. Such a set
    // has kind archive with an archive count of 0, which the lookups and the renaming below test
    // for.
    const std::int64_t setKind = keys.archiveFamily ? FileKinds::rawValue(FileKind::archive) : rawKind;
    Statement& s = db_.prepared(
        "INSERT INTO sets(group_id, key_hash, key_text, name, poster_id, kind, file_total, date_min, date_max)\n"
        "VALUES(?,?,?,?,?,?,?,?,?)");
    {
      ResetOnExit guard(s);
      s.bind({group, keyHash(keys.primary), keys.primary, keys.displayName, poster, setKind, fileTotal, date, date});
      s.run();
    }
    // Has to be read before any further insert, as registering the keys below may change it.
    const std::int64_t id = sqlite3_last_insert_rowid(db_.connection());
    // Goes straight into the cache, sparing a read of the row just written. The file counts are
    // left alone here because the end of the method adds this file as it does for any other set.
    SetState state;
    state.id = id;
    state.name = keys.displayName;
    state.kind = setKind;
    state.fileTotal = fileTotal;
    state.dateMin = date;
    state.dateMax = date;
    st.setStates.emplace(id, std::move(state));
    ++counts.newSets;
    chosen = id;
  }
  SetState* set = setState(*chosen);
  // The id may have come from a key or the cache; without a state there is nothing to attach the
  // file to.
  if (set == nullptr) throw DBError(-1, "set vanished", -1);
  const std::int64_t setID = set->id;

  // Keys of the set, so that the next files of the set find it.
  registerSetKey(group, keys.primary, setID, date);
  if (keys.alias) registerSetKey(group, *keys.alias, setID, date);
  if (!keys.registers.empty()) {
    const std::int64_t s6 = sixHourBucket(date);
    const std::uint64_t h = FileKey::fnv1a(keys.registers);
    set = setState(setID);
    // Skips the work when the last file entered the same names in the same slot. With four names
    // that saves twelve registrations for each further file.
    if (set->namesEntered != h || set->namesBucket != s6) {
      for (const std::string& r : keys.registers) {
        for (const std::int64_t b : {s6 - 1, s6, s6 + 1}) registerSetKey(group, withBucket(r, b), setID, date);
      }
      set = setState(setID);
      set->namesEntered = h;
      set->namesBucket = s6;
    }
  }
  set = setState(setID);

  // A better name for the set.
  std::optional<std::string> seriesName;
  if (foundBy != nullptr && foundBy->name) seriesName = SetKey::seriesTitle(set->name, *foundBy->name);
  std::optional<std::string> rename;
  const bool bySeries = foundBy != nullptr && foundBy->rule == SetKey::Rule::series;
  // An archive set that holds files but no archive yet takes the display name of a file from
  // outside the archive family, unless a series lookup led here. This goes before the series
  // title.
  if (!keys.archiveFamily && !bySeries && set->filesSeen >= 1 && set->name != keys.displayName && set->archive == 0 &&
      set->kind == FileKinds::rawValue(FileKind::archive)) {
    rename = keys.displayName;
  } else if (seriesName) {
    rename = seriesName;
  }
  if (rename && *rename != set->name) {
    query::runWith(db_.prepared("UPDATE sets SET name=? WHERE id=?"), {*rename, setID});
    set->name = *rename;
  }

  // The file and its search rows.
  {
    Statement& s = db_.prepared(
        "INSERT INTO files(group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, file_no, total_parts,\n"
        "  date_min, date_max, first_artnum, last_artnum) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    ResetOnExit guard(s);
    // The date and the article number each fill both ends of their range, as only one line of the
    // file has been seen.
    s.bind({group, setID, FileKey::asStored(fileKey), tmpl, fileName, rawKind, poster, fileNo, total, date, date,
            line.artnum, line.artnum});
    s.run();
  }
  const std::int64_t file = sqlite3_last_insert_rowid(db_.connection());
  st.pendingSearch.emplace_back(file, SearchValues{fileName, cleaned, line.from, group});

  // A new file has no segments yet: its part map is complete from the start.
  st.fileStates.insert_or_assign(file, FileState{file, setID, tmpl, poster, total, 0, 0, 0, 0, date, date, line.artnum,
                                                 line.artnum, {}, true});

  // A list, because several files can share one key.
  st.keyIndex[fileKey].push_back(file);

  // Counted only now, after the alias and renaming tests above, which need the set as it was
  // before this file.
  ++set->filesSeen;
  set->partsTotal += total;
  if (kind == FileKind::archive) {
    ++set->archive;
  } else if (kind == FileKind::par2) {
    ++set->par2;
  }
  // Must follow the archive count, which setKind takes with this file included. A stored kind that
  // can't be read is treated as other.
  set->kind = FileKinds::rawValue(
      SetKey::setKind(FileKinds::fromRaw(set->kind).value_or(FileKind::other), set->archive, kind));
  // Files may announce different totals, or 0 for none; the highest is kept, so a file without a
  // counter doesn't erase a known total.
  set->fileTotal = std::max(set->fileTotal, fileTotal);
  set->dateMin = std::min(set->dateMin, date);
  set->dateMax = std::max(set->dateMax, date);
  st.dirtySets.insert(setID);
  ++counts.newFiles;
  return file;
}

}  // namespace plimsa
