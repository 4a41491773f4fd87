/*
 * Inserts rows through prepared statements and gives back their ids, so a library is built from
 * the top down: a group, a set in it, files that name both, then segments and search words for a
 * file's id. Sets and files find or create their poster by name on the way.
 */
#include "support/LibraryFixture.h"

#include "core/db/SearchRows.h"

namespace plimsa::test {

std::int64_t LibraryFixture::group(const std::string& name) { return db_.addGroup(name).id; }

// When the insert is ignored for a name already there, last_insert_rowid() would not give that
// poster's id, so it is read back by name.
std::int64_t LibraryFixture::poster(const std::string& name) {
  Statement& insert = db_.prepared("INSERT OR IGNORE INTO posters(name) VALUES(?)");
  insert.bind({name});
  insert.run();
  insert.reset();
  return db_.intValue("SELECT id FROM posters WHERE name=?", {name});
}

std::int64_t LibraryFixture::set(const SetToMake& s) {
  const std::int64_t p = poster(s.poster);
  Statement& insert = db_.prepared(
      "INSERT INTO sets(group_id, key_hash, key_text, name, poster_id, kind, file_total, files_seen, files_complete, "
      "par2_files, archive_files, bytes_sum, parts_seen, parts_total, date_min, date_max) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  insert.bind({s.group, std::int64_t{0}, s.name, s.name, p, s.kind, s.fileTotal, s.filesSeen, s.filesComplete,
               s.par2Files, s.archiveFiles, s.bytes, s.partsSeen, s.partsTotal, s.dateMin, s.dateMax});
  insert.run();
  insert.reset();
  // Has to follow the insert directly: poster() may insert a row too, which is why it runs first.
  return db_.intValue("SELECT last_insert_rowid()");
}

std::int64_t LibraryFixture::file(const FileToMake& f) {
  const std::int64_t p = poster(f.poster);
  // The id is chosen before the insert because the default key hash and both article numbers use
  // it. An empty table gives 0 + 1 = 1.
  const std::int64_t next = db_.intValue("SELECT coalesce(max(id),0)+1 FROM files");
  Statement& insert = db_.prepared(
      "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, file_no, total_parts, "
      "parts_seen, bytes_sum, date_min, date_max, first_artnum, last_artnum) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  // With keyHash 0, file 3 gets 3 * 7919 = 23757. Four parts seen give a bytes_sum of 400, in step
  // with the 100 bytes segments() writes per part.
  insert.bind({next, f.group, f.set, f.keyHash != 0 ? f.keyHash : next * 7919, f.tmpl, f.name, f.kind, p, f.fileNo,
               f.totalParts, f.partsSeen, f.partsSeen * 100, f.date, f.date, next, next});
  insert.run();
  insert.reset();
  return next;
}

std::string LibraryFixture::messageID(std::int64_t file, std::int64_t part) {
  return "<" + std::to_string(file) + "-" + std::to_string(part) + "@test>";
}

void LibraryFixture::segments(std::int64_t file, std::int64_t count) {
  Statement& insert =
      db_.prepared("INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) VALUES(?,?,?,100,?)");
  for (std::int64_t part = 1; part <= count; ++part) {
    // Part 2 of file 3 gets article number 3002; numbers of different files stay apart up to 1000
    // parts each.
    insert.bind({file, part, messageID(file, part), file * 1000 + part});
    insert.run();
    insert.reset();
  }
}

void LibraryFixture::indexWords(std::int64_t file, std::optional<std::string> subject) {
  Statement& s = db_.prepared(
      "SELECT f.name, f.subject_tmpl, p.name, f.group_id FROM files f JOIN posters p ON p.id = f.poster_id WHERE f.id=?");
  s.bind({file});
  // An unknown file id indexes nothing and reports nothing.
  if (!s.step()) {
    s.reset();
    return;
  }
  SearchValues values{s.columnRawText(0), subject ? *subject : s.columnRawText(1), s.columnRawText(2), s.columnInt(3)};
  s.reset();
  addSearchRow(db_, file, values, db_.inWordSearchOn());
}

}  // namespace plimsa::test
