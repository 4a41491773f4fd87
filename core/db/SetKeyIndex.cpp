// The set-key index: key texts to set ids within a group, partitioned by three-day time
// buckets unless the key carries a number (a file total) of its own. Also the conversion
// of the legacy, unpartitioned table that earlier versions wrote.
#include <algorithm>
#include <unordered_set>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/headers/IngestSupport.h"

namespace plimsa {
namespace {

using query::ResetOnExit;
using namespace ingest;

// The buckets a lookup probes: one beyond each end of the range, at most 65.
std::vector<std::int64_t> setKeyBuckets(std::int64_t from, std::int64_t to) {
  const std::int64_t a = threeDayBucket(from);
  const std::int64_t b = threeDayBucket(to);
  // The extra bucket at each end finds sets indexed just outside the range: buckets 10 to 12 probe
  // 9 to 13. A long range is cut at a + 63, so 10 to 200 probes 9 to 73, which is 65 buckets.
  const std::int64_t end = std::min(a + 63, b + 1);
  std::vector<std::int64_t> buckets;
  // A range that runs backwards still yields one bucket: with a = 10 and b = 5, end is 6 and only
  // 9 is probed.
  if (end < a - 1) return {a - 1};
  for (std::int64_t t = a - 1; t <= end; ++t) buckets.push_back(t);
  return buckets;
}

// Keeps the first occurrence of each id and the order of the rest. Repeats are normal, because
// indexSetKey stores a set once for each bucket it spans and a lookup probes several of them.
void dropRepeats(std::vector<std::int64_t>& ids) {
  if (ids.size() < 2) return;
  std::unordered_set<std::int64_t> seen;
  std::erase_if(ids, [&](std::int64_t id) { return !seen.insert(id).second; });
}

// OR IGNORE lets a key be indexed again without failing on a uniqueness conflict, which the
// backfill and the pending queue rely on when they meet a key already stored.
constexpr const char* kInsertKey = "INSERT OR IGNORE INTO set_keys_t(group_id,tb,key_hash,set_id) VALUES(?,?,?,?)";

}  // namespace

// Collects the ids of sets that may own the key. The partitioned table is matched by hash alone,
// so an id from it can belong to another text with the same hash; the legacy query compares the
// text as well.
std::vector<std::int64_t> Database::lookUpSet(std::int64_t group, const std::string& keyText, std::int64_t from,
                                              std::int64_t to) {
  const std::int64_t hash = keyHash(keyText);
  std::vector<std::int64_t> ids;
  Statement& s = prepared("SELECT set_id FROM set_keys_t WHERE group_id=? AND tb=? AND key_hash=?");
  auto probe = [&](std::int64_t tb) {
    // One prepared statement serves all the probes, and SQLite refuses new bindings on a statement
    // that has been stepped and not reset.
    s.reset();
    ResetOnExit guard(s);
    s.bind({group, tb, hash});
    while (s.step()) ids.push_back(s.columnInt(0));
  };
  // A key text with a total is filed under that total in tb in place of a time bucket, so one
  // probe is enough and from and to play no part.
  if (const auto total = keyTextTotal(keyText)) {
    probe(*total);
  } else {
    for (const std::int64_t tb : setKeyBuckets(from, to)) probe(tb);
  }
  // Until the backfill ends, some keys may exist only in the legacy table, so both tables are
  // asked.
  if (usesLegacySetKeys()) {
    Statement& legacy = prepared("SELECT set_id FROM set_keys WHERE group_id=? AND key_hash=? AND key_text=?");
    ResetOnExit guard(legacy);
    legacy.bind({group, hash, keyText});
    while (legacy.step()) ids.push_back(legacy.columnInt(0));
  }
  dropRepeats(ids);
  return ids;
}

// Deletes the key of one set from the same places lookUpSet would probe for this range; rows in
// buckets outside it stay.
void Database::dropSetKey(std::int64_t group, const std::string& keyText, std::int64_t set, std::int64_t from,
                          std::int64_t to) {
  const std::int64_t hash = keyHash(keyText);
  Statement& s = prepared("DELETE FROM set_keys_t WHERE group_id=? AND tb=? AND key_hash=? AND set_id=?");
  auto drop = [&](std::int64_t tb) { query::runWith(s, {group, tb, hash, set}); };
  if (const auto total = keyTextTotal(keyText)) {
    drop(*total);
  } else {
    for (const std::int64_t tb : setKeyBuckets(from, to)) drop(tb);
  }
  // Removing the legacy row too keeps a later backfill step from indexing the dropped key again.
  query::runWith(prepared("DELETE FROM set_keys WHERE group_id=? AND key_hash=? AND set_id=? AND key_text=?"),
                 {group, hash, set, keyText});
}

// The caller supplies the hash, which must be keyHash of keyText, or lookUpSet will not find the
// row.
void Database::indexSetKey(std::int64_t group, std::int64_t hash, std::int64_t set, const std::string& keyText) {
  Statement& insert = prepared(kInsertKey);
  if (const auto total = keyTextTotal(keyText)) {
    query::runWith(insert, {group, *total, hash, set});
    return;
  }
  std::int64_t lo = 0, hi = 0;
  {
    Statement& s = prepared("SELECT date_min, date_max FROM sets WHERE id=?");
    ResetOnExit guard(s);
    s.bindInt(1, set);
    // Without a row in sets there are no dates to choose buckets from, so nothing is indexed.
    if (!s.step()) return;
    lo = threeDayBucket(s.columnInt(0));
    hi = threeDayBucket(s.columnInt(1));
  }
  // Writes at most 64 buckets and at least one: 10 to 12 gives three rows, 10 to 500 stops at 73,
  // and a hi below lo gives lo alone.
  const std::int64_t end = std::max(lo, std::min(lo + 63, hi));
  for (std::int64_t tb = lo; tb <= end; ++tb) query::runWith(insert, {group, tb, hash, set});
}

// Indexes up to 50000 queued keys per call, oldest rowid first, so a longer queue needs further
// calls.
void Database::drainPendingSetKeys() {
  if (intValue("SELECT EXISTS(SELECT 1 FROM set_keys_pending)") == 0) return;
  struct Pending {
    std::int64_t rowid, group, hash, set;
    std::string key;
  };
  // The rows are copied out first, so the loop below does not delete from the table while a SELECT
  // is still reading it.
  std::vector<Pending> rows;
  {
    Statement& s =
        prepared("SELECT rowid, group_id, key_hash, set_id, key_text FROM set_keys_pending ORDER BY rowid LIMIT 50000");
    ResetOnExit guard(s);
    while (s.step()) rows.push_back({s.columnInt(0), s.columnInt(1), s.columnInt(2), s.columnInt(3), s.columnRawText(4)});
  }
  Statement& drop = prepared("DELETE FROM set_keys_pending WHERE rowid=?");
  for (const Pending& row : rows) {
    // Indexing comes before the delete, so a failure between them does not lose the key.
    indexSetKey(row.group, row.hash, row.set, row.key);
    query::runWith(drop, {row.rowid});
  }
  if (!rows.empty() && writerMemory_) writerMemory_->setKeysChanged();
}

// Reads the flag from meta once and then answers from legacySetKeys_; a value other than "1" means
// the legacy table is no longer asked.
bool Database::usesLegacySetKeys() {
  if (!legacySetKeys_) {
    legacySetKeys_ = query::firstText(prepared("SELECT value FROM meta WHERE key='legacy_set_keys'")) == "1";
  }
  return *legacySetKeys_;
}

// Copies one batch of legacy keys into the partitioned table and returns true once none are left.
// The batch must be at least 1: with 0 a step reads nothing and still reports unfinished work.
bool Database::backfillSetKeysStep(std::int64_t batch) {
  const bool finished = transaction([&] {
    struct Position {
      std::int64_t group = 0, hash = 0, set = 0;
      std::string key;
    };
    std::optional<Position> position;
    if (const auto cursor = query::firstText(prepared("SELECT cursor FROM upkeep WHERE task='backfill_set_keys_t'"));
        cursor && !cursor->empty()) {
      std::vector<std::string> pieces;
      std::size_t start = 0;
      // Splits at the first three bars only, because the key itself may contain bars:
      // "5|-77|12|a|b" gives group 5, hash -77, set 12 and key "a|b". A cursor with fewer bars is
      // ignored and the copy starts over.
      while (pieces.size() < 3) {
        const auto bar = cursor->find('|', start);
        if (bar == std::string::npos) break;
        pieces.push_back(cursor->substr(start, bar - start));
        start = bar + 1;
      }
      if (pieces.size() == 3) {
        pieces.push_back(cursor->substr(start));
        auto number = [](const std::string& text) { return query::parseDecimal(text).value_or(0); };
        position = Position{number(pieces[0]), number(pieces[1]), number(pieces[2]), pieces[3]};
      }
    }
    struct Row {
      std::int64_t group, hash, set;
      std::string key;
    };
    std::vector<Row> rows;
    {
      // The row comparison uses the same four columns as ORDER BY, so a step resumes just after
      // the last row copied, even among keys that share a hash.
      Statement& s = position ? prepared(
                                    "SELECT group_id, key_hash, set_id, key_text FROM set_keys WHERE (group_id, key_hash, "
                                    "set_id, key_text) > (?,?,?,?) ORDER BY group_id, key_hash, set_id, key_text LIMIT ?")
                              : prepared(
                                    "SELECT group_id, key_hash, set_id, key_text FROM set_keys ORDER BY group_id, "
                                    "key_hash, set_id, key_text LIMIT ?");
      ResetOnExit guard(s);
      if (position) {
        s.bind({position->group, position->hash, position->set, position->key, batch});
      } else {
        s.bind({batch});
      }
      while (s.step()) rows.push_back({s.columnInt(0), s.columnInt(1), s.columnInt(2), s.columnRawText(3)});
    }
    for (const Row& row : rows) indexSetKey(row.group, row.hash, row.set, row.key);
    if (!rows.empty()) {
      const Row& last = rows.back();
      const std::string cursor =
          decimal(last.group) + "|" + decimal(last.hash) + "|" + decimal(last.set) + "|" + last.key;
      // The cursor moves in the same transaction as the inserts, so the saved position and the
      // copied rows stay in step.
      query::runWith(prepared("UPDATE upkeep SET cursor=?, done=done+? WHERE task='backfill_set_keys_t'"),
                     {cursor, static_cast<std::int64_t>(rows.size())});
    }
    // A full batch may have more behind it. With 1000 rows and a batch of 500, two steps return
    // false and a third, which reads nothing, finishes.
    if (static_cast<std::int64_t>(rows.size()) >= batch) return false;
    execute("DELETE FROM upkeep WHERE task='backfill_set_keys_t'");
    execute("INSERT INTO meta(key,value) VALUES('legacy_set_keys','0') ON CONFLICT(key) DO UPDATE SET value='0'");
    return true;
  });
  // The cached flag changes only after transaction() has returned, so lookups keep asking the
  // legacy table until the stored flag is settled.
  if (finished) {
    legacySetKeys_ = false;
    if (writerMemory_) writerMemory_->setKeysChanged();
  }
  return finished;
}

}  // namespace plimsa
