#include "core/db/SearchRows.h"

#include <algorithm>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// The in-word index leaves out the part counter's mark and wraps the group token in angle
// brackets, so that "<g4>" never matches inside "<g42>". The view search_tri_values says
// the same in SQL; the index's integrity check compares the two.
struct InWordTexts {
  std::string subject;
  std::string g;
};
InWordTexts inWordTexts(std::string subject, const std::string& g) {
  std::erase(subject, '\x01');
  return {std::move(subject), "<" + g + ">"};
}

bool exists(Database& db, const char* sql, std::int64_t file) {
  Statement& s = db.prepared(sql);
  ResetOnExit guard(s);
  s.bindInt(1, file);
  return s.step();
}

bool inWordHolds(Database& db, std::int64_t file) {
  // The index's own record of the row: with external content a rowid query on the table
  // itself would read the content, not the index.
  return exists(db, "SELECT 1 FROM search_tri_docsize WHERE id=?", file);
}

void writeInWord(Database& db, const char* sql, std::int64_t file, const std::string& name, const InWordTexts& texts,
                 const std::string& poster) {
  Statement& s = db.prepared(sql);
  ResetOnExit guard(s);
  s.bindInt(1, file);
  s.bindText(2, name);
  s.bindText(3, texts.subject);
  s.bindText(4, poster);
  s.bindText(5, texts.g);
  s.run();
}

constexpr const char* kInWordInsert = "INSERT INTO search_tri(rowid,name,subject,poster,g) VALUES(?,?,?,?,?)";
constexpr const char* kInWordDelete =
    "INSERT INTO search_tri(search_tri,rowid,name,subject,poster,g) VALUES('delete',?,?,?,?,?)";

}  // namespace

std::string wordGroupToken(std::int64_t group) { return "g" + query::decimal(group); }

const char* inWordTableSQL() {
  return "CREATE VIEW IF NOT EXISTS search_tri_values AS SELECT file_id, name, replace(subject, char(1), '') AS "
         "subject, poster,\n  '<' || g || '>' AS g FROM search_values;\n"
         "CREATE VIRTUAL TABLE IF NOT EXISTS search_tri USING fts5(name, subject, poster, g, content='search_tri_values',\n"
         "  content_rowid='file_id', tokenize='trigram');\n";
}

bool addSearchRow(Database& db, std::int64_t file, const SearchValues& values, bool inWord) {
  if (exists(db, "SELECT 1 FROM search_values WHERE file_id=?", file)) return false;
  const std::string g = wordGroupToken(values.group);
  // Plain single-row statements: FTS5 flushes its pending terms at every statement that
  // opens a savepoint (INSERT ... SELECT, triggers), which makes indexing three times slower.
  for (const char* sql : {"INSERT INTO search_values(file_id,name,subject,poster,g) VALUES(?,?,?,?,?)",
                          "INSERT INTO search3(rowid,name,subject,poster,g) VALUES(?,?,?,?,?)"}) {
    Statement& s = db.prepared(sql);
    ResetOnExit guard(s);
    s.bindInt(1, file);
    s.bindText(2, values.name);
    s.bindText(3, values.subject);
    s.bindText(4, values.poster);
    s.bindText(5, g);
    s.run();
  }
  if (inWord) writeInWord(db, kInWordInsert, file, values.name, inWordTexts(values.subject, g), values.poster);
  return true;
}

bool addInWordRow(Database& db, std::int64_t file) {
  if (inWordHolds(db, file)) return false;
  Statement& s = db.prepared("SELECT name, subject, poster, g FROM search_values WHERE file_id=?");
  ResetOnExit guard(s);
  s.bindInt(1, file);
  if (!s.step()) return false;
  writeInWord(db, kInWordInsert, file, s.columnRawText(0), inWordTexts(s.columnRawText(1), s.columnRawText(3)),
              s.columnRawText(2));
  return true;
}

void removeSearchRows(Database& db, std::int64_t file, bool inWord) {
  std::string name, subject, poster, g;
  {
    Statement& s = db.prepared("SELECT name, subject, poster, g FROM search_values WHERE file_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, file);
    if (!s.step()) return;
    // The stored bytes exactly, invalid UTF-8 included: a repaired text would not match.
    name = s.columnRawText(0);
    subject = s.columnRawText(1);
    poster = s.columnRawText(2);
    g = s.columnRawText(3);
  }
  if (inWord && inWordHolds(db, file)) writeInWord(db, kInWordDelete, file, name, inWordTexts(subject, g), poster);
  {
    Statement& s = db.prepared("INSERT INTO search3(search3,rowid,name,subject,poster,g) VALUES('delete',?,?,?,?,?)");
    ResetOnExit guard(s);
    s.bindInt(1, file);
    s.bindText(2, name);
    s.bindText(3, subject);
    s.bindText(4, poster);
    s.bindText(5, g);
    s.run();
  }
  Statement& s = db.prepared("DELETE FROM search_values WHERE file_id=?");
  ResetOnExit guard(s);
  s.bindInt(1, file);
  s.run();
}

}  // namespace plimsa
