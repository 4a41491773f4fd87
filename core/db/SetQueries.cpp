// Reads of single sets and files, of a set's files and of a file's segments.
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/db/SetRowColumns.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// readFileRow reads these by position, so the order here and the indexes there must change
// together. The statement must name files f and posters p.
const std::string kFileRowColumns =
    "f.id, f.set_id, f.name, f.kind, p.name, f.subject_tmpl, f.file_no, f.total_parts, f.parts_seen, f.parts_bad, "
    "f.dup_parts,\nf.bytes_sum, f.date_min, f.date_max";

// A stored number that matches no kind reads as other, so one odd row does not fail the whole
// list.
FileKind kindOf(std::int64_t raw) { return FileKinds::fromRaw(raw).value_or(FileKind::other); }

// The stored template with the part counter's place shown as "1".
std::string subjectOf(std::string tmpl) {
  for (char& c : tmpl) {
    if (c == '\x01') c = '1';
  }
  return tmpl;
}

// goneFiles and goneParts are not among the columns and keep their default of 0.
FileRow readFileRow(const Statement& s) {
  FileRow row;
  row.id = s.columnInt(0);
  row.setID = s.columnInt(1);
  row.name = s.columnText(2);
  row.kind = kindOf(s.columnInt(3));
  row.poster = s.columnText(4);
  row.subject = subjectOf(s.columnText(5));
  row.fileNo = s.columnInt(6);
  row.totalParts = s.columnInt(7);
  row.partsSeen = s.columnInt(8);
  row.partsBad = s.columnInt(9);
  row.dupParts = s.columnInt(10);
  row.bytes = s.columnInt(11);
  row.dateMin = s.columnInt(12);
  row.dateMax = s.columnInt(13);
  return row;
}

}  // namespace

// The inner join means that a set whose poster row is absent is reported as not found, just like
// an unknown id.
std::optional<SetRow> Database::setRow(std::int64_t id) {
  Statement& s = prepared("SELECT " + kSetRowColumns + " FROM sets s JOIN posters p ON p.id = s.poster_id WHERE s.id=?");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  return readSetRow(s);
}

std::optional<FileRow> Database::fileRow(std::int64_t id) {
  Statement& s =
      prepared("SELECT " + kFileRowColumns + " FROM files f JOIN posters p ON p.id = f.poster_id WHERE f.id=?");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  return readFileRow(s);
}

// Ending the order with f.id settles ties between files of equal number and name, so pages of an
// unchanged table neither repeat nor skip a row. SQLite takes a negative limit as no limit.
std::vector<FileRow> Database::fileRows(std::int64_t set, std::int64_t limit, std::int64_t offset) {
  Statement& s = prepared("SELECT " + kFileRowColumns +
                          " FROM files f JOIN posters p ON p.id = f.poster_id\nWHERE f.set_id=? ORDER BY f.file_no, "
                          "f.name, f.id LIMIT ? OFFSET ?");
  ResetOnExit guard(s);
  s.bind({set, limit, offset});
  std::vector<FileRow> rows;
  while (s.step()) rows.push_back(readFileRow(s));
  return rows;
}

// Pages by part number instead of offset: pass the last part_no received as after. With parts 1 to
// 100, after 40 and limit 20 give parts 41 to 60.
std::vector<SegmentRef> Database::segments(std::int64_t file, std::int64_t after, std::int64_t limit) {
  Statement& s =
      prepared("SELECT part_no, message_id, bytes FROM segments WHERE file_id=? AND part_no > ? ORDER BY part_no LIMIT ?");
  ResetOnExit guard(s);
  s.bind({file, after, limit});
  std::vector<SegmentRef> refs;
  while (s.step()) refs.push_back({s.columnInt(0), s.columnText(1), s.columnInt(2)});
  return refs;
}

}  // namespace plimsa
