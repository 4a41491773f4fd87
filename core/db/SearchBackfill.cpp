/*
 * Fills the search indexes in batches that can stop and resume. A caller reads the task's cursor
 * with upkeepCursor, passes it to indexFilesAfter and gives the resulting batch to advanceUpkeep.
 * Repeating a batch is harmless, as files already indexed are left as they are.
 */
#include "core/db/SearchBackfill.h"

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchRows.h"

namespace plimsa {

using query::ResetOnExit;

SearchBatch indexFilesAfter(Database& db, SearchTable table, std::int64_t cursor, std::int64_t limit) {
  const bool inWordTask = table == SearchTable::inWord;
  // The in-word fill writes in-word rows whatever the library's setting; the word fill follows it.
  const bool inWord = inWordTask || db.inWordSearchOn();
  SearchBatch batch{0, cursor};
  Statement& select = db.prepared(
      "SELECT f.id, f.group_id, f.name, f.subject_tmpl, p.name FROM files f JOIN posters p ON p.id = f.poster_id\nWHERE "
      "f.id > ? ORDER BY f.id LIMIT ?");
  ResetOnExit guard(select);
  select.bind({cursor, limit});
  while (select.step()) {
    ++batch.rows;
    batch.last = select.columnInt(0);
    // A file the word index lacks gets both rows at once; one it holds may still lack its
    // in-word row.
    SearchValues values{select.columnRawText(2), select.columnRawText(3), select.columnRawText(4), select.columnInt(1)};
    // addSearchRow answers false for a file indexed before; just the in-word task then looks for a
    // missing in-word row.
    if (!addSearchRow(db, batch.last, values, inWord) && inWordTask) addInWordRow(db, batch.last);
  }
  return batch;
}

std::int64_t upkeepCursor(Database& db, const std::string& task) {
  Statement& s = db.prepared("SELECT cursor FROM upkeep WHERE task=?");
  ResetOnExit guard(s);
  s.bindText(1, task);
  if (!s.step() || s.isNull(0)) return 0;
  return query::parseDecimal(s.columnText(0)).value_or(0);
}

void removeUpkeepTask(Database& db, const std::string& task) {
  Statement& s = db.prepared("DELETE FROM upkeep WHERE task=?");
  ResetOnExit guard(s);
  s.bindText(1, task);
  s.run();
}

void advanceUpkeep(Database& db, const std::string& task, const SearchBatch& batch) {
  // An empty batch leaves the row untouched. One of 500 files ending at id 812 stores "812" and
  // adds 500 to done.
  if (batch.rows == 0) return;
  Statement& s = db.prepared("UPDATE upkeep SET cursor=?, done=done+? WHERE task=?");
  ResetOnExit guard(s);
  s.bind({query::decimal(batch.last), batch.rows, task});
  s.run();
}

}  // namespace plimsa
