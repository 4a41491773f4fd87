// What header fetching has covered and learned per group: fetched and empty article
// ranges, the running ingest totals, landed marks and text posts.
#include <limits>

#include "core/base/Limits.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// Expects a query whose only parameter is the group and whose first two columns are the bounds;
// the order of the result is the query's own.
std::vector<std::pair<std::int64_t, std::int64_t>> pairs(Statement& s, std::int64_t group) {
  ResetOnExit guard(s);
  s.bindInt(1, group);
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  while (s.step()) out.emplace_back(s.columnInt(0), s.columnInt(1));
  return out;
}

}  // namespace

// Folds the new range and the stored ones it overlaps or adjoins into a single row. With 1-100 and
// 201-300 stored, adding 101-200 leaves just 1-300. It opens no transaction, so a caller that
// needs the deletes and the insert to stand or fall together must provide one, as noteEmptyRange
// does.
void Database::addFetchedRange(std::int64_t group, std::int64_t lo, std::int64_t hi,
                               std::optional<std::int64_t> loDate, std::optional<std::int64_t> hiDate,
                               std::optional<std::int64_t> rows) {
  if (hi < lo) return;
  // The bounds grow during the merge, while the clearing of empty ranges at the end concerns only
  // the span just given.
  const std::int64_t givenLo = lo, givenHi = hi;
  struct Row {
    std::int64_t lo, hi;
    std::optional<std::int64_t> loDate, hiDate, rows;
  };
  std::vector<Row> touching;
  {
    Statement& s = prepared("SELECT lo, hi, lo_date, hi_date, rows FROM fetched_ranges WHERE group_id=? AND lo <= ? AND hi >= ?");
    ResetOnExit guard(s);
    // Widening by one catches neighbours that touch without overlapping. At the ends of the 64-bit
    // range the bound stays put, since stepping past would overflow.
    s.bind({group, hi == kInt64Max ? hi : hi + 1, lo == kInt64Min ? lo : lo - 1});
    while (s.step()) {
      touching.push_back({s.columnInt(0), s.columnInt(1), s.columnOptionalInt(2), s.columnOptionalInt(3),
                          s.columnOptionalInt(4)});
    }
  }
  // The merged count is known only if each part's count is: 40 and 60 make 100, but 40 and an
  // unknown count are stored as NULL, not as 40.
  bool rowsKnown = rows.has_value();
  std::int64_t rowSum = rows.value_or(0);
  Statement& drop = prepared("DELETE FROM fetched_ranges WHERE group_id=? AND lo=?");
  for (const Row& r : touching) {
    lo = std::min(lo, r.lo);
    hi = std::max(hi, r.hi);
    // A missing date yields to a known one, so the merged row takes the earliest low date and the
    // latest high date among its parts.
    if (r.loDate) loDate = loDate ? std::min(*loDate, *r.loDate) : *r.loDate;
    if (r.hiDate) hiDate = hiDate ? std::max(*hiDate, *r.hiDate) : *r.hiDate;
    if (!r.rows) {
      rowsKnown = false;
    } else if (rowsKnown && __builtin_add_overflow(rowSum, *r.rows, &rowSum)) {
      rowsKnown = false;  // a count past the 64-bit range is no count
    }
    query::runWith(drop, {group, r.lo});
  }
  Statement& insert = prepared("INSERT INTO fetched_ranges(group_id,lo,hi,lo_date,hi_date,rows) VALUES(?,?,?,?,?,?)");
  ResetOnExit guard(insert);
  insert.bindInt(1, group);
  insert.bindInt(2, lo);
  insert.bindInt(3, hi);
  loDate ? insert.bindInt(4, *loDate) : insert.bindNull(4);
  hiDate ? insert.bindInt(5, *hiDate) : insert.bindNull(5);
  rowsKnown ? insert.bindInt(6, rowSum) : insert.bindNull(6);
  insert.run();
  // The cached answer spares most groups this delete. An outdated true costs only a needless
  // query, whereas a false while rows exist would leave them behind.
  if (hasEmptyRanges(group)) {
    query::runWith(prepared("DELETE FROM empty_ranges WHERE group_id=? AND lo <= ? AND hi >= ?"),
                   {group, givenHi, givenLo});
  }
}

// Adds to the group's row, or creates it on first use. A call with no lines and an all-zero tally
// writes nothing, but an empty reply alone still counts through the tally. The line count itself
// is not stored; the rows column comes from the tally.
void Database::addIngestTotals(std::int64_t group, const IngestCounts& c, const std::optional<WindowTally>& tally) {
  const WindowTally t = tally.value_or(WindowTally{});
  if (c.lines <= 0 && t == WindowTally{}) return;
  query::runWith(
      prepared("INSERT INTO group_ingest(group_id, asked, rows, stored, duplicates, known, text_posts, descriptions,\n"
               "  malformed, long_lines, bad_parts, undated, empty_replies, bad_ids) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)\n"
               "ON CONFLICT(group_id) DO UPDATE SET asked=asked+excluded.asked, rows=rows+excluded.rows,\n"
               "  stored=stored+excluded.stored, duplicates=duplicates+excluded.duplicates, known=known+excluded.known,\n"
               "  text_posts=text_posts+excluded.text_posts, descriptions=descriptions+excluded.descriptions,\n"
               "  malformed=malformed+excluded.malformed, long_lines=long_lines+excluded.long_lines,\n"
               "  bad_parts=bad_parts+excluded.bad_parts, undated=undated+excluded.undated,\n"
               "  empty_replies=empty_replies+excluded.empty_replies, bad_ids=bad_ids+excluded.bad_ids"),
      {group, t.asked, t.rows, c.stored, c.duplicates, c.alreadyKnown, c.textPosts, c.descriptions, c.malformed,
       t.longLines, c.badParts, c.undated, t.emptyReplies, c.badIDs});
}

GroupIngestTotals Database::ingestTotals(std::int64_t group) {
  Statement& s = prepared(std::string("SELECT ") + GroupIngestTotals::kColumns + " FROM group_ingest WHERE group_id=?");
  ResetOnExit guard(s);
  s.bindInt(1, group);
  if (!s.step()) return {};
  // The size must match the number of names in kColumns, and fromColumns takes an array of exactly
  // this length.
  std::int64_t values[13];
  for (int i = 0; i < 13; ++i) values[i] = s.columnInt(i);
  return GroupIngestTotals::fromColumns(values);
}

std::vector<std::pair<std::int64_t, std::int64_t>> Database::fetchedRanges(std::int64_t group) {
  return pairs(prepared("SELECT lo, hi FROM fetched_ranges WHERE group_id=? ORDER BY lo"), group);
}

std::vector<StoredRange> Database::storedRanges(std::int64_t group) {
  Statement& s = prepared("SELECT lo, hi, lo_date, hi_date FROM fetched_ranges WHERE group_id=? ORDER BY lo");
  ResetOnExit guard(s);
  s.bindInt(1, group);
  std::vector<StoredRange> out;
  while (s.step()) out.emplace_back(s.columnInt(0), s.columnInt(1), s.columnOptionalInt(2), s.columnOptionalInt(3));
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> Database::emptyRanges(std::int64_t group) {
  return pairs(prepared("SELECT lo, hi FROM empty_ranges WHERE group_id=? ORDER BY lo"), group);
}

// Looks at the articles just outside the span, not at the span itself. For 101-200 it asks whether
// a fetched range covers 100 or 201. A range recorded with 0 rows does not count, while one with
// an unknown count does.
bool Database::hasFetchedRows(std::int64_t group, std::int64_t lo, std::int64_t hi) {
  const std::int64_t below = lo == kInt64Min ? lo : lo - 1;
  const std::int64_t above = hi == kInt64Max ? hi : hi + 1;
  return intValue("SELECT 1 FROM fetched_ranges WHERE group_id=? AND (rows IS NULL OR rows > 0) "
                  "AND ((lo <= ? AND hi >= ?) OR (lo <= ? AND hi >= ?)) LIMIT 1",
                  {group, below, below, above, above}) == 1;
}

// Caches the answer per group, false included. Code that adds or clears empty ranges therefore has
// to update or erase the entry, as noteEmptyRange and dropEmptyRanges do.
bool Database::hasEmptyRanges(std::int64_t group) {
  if (const auto it = emptyRangesKnown_.find(group); it != emptyRangesKnown_.end()) return it->second;
  const bool any = intValue("SELECT 1 FROM empty_ranges WHERE group_id=? LIMIT 1", {group}) == 1;
  emptyRangesKnown_[group] = any;
  return any;
}

// One shared article is enough: with 100-200 noted as empty, asking about 150-500 gives true.
bool Database::isKnownEmpty(std::int64_t group, std::int64_t lo, std::int64_t hi) {
  if (!hasEmptyRanges(group)) return false;
  return intValue("SELECT 1 FROM empty_ranges WHERE group_id=? AND lo <= ? AND hi >= ? LIMIT 1", {group, hi, lo}) == 1;
}

// Takes two empty replies to settle a span. The first for 500-599 is noted with one try and
// returns false; a second that overlaps it records its own span as fetched with 0 rows, drops the
// note and returns true. A reversed span changes nothing and returns false.
bool Database::noteEmptyRange(std::int64_t group, std::int64_t lo, std::int64_t hi, std::int64_t code,
                              std::int64_t at) {
  if (hi < lo) return false;
  bool first = false;
  const bool fetched = transaction([&] {
    const std::int64_t tries = intValue(
        "SELECT coalesce(max(tries),0) FROM empty_ranges WHERE group_id=? AND lo <= ? AND hi >= ?", {group, hi, lo});
    if (tries == 0) {
      query::runWith(prepared("INSERT INTO empty_ranges(group_id,lo,hi,tries,code,at) VALUES(?,?,?,1,?,?) "
                              "ON CONFLICT(group_id,lo) DO UPDATE SET hi=max(hi,excluded.hi), tries=1, "
                              "code=excluded.code, at=excluded.at"),
                     {group, lo, hi, code, at});
      WindowTally tally;
      tally.emptyReplies = 1;
      addIngestTotals(group, IngestCounts{}, tally);
      first = true;
      return false;
    }
    addFetchedRange(group, lo, hi, std::nullopt, std::nullopt, 0);
    query::runWith(prepared("DELETE FROM empty_ranges WHERE group_id=? AND lo <= ? AND hi >= ?"), {group, hi, lo});
    return true;
  });
  // Set after the transaction, so a rollback cannot leave the cache claiming a row that was never
  // stored.
  if (first) emptyRangesKnown_[group] = true;
  return fetched;
}

void Database::setLanded(std::int64_t group, std::int64_t article) {
  // Group 42 uses the key landed.42. The header removal deletes this mark by the same key, so the
  // two spellings must change together.
  query::runWith(prepared("INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
                 {"landed." + query::decimal(group), query::decimal(article)});
}

std::optional<std::int64_t> Database::landed(std::int64_t group) {
  Statement& s = prepared("SELECT value FROM meta WHERE key=?");
  ResetOnExit guard(s);
  s.bindText(1, "landed." + query::decimal(group));
  if (!s.step()) return std::nullopt;
  return query::parseDecimal(s.columnText(0));
}

// Pages from newest to oldest. The last post of one page is passed as the start of the next, and
// only its date and artnum are used. After date 1000, artnum 7 come artnum 6 of the same date and
// then older dates, so newer posts arriving in between do not shift the pages.
std::vector<TextPost> Database::textPosts(std::int64_t group, std::optional<std::pair<std::int64_t, std::int64_t>> band,
                                          const std::optional<TextPost>& after, std::int64_t limit) {
  std::string sql =
      "SELECT artnum, date, bytes, message_id, subject, poster, msg_h, parent_h, root_h, lines, flags FROM text_posts "
      "WHERE group_id=?";
  if (band) sql += " AND date BETWEEN ? AND ?";
  if (after) sql += " AND (date, artnum) < (?, ?)";
  sql += " ORDER BY date DESC, artnum DESC LIMIT ?";
  Statement& s = prepared(sql);
  ResetOnExit guard(s);
  // The placeholders are numbered by the same two conditions, in the same order, that built the
  // SQL text.
  int i = 1;
  s.bindInt(i++, group);
  if (band) {
    s.bindInt(i++, band->first);
    s.bindInt(i++, band->second);
  }
  if (after) {
    s.bindInt(i++, after->date);
    s.bindInt(i++, after->artnum);
  }
  // SQLite reads a negative LIMIT as no limit, so anything below 1 is raised to 1.
  s.bindInt(i, std::max<std::int64_t>(limit, 1));
  std::vector<TextPost> posts;
  while (s.step()) {
    // Filled by position: the SELECT list must keep the order in which TextPost declares its
    // fields.
    posts.push_back({s.columnInt(0), s.columnInt(1), s.columnInt(2), s.columnText(3), s.columnText(4), s.columnText(5),
                     s.columnInt(6), s.columnInt(7), s.columnInt(8), s.columnInt(9), s.columnInt(10)});
  }
  return posts;
}

}  // namespace plimsa
