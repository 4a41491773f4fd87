#include "core/lists/PositionIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <utility>

#include "core/db/DBError.h"
#include "core/db/Statement.h"
#include "core/lists/PositionIndexAhead.h"
#include "core/lists/ReadRows.h"

namespace plimsa {

std::string PositionIndex::walkSQL(const ReadStore::Keyed& keyed) {
  const std::string direction = keyed.ascending ? " ASC" : " DESC";
  return "SELECT " + keyed.keyExpr + ", s.id FROM sets s WHERE s.group_id = ? AND s.id <= ?" + keyed.filter +
         " ORDER BY " + keyed.keyExpr + direction + ", s.id" + direction;
}

PositionIndex::Key PositionIndex::keyAt(const Statement& s, bool isText, int column) {
  Key key;
  key.id = s.columnInt(column + 1);
  if (isText) {
    // Kept byte for byte (a null as empty text): the key is bound again to seek from it.
    key.value = s.isNull(column) ? std::string() : s.columnText(column);
  } else {
    key.value = s.columnInt(column);
  }
  return key;
}

PositionIndex::PositionIndex(Plan plan, std::int64_t every, std::vector<Key> keys, std::int64_t rows)
    : plan_(std::move(plan)), every_(std::max<std::int64_t>(every, 1)), keys_(std::move(keys)), rows_(rows) {}

std::optional<PositionIndex::Anchor> PositionIndex::before(std::int64_t position) const {
  if (position < 0 || position >= rows_) return std::nullopt;
  const auto i = static_cast<std::size_t>(position / every_);
  if (i >= keys_.size()) return std::nullopt;
  return Anchor{static_cast<std::int64_t>(i) * every_, keys_[i]};
}

std::optional<PositionIndex::Anchor> PositionIndex::atOrBefore(const ReadStore::Keyed& keyed, const Key& key) const {
  // The first sample after the key; the one before it holds the key's stretch.
  const auto after = std::upper_bound(keys_.begin(), keys_.end(), key, [&](const Key& a, const Key& b) {
    return ReadStore::keyOrder(keyed, a, b) < 0;
  });
  if (after == keys_.begin()) return std::nullopt;
  const auto i = static_cast<std::int64_t>(after - keys_.begin()) - 1;
  return Anchor{i * every_, keys_[static_cast<std::size_t>(i)]};
}

namespace {

// Kept indexes beyond this many are dropped, oldest first.
constexpr std::int64_t kKeptPositionIndexes = 32;

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The plan as text, the key a kept index is found by. Lengths before texts keep any two
// plans apart; the merge generation is left out, since it counts within one run only (a
// merge shows in the group's counts all the same).
std::string planText(const ReadStore::SampledPlan& plan) {
  std::string text;
  const auto addText = [&](char tag, const std::string& value) {
    text += tag;
    appendNumber(text, static_cast<std::int64_t>(value.size()));
    text += ':';
    text += value;
  };
  addText('k', plan.keyExpr);
  text += plan.isText ? "t" : "n";
  addText('f', plan.filter);
  text += plan.ascending ? "a" : "d";
  for (const auto& value : plan.base) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      text += 'i';
      appendNumber(text, *number);
    } else if (const auto* word = std::get_if<std::string>(&value)) {
      addText('t', *word);
    } else {
      text += 'x';  // plans bind only numbers and texts
    }
  }
  if (plan.stamp) {
    addText('l', plan.stamp->library);
    text += 'v';
    appendNumber(text, plan.stamp->changes);
  }
  text += 'c';
  appendNumber(text, plan.count);
  for (const auto n : plan.counts) {
    text += 's';
    appendNumber(text, n);
  }
  return text;
}

// The layout of the position file; a file of another layout is emptied and made anew.
constexpr std::int64_t kPositionFileLayout = 2;

}  // namespace

// ---- On the read store

std::optional<ReadStore::SetsStamp> ReadStore::readSetsStamp(sqlite3* db) {
  try {
    Statement s(db,
                "SELECT (SELECT value FROM meta WHERE key='library_id'), (SELECT n FROM set_changes), "
                "(SELECT count(*) FROM set_changes)");
    if (!s.step() || s.isNull(0) || s.isNull(1) || s.columnInt(2) != 1) return std::nullopt;
    return SetsStamp{s.columnText(0), s.columnInt(1)};
  } catch (const DBError&) {
    // A library without the count (not migrated this far): no index can be told stale.
    return std::nullopt;
  }
}

sqlite3* ReadStore::positionDB(bool create) {
  if (positions_) return positions_.get();
  if (!positionFile) return nullptr;
  std::error_code error;
  if (!create && !std::filesystem::exists(*positionFile, error)) return nullptr;
  try {
    auto handle = openConnection(*positionFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    sqlite3_busy_timeout(handle.get(), 200);
    std::int64_t layout = 0;
    {
      Statement s(handle.get(), "PRAGMA user_version");
      if (s.step()) layout = s.columnInt(0);
    }
    // Indexes kept by an older layout name no library state: they go.
    if (layout != kPositionFileLayout) {
      execute(handle.get(), "DROP TABLE IF EXISTS position_keys; DROP TABLE IF EXISTS position_plans;");
    }
    execute(handle.get(),
            "PRAGMA synchronous=NORMAL;\n"
            "CREATE TABLE IF NOT EXISTS position_plans(id INTEGER PRIMARY KEY, plan TEXT NOT NULL UNIQUE, "
            "every INTEGER NOT NULL, rows INTEGER NOT NULL, keys INTEGER NOT NULL, library TEXT NOT NULL, "
            "changes INTEGER NOT NULL);\n"
            "CREATE TABLE IF NOT EXISTS position_keys(plan INTEGER NOT NULL, i INTEGER NOT NULL, value, id INTEGER "
            "NOT NULL, PRIMARY KEY(plan, i)) WITHOUT ROWID;\n"
            "PRAGMA user_version=" +
                std::to_string(kPositionFileLayout) + ";");
    positions_ = std::move(handle);
  } catch (const DBError&) {
    // Without the file the indexes live in memory only.
    positionFile.reset();
  }
  return positions_.get();
}

std::shared_ptr<const PositionIndex> ReadStore::loadPositionIndex(const SampledPlan& plan) {
  sqlite3* db = positionDB(false);
  if (db == nullptr || !plan.stamp) return nullptr;
  try {
    // The library's count of changes never goes down; kept indexes of a higher count were
    // taken from a copy of this library that went on (the file was put back from before):
    // that count will be reached again by other changes, so they must go now.
    {
      Statement s(db, "SELECT id FROM position_plans WHERE library = ? AND changes > ?");
      s.bind({SQLValue(plan.stamp->library), SQLValue(plan.stamp->changes)});
      std::vector<std::int64_t> ahead;
      while (s.step()) ahead.push_back(s.columnInt(0));
      for (const auto gone : ahead) {
        Statement k(db, "DELETE FROM position_keys WHERE plan = ?");
        k.bind({SQLValue(gone)});
        while (k.step()) {
        }
        Statement p(db, "DELETE FROM position_plans WHERE id = ?");
        p.bind({SQLValue(gone)});
        while (p.step()) {
        }
      }
    }
    std::optional<std::int64_t> id;
    std::int64_t every = 0, rows = 0, count = 0;
    {
      Statement s(db, "SELECT id, every, rows, keys FROM position_plans WHERE plan = ?");
      s.bind({SQLValue(planText(plan))});
      if (s.step()) {
        id = s.columnInt(0);
        every = s.columnInt(1);
        rows = s.columnInt(2);
        count = s.columnInt(3);
      }
    }
    // A kept index must hold one key for every stretch of its rows, or it is not used.
    if (!id || every < 1 || rows < 0 || count != (rows + every - 1) / every) return nullptr;
    std::vector<Key> keys;
    keys.reserve(static_cast<std::size_t>(count));
    Statement s(db, "SELECT i, value, id FROM position_keys WHERE plan = ? ORDER BY i");
    s.bind({SQLValue(*id)});
    while (s.step()) {
      if (s.columnInt(0) != static_cast<std::int64_t>(keys.size())) return nullptr;
      Key key;
      key.id = s.columnInt(2);
      if (plan.isText) {
        key.value = s.isNull(1) ? std::string() : s.columnText(1);
      } else {
        key.value = s.columnInt(1);
      }
      keys.push_back(std::move(key));
    }
    if (static_cast<std::int64_t>(keys.size()) != count) return nullptr;
    ++positionIndexLoads;
    return std::make_shared<const PositionIndex>(plan, every, std::move(keys), rows);
  } catch (const DBError&) {
    return nullptr;
  }
}

void ReadStore::keepPositionIndex(const PositionIndex& index) noexcept {
  if (!index.plan().stamp) return;
  try {
    sqlite3* db = positionDB(true);
    if (db == nullptr) return;
    execute(db, "BEGIN IMMEDIATE");
    try {
      {
        Statement s(db, "DELETE FROM position_keys WHERE plan IN (SELECT id FROM position_plans WHERE plan = ?)");
        s.bind({SQLValue(planText(index.plan()))});
        while (s.step()) {
        }
      }
      std::int64_t id = 0;
      {
        Statement s(db,
                    "INSERT OR REPLACE INTO position_plans(plan, every, rows, keys, library, changes) "
                    "VALUES(?, ?, ?, ?, ?, ?)");
        s.bind({SQLValue(planText(index.plan())), SQLValue(index.every()), SQLValue(index.rows()),
                SQLValue(static_cast<std::int64_t>(index.size())), SQLValue(index.plan().stamp->library),
                SQLValue(index.plan().stamp->changes)});
        while (s.step()) {
        }
        id = sqlite3_last_insert_rowid(db);
      }
      Statement s(db, "INSERT INTO position_keys(plan, i, value, id) VALUES(?, ?, ?, ?)");
      std::int64_t i = 0;
      for (const auto& key : index.keys()) {
        const auto values = key.values();
        s.bind({SQLValue(id), SQLValue(i++), values[0], values[1]});
        while (s.step()) {
        }
        s.reset();
      }
      execute(db,
              "DELETE FROM position_keys WHERE plan NOT IN (SELECT id FROM position_plans ORDER BY id DESC LIMIT " +
                  std::to_string(kKeptPositionIndexes) +
                  ");\n"
                  "DELETE FROM position_plans WHERE id NOT IN (SELECT id FROM position_plans ORDER BY id DESC LIMIT " +
                  std::to_string(kKeptPositionIndexes) + ");\nCOMMIT");
    } catch (...) {
      execute(db, "ROLLBACK");
      throw;
    }
  } catch (...) {
    // Only the copy is lost: the index in memory serves this run.
  }
}

ReadStore::SampledPlan ReadStore::sampledPlan(const Keyed& keyed, std::int64_t count,
                                              const std::array<std::int64_t, 5>& counts, SetsStamp stamp) const {
  return SampledPlan{keyed.keyExpr, keyed.isText, keyed.filter,          keyed.ascending,
                     keyed.base,    count,        counts,                merges_->generation(),
                     std::move(stamp)};
}

std::shared_ptr<const PositionIndex> ReadStore::holdPositionIndex(Keyed& keyed,
                                                                  std::shared_ptr<const PositionIndex> index,
                                                                  bool toFile) {
  if (toFile) keepPositionIndex(*index);
  positionIndexes.push_back(index);
  while (positionIndexes.size() > kPositionIndexes) positionIndexes.erase(positionIndexes.begin());
  keyed.samples = index;
  return index;
}

void ReadStore::askPositionIndexAhead(const Keyed& keyed, std::int64_t count) {
  // Only a view whose middle lies beyond the walk an index saves needs one.
  if (!positionIndexesAhead || !libraryFile_ || !keyed.sampled || count / 2 <= sampleWalkRows) return;
  const SampledPlan& plan = *keyed.sampled;
  const auto same = [&](const auto& index) { return index->plan() == plan; };
  if (std::any_of(positionIndexes.begin(), positionIndexes.end(), same)) return;
  if (sqlite3* db = positionDB(false)) {
    try {
      Statement s(db, "SELECT 1 FROM position_plans WHERE plan = ?");
      s.bind({SQLValue(planText(plan))});
      if (s.step()) return;
    } catch (const DBError&) {
      // An unreadable file is left to the load, which does not use it.
    }
  }
  if (!ahead_) ahead_ = std::make_unique<PositionIndexAhead>(path_);
  ahead_->ask({plan, PositionIndex::walkSQL(keyed), keyed.base, std::max<std::int64_t>(sampleRows, 1)});
  ++positionIndexesAsked;
}

std::shared_ptr<const PositionIndex> ReadStore::positionIndex(Keyed& keyed) {
  if (keyed.samples) return keyed.samples;
  if (!keyed.sampled) return nullptr;
  const auto cached = std::find_if(positionIndexes.begin(), positionIndexes.end(),
                                   [&](const auto& index) { return index->plan() == *keyed.sampled; });
  if (cached != positionIndexes.end()) {
    // Most recently used last.
    auto index = *cached;
    positionIndexes.erase(cached);
    positionIndexes.push_back(index);
    keyed.samples = index;
    return index;
  }
  if (auto kept = loadPositionIndex(*keyed.sampled)) return holdPositionIndex(keyed, std::move(kept), false);
  // Taken ahead as the view opened (waiting for the rest of that walk when it is under way).
  if (ahead_) {
    if (auto index = ahead_->take(*keyed.sampled)) {
      ++positionIndexBuilds;
      ++positionIndexesTakenAhead;
      return holdPositionIndex(keyed, std::move(index));
    }
  }
  // One walk over the whole order in list order, keeping every n-th key: the rows between
  // are stepped by the index alone, never copied.
  // The stamp is read in the walk's snapshot: when the sets changed since the plan was made,
  // the index describes another state than its plan names, and serves this view alone.
  const std::int64_t every = std::max<std::int64_t>(sampleRows, 1);
  std::vector<Key> keys;
  std::int64_t rows = 0;
  std::optional<SetsStamp> stamp;
  const auto walk = [&] {
    stamp = readSetsStamp(conn_->db());
    reads::eachRow(*conn_, PositionIndex::walkSQL(keyed), keyed.base, [&](const Statement& s) {
      if (rows % every == 0) keys.push_back(keyOf(keyed, s, 0));
      ++rows;
    });
  };
  if (conn_->inRead()) {
    walk();
  } else {
    const auto started = conn_->beginRead();
    try {
      walk();
    } catch (...) {
      conn_->endRead(started);
      throw;
    }
    conn_->endRead(started);
  }
  ++positionIndexBuilds;
  auto index = std::make_shared<const PositionIndex>(*keyed.sampled, every, std::move(keys), rows);
  if (!stamp || stamp != keyed.sampled->stamp) {
    keyed.samples = index;
    return index;
  }
  return holdPositionIndex(keyed, std::move(index));
}

bool ReadStore::farFromKnownBoundaries(const Keyed& keyed, bool done, std::size_t known,
                                       std::int64_t wanted) const {
  const auto have = static_cast<std::int64_t>(known);
  return keyed.sampled && !done && wanted >= have && (wanted - have + 1) * fence > sampleWalkRows;
}

}  // namespace plimsa
