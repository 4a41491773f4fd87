#include "core/lists/PositionIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/base/text/Decimal.h"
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

namespace {

std::vector<std::int64_t> everyNth(std::size_t count, std::int64_t every) {
  std::vector<std::int64_t> positions(count);
  for (std::size_t i = 0; i < count; ++i) positions[i] = static_cast<std::int64_t>(i) * every;
  return positions;
}

}  // namespace

PositionIndex::PositionIndex(Plan plan, std::int64_t every, std::vector<Key> keys, std::int64_t rows)
    : plan_(std::move(plan)),
      every_(std::max<std::int64_t>(every, 1)),
      positions_(everyNth(keys.size(), every_)),
      keys_(std::move(keys)),
      rows_(rows) {}

PositionIndex::PositionIndex(Plan plan, std::int64_t every, std::vector<std::int64_t> positions, std::vector<Key> keys,
                             std::int64_t rows, std::optional<Key> end)
    : plan_(std::move(plan)),
      every_(std::max<std::int64_t>(every, 1)),
      positions_(std::move(positions)),
      keys_(std::move(keys)),
      rows_(rows),
      end_(std::move(end)) {
  positions_.resize(std::min(positions_.size(), keys_.size()));
  keys_.resize(positions_.size());
}

bool PositionIndex::wellSpaced(const std::vector<std::int64_t>& positions, std::int64_t every, std::int64_t rows) {
  if (every < 1 || rows < 0) return false;
  if (positions.empty()) return rows == 0;
  if (positions.front() != 0 || rows - positions.back() > every || positions.back() >= rows) return false;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    const std::int64_t gap = positions[i] - positions[i - 1];
    if (gap < 1 || gap > every) return false;
  }
  return true;
}

std::optional<PositionIndex::Anchor> PositionIndex::before(std::int64_t position) const {
  if (position < 0 || position >= rows_) return std::nullopt;
  const auto after = std::upper_bound(positions_.begin(), positions_.end(), position);
  if (after == positions_.begin()) return std::nullopt;
  const auto i = static_cast<std::size_t>(after - positions_.begin()) - 1;
  return Anchor{positions_[i], keys_[i]};
}

bool PositionIndex::covers(const ReadStore::Keyed& keyed, const Key& key) const {
  return !end_ || ReadStore::keyOrder(keyed, key, *end_) < 0;
}

std::optional<PositionIndex::Anchor> PositionIndex::atOrBefore(const ReadStore::Keyed& keyed, const Key& key) const {
  if (!covers(keyed, key)) return std::nullopt;
  // The first sample after the key; the one before it holds the key's stretch.
  const auto after = std::upper_bound(keys_.begin(), keys_.end(), key, [&](const Key& a, const Key& b) {
    return ReadStore::keyOrder(keyed, a, b) < 0;
  });
  if (after == keys_.begin()) return std::nullopt;
  const auto i = static_cast<std::size_t>(after - keys_.begin()) - 1;
  return Anchor{positions_[i], keys_[i]};
}

namespace {

// Kept indexes beyond this many are dropped, oldest first.
constexpr std::int64_t kKeptPositionIndexes = 32;

void appendNumber(std::string& out, std::int64_t value) {
  DecimalBuffer digits;
  out.append(decimal(value, digits));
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
    text += 'h';
    appendNumber(text, plan.stamp->history);
  }
  text += 'c';
  appendNumber(text, plan.count);
  for (const auto n : plan.counts) {
    text += 's';
    appendNumber(text, n);
  }
  return text;
}

// The layout of the position file; a file of another layout is emptied and made anew (the
// indexes of layout 3 name no history of the library's sets).
constexpr std::int64_t kPositionFileLayout = 4;

}  // namespace

// ---- On the read store

std::optional<ReadStore::SetsStamp> ReadStore::readSetsStamp(sqlite3* db) {
  try {
    Statement s(db,
                "SELECT (SELECT value FROM meta WHERE key='library_id'), (SELECT n FROM set_changes), "
                "(SELECT count(*) FROM set_changes), (SELECT history FROM set_changes)");
    if (!s.step() || s.isNull(0) || s.isNull(1) || s.columnInt(2) != 1 || s.isNull(3)) return std::nullopt;
    return SetsStamp{s.columnText(0), s.columnInt(1), s.columnInt(3)};
  } catch (const DBError&) {
    // A library without the count or its history (not migrated this far): no index can be
    // told stale.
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
            "CREATE TABLE IF NOT EXISTS position_keys(plan INTEGER NOT NULL, i INTEGER NOT NULL, at INTEGER NOT NULL, "
            "value, id INTEGER NOT NULL, PRIMARY KEY(plan, i)) WITHOUT ROWID;\n"
            "PRAGMA user_version=" +
                decimal(kPositionFileLayout) + ";");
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
    // taken from a copy of this library that went on (the file was put back from before).
    // The history in their plans keeps them from serving the changes that take the count
    // there again; they go now, as only that copy put back once more could use them.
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
    if (!id || every < 1 || rows < 0 || count < 0 || count > rows) return nullptr;
    std::vector<Key> keys;
    std::vector<std::int64_t> at;
    keys.reserve(static_cast<std::size_t>(count));
    at.reserve(static_cast<std::size_t>(count));
    Statement s(db, "SELECT i, at, value, id FROM position_keys WHERE plan = ? ORDER BY i");
    s.bind({SQLValue(*id)});
    while (s.step()) {
      if (s.columnInt(0) != static_cast<std::int64_t>(keys.size())) return nullptr;
      at.push_back(s.columnInt(1));
      Key key;
      key.id = s.columnInt(3);
      if (plan.isText) {
        key.value = s.isNull(2) ? std::string() : s.columnText(2);
      } else {
        key.value = s.columnInt(2);
      }
      keys.push_back(std::move(key));
    }
    // A kept index must hold one key for every stretch of its rows, or it is not used.
    if (static_cast<std::int64_t>(keys.size()) != count || !PositionIndex::wellSpaced(at, every, rows)) return nullptr;
    ++positionIndexLoads;
    return std::make_shared<const PositionIndex>(plan, every, std::move(at), std::move(keys), rows);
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
      Statement s(db, "INSERT INTO position_keys(plan, i, at, value, id) VALUES(?, ?, ?, ?, ?)");
      for (std::size_t i = 0; i < index.size(); ++i) {
        const auto values = index.keys()[i].values();
        s.bind({SQLValue(id), SQLValue(static_cast<std::int64_t>(i)), SQLValue(index.positions()[i]), values[0],
                values[1]});
        while (s.step()) {
        }
        s.reset();
      }
      execute(db,
              "DELETE FROM position_keys WHERE plan NOT IN (SELECT id FROM position_plans ORDER BY id DESC LIMIT " +
                  decimal(kKeptPositionIndexes) +
                  ");\n"
                  "DELETE FROM position_plans WHERE id NOT IN (SELECT id FROM position_plans ORDER BY id DESC LIMIT " +
                  decimal(kKeptPositionIndexes) + ");\nCOMMIT");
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
  adoptWalksAhead();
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
  // The order alone: the walk needs none of the view's paging state.
  Keyed order;
  order.keyExpr = keyed.keyExpr;
  order.isText = keyed.isText;
  order.ascending = keyed.ascending;
  order.filter = keyed.filter;
  order.base = keyed.base;
  walksAhead().ask({plan, PositionIndex::walkSQL(keyed), keyed.base, std::max<std::int64_t>(sampleRows, 1), std::move(order)});
  ++positionIndexesAsked;
}

void ReadStore::adoptWalksAhead() {
  if (!ahead_) return;
  for (auto& index : ahead_->finished()) {
    ++positionIndexBuilds;
    ++positionIndexesTakenAhead;
    keepPositionIndex(*index);
    std::erase_if(positionIndexes, [&](const auto& kept) { return kept->plan() == index->plan(); });
    positionIndexes.push_back(std::move(index));
    while (positionIndexes.size() > kPositionIndexes) positionIndexes.erase(positionIndexes.begin());
  }
}

PositionIndexAhead& ReadStore::walksAhead() {
  if (!ahead_) {
    ahead_ = std::make_unique<PositionIndexAhead>(path_, positionWalkers, clock_);
    ahead_->beforeStretch = positionStretchHook;
  }
  return *ahead_;
}

void ReadStore::prepareWalksAhead() {
  if (positionIndexesAhead && libraryFile_) walksAhead().prepare();
}

void ReadStore::settleWalksAhead() {
  if (ahead_) ahead_->settle();
  adoptWalksAhead();
}

std::shared_ptr<const PositionIndex> ReadStore::positionIndex(Keyed& keyed,
                                                              const std::function<bool(const PositionIndex&)>& need) {
  if (keyed.samples) return keyed.samples;
  if (!keyed.sampled) return nullptr;
  adoptWalksAhead();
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
  // Taken ahead as the view opened (waiting for the rest of that walk when it is under way,
  // or for as much of it as serves the need). A part serves this call alone.
  if (ahead_) {
    if (auto index = ahead_->take(*keyed.sampled, need)) {
      if (!index->complete()) return index;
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
