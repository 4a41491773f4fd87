#include "core/db/SearchBackfill.h"

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchText.h"

namespace plimsa {

using query::ResetOnExit;

SearchBatch indexFilesAfter(Database& db, SearchTable table, std::int64_t cursor, std::int64_t limit) {
  const bool inWord = table == SearchTable::inWord;
  const std::string name = inWord ? "search_tri" : "search3";
  SearchBatch batch{0, cursor};
  Statement& select = db.prepared(
      "SELECT f.id, f.group_id, f.name, f.subject_tmpl, p.name FROM files f JOIN posters p ON p.id = f.poster_id\nWHERE "
      "f.id > ? ORDER BY f.id LIMIT ?");
  ResetOnExit guard(select);
  select.bind({cursor, limit});
  Statement& present = db.prepared("SELECT 1 FROM " + name + " WHERE rowid=?");
  Statement& insert = db.prepared("INSERT INTO " + name + "(rowid,name,subject,poster,g) VALUES(?,?,?,?,?)");
  while (select.step()) {
    ++batch.rows;
    batch.last = select.columnInt(0);
    present.reset();
    ResetOnExit presentGuard(present);
    present.bindInt(1, batch.last);
    if (present.step()) continue;
    std::string subject = select.columnText(3);
    // The in-word index leaves out the part counter's mark; the word index keeps the template.
    if (inWord) std::erase(subject, '\x01');
    const std::int64_t group = select.columnInt(1);
    insert.reset();
    ResetOnExit insertGuard(insert);
    insert.bind({batch.last, select.columnText(2), std::move(subject), select.columnText(4),
                 inWord ? inWordGroupToken(group) : "g" + query::decimal(group)});
    insert.run();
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
  if (batch.rows == 0) return;
  Statement& s = db.prepared("UPDATE upkeep SET cursor=?, done=done+? WHERE task=?");
  ResetOnExit guard(s);
  s.bind({query::decimal(batch.last), batch.rows, task});
  s.run();
}

}  // namespace plimsa
