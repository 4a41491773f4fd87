/*
 * Rebuilds overview lines from a group's stored files and segments and feeds them to the move's
 * spool batch by batch. copyIntoSpool has next read the files after a cursor as a database job,
 * then appends the lines together with the batch's new cursor. The following round continues from
 * that cursor, and a new call from the one the spool holds, so it has to stand for exactly the
 * files already appended.
 */
#include "core/engine/LibraryLines.h"

#include <ctime>
#include <limits>

#include "core/base/text/Decimal.h"
#include "core/db/Database.h"
#include <algorithm>
#include <cstdio>

namespace plimsa::LibraryLines {
namespace {

// The id breaks ties between files of equal key hash: after cursor (7, 20) comes file 21 with hash
// 7, then hash 8 whatever its id. The ORDER BY has to match this comparison, or files would be
// skipped or repeated.
constexpr const char* kNextFiles =
    "SELECT f.id, f.key_hash, f.subject_tmpl, p.name, f.date_min, f.date_max FROM files f INDEXED BY files_key\n"
    "JOIN posters p ON p.id = f.poster_id\n"
    "WHERE f.group_id = ? AND (f.key_hash > ? OR (f.key_hash = ? AND f.id > ?)) ORDER BY f.key_hash, f.id LIMIT ?";

struct FileHead {
  std::int64_t id = 0;
  std::int64_t keyHash = 0;
  std::string subjectTemplate;
  std::string poster;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;
};

// The subject of one part: every U+0001 of the template stands for the part number.
std::string subjectOf(const std::string& subjectTemplate, std::int64_t part) {
  const std::string number = decimal(part);
  std::string subject;
  subject.reserve(subjectTemplate.size() + 4);
  for (const char c : subjectTemplate) {
    if (c == '\x01')
      subject += number;
    else
      subject += c;
  }
  // Cleaned after the number is put in, so a tab in the template cannot shift the fields behind
  // it.
  return overviewField(subject);
}

}  // namespace

std::string overviewField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";  // one character as a whole: neither a carriage return nor a line feed
      ++i;
    } else if (c == '\t' || c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string overviewDate(std::int64_t secondsSince1970) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t when = static_cast<std::time_t>(secondsSince1970);
  std::tm parts{};
  // A time gmtime_r cannot express falls back to 0, which it can, so this calls itself at most
  // once.
  if (::gmtime_r(&when, &parts) == nullptr) return overviewDate(0);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d +0000", days[parts.tm_wday], parts.tm_mday,
                months[parts.tm_mon], static_cast<long long>(parts.tm_year) + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec);
  return text;
}

// Subject and poster go in as they are, so the caller has to pass both through overviewField
// first; the message id is cleaned here.
std::string overviewLine(std::int64_t artnum, std::string_view subject, std::string_view from,
                         std::int64_t secondsSince1970, std::string_view messageID, std::int64_t bytes) {
  std::string line = decimal(artnum);
  line += '\t';
  line += subject;
  line += '\t';
  line += from;
  line += '\t';
  line += overviewDate(secondsSince1970);
  line += '\t';
  line += overviewField(messageID);
  line += "\t\t";
  line += decimal(bytes);
  line += "\t0";
  return line;
}

std::optional<LibraryLineBatch> next(Database& db, std::int64_t group, std::optional<SpoolCursor> after,
                                     std::int64_t limit) {
  // Without a cursor the search starts from the lowest possible pair, so negative key hashes are
  // found too.
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  const SpoolCursor from = after.value_or(SpoolCursor{lowest, lowest});
  std::vector<FileHead> files;
  {
    Statement& s = db.prepared(kNextFiles);
    s.bind({group, from.keyHash, from.keyHash, from.file, limit});
    while (s.step())
      files.push_back({s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnText(3), s.columnInt(4),
                       s.columnInt(5)});
    s.reset();
  }
  if (files.empty()) return std::nullopt;

  LibraryLineBatch batch;
  Statement& segments = db.prepared("SELECT part_no, message_id, bytes, artnum FROM segments WHERE file_id=? ORDER BY artnum");
  Statement& duplicates = db.prepared("SELECT part_no, message_id, bytes, artnum, date FROM dup_segments WHERE file_id=?");
  for (const auto& file : files) {
    const std::string poster = overviewField(file.poster);
    segments.bindInt(1, file.id);
    bool first = true;  // the earliest article of a file carries its first date
    // Segments with article numbers 10, 11 and 15 get dateMin, dateMax and dateMax, as only these
    // two dates are read for the file; a duplicate below brings its own date.
    while (segments.step()) {
      const std::int64_t artnum = segments.columnInt(3);
      batch.lines.emplace_back(artnum, overviewLine(artnum, subjectOf(file.subjectTemplate, segments.columnInt(0)),
                                                    poster, first ? file.dateMin : file.dateMax,
                                                    segments.columnText(1), segments.columnInt(2)));
      first = false;
    }
    segments.reset();
    duplicates.bindInt(1, file.id);
    while (duplicates.step()) {
      const std::int64_t artnum = duplicates.columnInt(3);
      batch.lines.emplace_back(artnum, overviewLine(artnum, subjectOf(file.subjectTemplate, duplicates.columnInt(0)),
                                                    poster, duplicates.columnInt(4), duplicates.columnText(1),
                                                    duplicates.columnInt(2)));
    }
    duplicates.reset();
  }
  // Taken from the last file read, not from the last line, so files without segments are passed
  // too and the copy cannot stall on them.
  batch.cursor = {files.back().keyHash, files.back().id};
  return batch;
}

Task<void> copyIntoSpool(Database& db, std::int64_t group, MoveSpool& spool, CopyParts parts, CancelToken token) {
  // A limit of 0 would fetch no file, which the loop below takes for the end of the copy.
  const std::int64_t limit = std::max<std::int64_t>(parts.filesPerStep, 1);
  std::optional<SpoolCursor> cursor = spool.cursor();
  std::int64_t count = spool.lineCount();
  for (;;) {
    auto batch = co_await db.perform([group, cursor, limit](Database& d) { return next(d, group, cursor, limit); });
    if (!batch) co_return;
    token.throwIfCancelled();
    spool.append(batch->lines, batch->cursor);
    // Lines built, not lines newly stored: a repeat dropped by the spool still counts.
    count += static_cast<std::int64_t>(batch->lines.size());
    // Half the line count is reported: 4000 lines give 2000, counting on from what a resumed spool
    // already holds.
    if (parts.progress) parts.progress(count / 2);
    if (parts.waitForLibrary) co_await parts.waitForLibrary(token);
    cursor = batch->cursor;
  }
}

}  // namespace plimsa::LibraryLines
