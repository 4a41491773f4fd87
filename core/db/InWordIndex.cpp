// The in-word search index: a trigram full-text table over every library file's name,
// subject and poster, switched on by the user and filled in the background.
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchBackfill.h"
#include "core/db/SearchRows.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

constexpr const char* kTask = "backfill_search_tri";

}  // namespace

// Needs both the setting and the table itself, so a setting without its table counts as off. The
// answer is cached until setInWordSearch resets it.
bool Database::inWordSearchOn() {
  if (trigramCache_) return *trigramCache_;
  bool on = query::firstText(prepared("SELECT value FROM meta WHERE key='search_tri'")) == "1";
  if (on) on = intValue("SELECT count(*) FROM sqlite_master WHERE name='search_tri'") > 0;
  trigramCache_ = on;
  return on;
}

// An upkeep row means the backfill still has files to visit, so search is on but not yet ready.
bool Database::inWordSearchReady() {
  if (!inWordSearchOn()) return false;
  Statement& s = prepared("SELECT 1 FROM upkeep WHERE task=?");
  ResetOnExit guard(s);
  s.bindText(1, kTask);
  return !s.step();
}

void Database::setInWordSearch(bool on) {
  try {
    transaction([&] {
      if (on) {
        execute(inWordTableSQL());
        const std::int64_t last = intValue("SELECT coalesce(max(id),0) FROM files");
        execute("INSERT INTO meta(key,value) VALUES('search_tri','1') ON CONFLICT(key) DO UPDATE SET value='1'");
        {
          Statement& s = prepared("SELECT 1 FROM upkeep WHERE task=?");
          ResetOnExit guard(s);
          s.bindText(1, kTask);
          // A backfill already under way keeps its cursor instead of starting over.
          if (s.step()) return;
        }
        if (intValue("SELECT count(*) FROM meta WHERE key='search_tri_done' AND value='1'") > 0) return;
        Statement& s = prepared("INSERT INTO upkeep(task, cursor, total) VALUES(?, '0', ?)");
        ResetOnExit guard(s);
        s.bind({std::string(kTask), last});
        s.run();
      } else {
        execute("DROP TABLE IF EXISTS search_tri");
        execute("DROP VIEW IF EXISTS search_tri_values");
        execute("DELETE FROM meta WHERE key IN ('search_tri','search_tri_done')");
        removeUpkeepTask(*this, kTask);
      }
    });
  } catch (...) {
    // Reset on failure too, so the next question is answered from what the database really holds.
    trigramCache_.reset();
    throw;
  }
  trigramCache_.reset();
}

// Returns true when no further step is needed. Rows and cursor commit together, so an interrupted
// backfill resumes where it stopped. With a batch of 500, indexing 120 rows finishes the task,
// while exactly 500 calls for one more step.
bool Database::backfillSearchTriStep(std::int64_t batch) {
  if (!inWordSearchOn()) {
    removeUpkeepTask(*this, kTask);
    return true;
  }
  return transaction([&] {
    const SearchBatch done = indexFilesAfter(*this, SearchTable::inWord, upkeepCursor(*this, kTask), batch);
    advanceUpkeep(*this, kTask, done);
    if (done.rows >= batch) return false;
    removeUpkeepTask(*this, kTask);
    execute("INSERT INTO meta(key,value) VALUES('search_tri_done','1') ON CONFLICT(key) DO UPDATE SET value='1'");
    return true;
  });
}

}  // namespace plimsa
