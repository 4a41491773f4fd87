// The library's operations on newsgroups: reading them as GroupRows, storing the server's
// group list, subscriptions, per-group limits and the numbering server.
#include <chrono>
#include <cmath>

#include "core/base/Clock.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/net/nntp/ActiveLine.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// The order of these columns is fixed by the indexes in readGroup, and queries using them must
// name the table g. The set count comes from group_stats when that row is marked exact; otherwise
// the subquery gives NULL and coalesce counts the sets.
const std::string kGroupColumns =
    "g.id, g.name, g.low, g.high, g.count_est, g.subscribed, g.refreshed_at, g.segments,\n"
    "coalesce((SELECT x.sets FROM group_stats x WHERE x.group_id = g.id AND x.exact = 1), (SELECT count(*) FROM sets s "
    "WHERE s.group_id = g.id)),\ng.fetch_amount, g.header_cap";

// Reads by position, so a column added to kGroupColumns anywhere but at the end shifts the indexes
// here. titleCount is left empty.
GroupRow readGroup(const Statement& s) {
  GroupRow row;
  row.id = s.columnInt(0);
  row.name = s.columnText(1);
  row.low = s.columnInt(2);
  row.high = s.columnInt(3);
  row.countEstimate = s.columnInt(4);
  row.subscribed = s.columnInt(5) != 0;
  row.refreshedAt = s.columnOptionalInt(6);
  row.segmentCount = s.columnInt(7);
  row.setCount = s.columnInt(8);
  // NULL means no amount was chosen. A text that fromStored refuses also ends up as none, not as
  // an error.
  if (!s.isNull(9)) row.fetchAmount = FetchAmount::fromStored(s.columnText(9));
  row.headerCap = s.columnOptionalInt(10);
  return row;
}

std::vector<GroupRow> readGroups(Statement& s) {
  std::vector<GroupRow> rows;
  while (s.step()) rows.push_back(readGroup(s));
  return rows;
}

std::optional<GroupRow> oneGroup(Statement& s) {
  if (!s.step()) return std::nullopt;
  return readGroup(s);
}

// 1 to 19 ASCII digits that fit a signed 64-bit integer.

}  // namespace

std::optional<GroupRow> Database::group(std::int64_t id) {
  Statement& s = prepared("SELECT " + kGroupColumns + " FROM groups g WHERE g.id=?");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  return oneGroup(s);
}

std::optional<GroupRow> Database::groupNamed(const std::string& name) {
  Statement& s = prepared("SELECT " + kGroupColumns + " FROM groups g WHERE g.name=?");
  ResetOnExit guard(s);
  s.bindText(1, name);
  return oneGroup(s);
}

// Works for new and existing names alike: the insert is ignored for a known name, and reading the
// row back gives its id and settings either way.
GroupRow Database::addGroup(const std::string& name) {
  {
    Statement& s = prepared("INSERT OR IGNORE INTO groups(name) VALUES(?)");
    ResetOnExit guard(s);
    s.bindText(1, name);
    s.run();
  }
  auto row = groupNamed(name);
  // INSERT OR IGNORE also passes silently over some other constraint failures, so a row still
  // missing here becomes an exception.
  if (!row) throw PlimsaError::notFound(name);
  return *row;
}

// Builds the statement from the conditions in use; the sort texts are fixed literals, and the
// search text and limit are bound.
std::vector<GroupRow> Database::searchGroups(const std::string& text, GroupListSort sort, bool hideEmpty,
                                             std::int64_t limit) {
  std::vector<std::string> conditions;
  if (!text.empty()) {
    // A plain substring test, ASCII letters folded as LIKE folds them: it has no wildcards
    // to escape and no pattern-length limit (LIKE refuses patterns over 50000 bytes with
    // "LIKE or GLOB pattern too complex"), so a text of any length gets its true answer.
    conditions.emplace_back("instr(lower(g.name), lower(?)) > 0");
  }
  if (hideEmpty) conditions.emplace_back("g.count_est > 0");
  // The name is also the second key of the count orders, so groups with equal estimates keep a
  // steady order under the limit.
  const char* order = "g.name";
  if (sort == GroupListSort::mostArticles) order = "g.count_est DESC, g.name";
  if (sort == GroupListSort::fewestArticles) order = "g.count_est, g.name";
  std::string sql = "SELECT " + kGroupColumns + " FROM groups g ";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? "WHERE " : " AND ") + conditions[i];
  sql += std::string("\nORDER BY ") + order + " LIMIT ?";
  Statement& s = prepared(sql);
  ResetOnExit guard(s);
  // The search text takes a placeholder only when it is not empty, so the limit is parameter 1 or
  // 2.
  int index = 1;
  if (!text.empty()) s.bindText(index++, text);
  // SQLite reads a negative LIMIT as no limit, so -1 would return every group; 0 and below become
  // 1 instead.
  s.bindInt(index, limit < 2 ? 1 : limit);
  return readGroups(s);
}

std::vector<GroupRow> Database::subscribedGroups(SubscribedSort sort) {
  const char* order = "g.name";
  if (sort == SubscribedSort::articles) order = "g.count_est DESC, g.name";
  // IS NULL gives 0 or 1, which puts groups without a refresh time after all dated ones, the
  // latest refresh first.
  if (sort == SubscribedSort::updated) order = "g.refreshed_at IS NULL, g.refreshed_at DESC, g.name";
  Statement& s = prepared("SELECT " + kGroupColumns + " FROM groups g WHERE g.subscribed=1 ORDER BY " + order);
  ResetOnExit guard(s);
  return readGroups(s);
}

// Changes only jobs whose state is below kFetchJobDone, so finished jobs keep their state, reason
// and time.
void Database::setFetchJobsState(std::int64_t group, const std::string& reason, std::int64_t at) {
  Statement& s =
      prepared("UPDATE fetch_jobs SET state=?, paused_reason=?, updated_at=? WHERE group_id=? AND state < ?");
  ResetOnExit guard(s);
  s.bind({query::kFetchJobCancelled, reason, at, group, query::kFetchJobDone});
  s.run();
}

void Database::cancelFetchJobs(std::int64_t group, const std::string& reason) {
  setFetchJobsState(group, reason, unixSeconds());
}

// Switching off also cancels the group's open fetch jobs. Switching on changes the flag alone and
// revives no job.
void Database::setSubscribed(bool on, std::int64_t group) {
  {
    Statement& s = prepared("UPDATE groups SET subscribed=? WHERE id=?");
    ResetOnExit guard(s);
    s.bind({std::int64_t{on ? 1 : 0}, group});
    s.run();
  }
  if (!on) cancelFetchJobs(group, "The group was removed.");
}

// No cap is stored as NULL; a given cap is at least 1, so 0 and -5 are both stored as 1.
void Database::setHeaderCap(std::int64_t group, std::optional<std::int64_t> cap) {
  Statement& s = prepared("UPDATE groups SET header_cap=? WHERE id=?");
  ResetOnExit guard(s);
  if (cap) {
    s.bindInt(1, *cap < 2 ? 1 : *cap);
  } else {
    s.bindNull(1);
  }
  s.bindInt(2, group);
  s.run();
}

// None is stored as NULL and FetchAmount::everything() as "all", so "nothing chosen" and
// "everything chosen" stay apart when read back.
void Database::setFetchAmount(std::int64_t group, const std::optional<FetchAmount>& amount) {
  Statement& s = prepared("UPDATE groups SET fetch_amount=? WHERE id=?");
  ResetOnExit guard(s);
  if (amount) {
    s.bindText(1, amount->stored());
  } else {
    s.bindNull(1);
  }
  s.bindInt(2, group);
  s.run();
}

void Database::setRefreshedAt(std::int64_t group, double secondsSince1970) {
  Statement& s = prepared("UPDATE groups SET refreshed_at=? WHERE id=?");
  ResetOnExit guard(s);
  // Cut toward zero; a time beyond the integer range is no time at all.
  if (std::isfinite(secondsSince1970) && std::fabs(secondsSince1970) < 9.2e18) {
    // The limit of 9.2e18 lies just under 2^63, about 9.223e18; casting a double beyond the
    // integer range is undefined in C++. A time of 1700000000.9 is stored as 1700000000.
    s.bindInt(1, static_cast<std::int64_t>(secondsSince1970));
  } else {
    s.bindNull(1);
  }
  s.bindInt(2, group);
  s.run();
}

// Adds new groups and refreshes the numbers of known ones; the conflict clause names only those
// three columns, so subscription, limits and id survive. Lines that do not parse are skipped.
// count is raised and not cleared, so it can run on over several calls.
void Database::storeGroupList(std::span<const std::string> lines, std::int64_t& count) {
  Statement& s = prepared(
      "INSERT INTO groups(name, low, high, count_est) VALUES(?,?,?,?)\nON CONFLICT(name) DO UPDATE SET "
      "low=excluded.low, high=excluded.high, count_est=excluded.count_est");
  for (const std::string& raw : lines) {
    const auto group = ActiveLine::parse(raw);
    if (!group) continue;
    s.reset();
    ResetOnExit guard(s);
    s.bindText(1, group->name);
    s.bindInt(2, group->low);
    s.bindInt(3, group->high);
    s.bindInt(4, group->countEstimate());
    s.run();
    ++count;
  }
}

// Article numbers are assigned by each server for itself, so ranges and jobs expressed in them
// lose their meaning with another server. Returns true only when data of a previous server was
// dropped.
bool Database::useNumberingServer(const std::string& identity) {
  return transaction([&] {
    const auto stored = query::firstText(prepared("SELECT value FROM meta WHERE key='numbering_server'"));
    if (stored && *stored == identity) return false;
    // The first identity ever saved finds nothing to replace, so it is only written down.
    const bool reset = stored.has_value();
    if (reset) {
      execute("DELETE FROM fetched_ranges");
      execute("DELETE FROM empty_ranges");
      // The in-memory copies must be emptied along with their tables, or later reads would answer
      // from the old server's data.
      emptyRangesKnown_.clear();
      execute("DELETE FROM text_posts");
      textPostCounts_.clear();
      execute("DELETE FROM group_ingest");
      execute("DELETE FROM meta WHERE key LIKE 'landed.%'");
      Statement& s = prepared("UPDATE fetch_jobs SET state=?, paused_reason='The main server changed.' WHERE state < ?");
      ResetOnExit guard(s);
      s.bind({query::kFetchJobCancelled, query::kFetchJobDone});
      s.run();
    }
    query::runWith(prepared("INSERT INTO meta(key,value) VALUES('numbering_server',?) ON CONFLICT(key) DO UPDATE SET "
                            "value=excluded.value"),
                   {identity});
    return reset;
  });
}

// Prefers the exact statistics row and scans the group's sets only when there is none. Exact
// statistics with zero sets give no date, whatever the date column holds.
std::optional<std::int64_t> Database::oldestDate(std::int64_t group) {
  {
    Statement& s = prepared("SELECT sets, oldest_date FROM group_stats WHERE group_id=? AND exact=1");
    ResetOnExit guard(s);
    s.bindInt(1, group);
    if (s.step()) {
      if (s.columnInt(0) <= 0) return std::nullopt;
      return s.columnOptionalInt(1);
    }
  }
  Statement& s = prepared("SELECT min(date_min) FROM sets WHERE group_id=?");
  ResetOnExit guard(s);
  s.bindInt(1, group);
  // min() over no rows still returns one row, holding NULL, so a group without sets gives none.
  return s.step() ? s.columnOptionalInt(0) : std::nullopt;
}

// Takes the nearest range that starts at or below the number and has an end date. With ranges from
// 100 and 500, a number of 450 gives the date of the first; undated ranges are passed over for
// lower ones.
std::optional<std::int64_t> Database::rangeHiDate(std::int64_t group, std::int64_t atOrBelow) {
  Statement& s = prepared(
      "SELECT hi_date FROM fetched_ranges WHERE group_id=? AND lo <= ? AND hi_date IS NOT NULL ORDER BY lo DESC "
      "LIMIT 1");
  ResetOnExit guard(s);
  s.bind({group, atOrBelow});
  return s.step() ? s.columnOptionalInt(0) : std::nullopt;
}

}  // namespace plimsa
