// The shelves of set cards of a library group: fixed shelves paged by seeks on their sort
// key, and a results shelf built once into a numbered table and paged from it; the home
// page's newest shelves of several groups, read with their total.
#include <algorithm>

#include "core/db/QuerySupport.h"
#include "core/db/SearchText.h"
#include "core/db/SetRowColumns.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

using query::decimal;

namespace ShelfKinds {

// Reads set rows in two ways. A fixed shelf goes straight to the sets table; each page with rows
// leaves a cursor, and a request that starts where that page ended seeks from it, while other
// offsets skip rows by count. A results shelf is first built into a temporary table, whose
// positions then serve its pages until a request at offset 0 or with another key replaces it. The
// methods ending in Here do the reading on the store's connection, and the public ones run them
// through run or onActor.
const char* rawValue(ShelfKind kind) noexcept {
  switch (kind) {
    case ShelfKind::newest: return "newest";
    case ShelfKind::largest: return "largest";
    case ShelfKind::pictures: return "pictures";
    case ShelfKind::completeWithRepair: return "completeWithRepair";
  }
  return "newest";
}

// Compares with the rawValue texts of allCases, so a new kind has to be added to both before it
// can be read back. The match is exact: "Newest" gives nullopt.
std::optional<ShelfKind> fromRaw(std::string_view raw) noexcept {
  for (const ShelfKind kind : allCases) {
    if (raw == rawValue(kind)) return kind;
  }
  return std::nullopt;
}

SetQuery archiveQuery(ShelfKind kind) {
  SetQuery query;
  switch (kind) {
    case ShelfKind::newest: break;
    case ShelfKind::largest: query.sort = SetSort::size; break;
    case ShelfKind::pictures: query.kinds = {FileKind::picture}; break;
    case ShelfKind::completeWithRepair: query.completeOnly = true; break;
  }
  return query;
}

SetQuery resultsQuery(SetQuery query) {
  // This test has to come before the sort is overwritten. A list sorted by size ascending becomes
  // date descending, while one sorted by date ascending keeps its direction.
  if (query.sort != SetSort::date) query.ascending = false;
  query.sort = SetSort::date;
  return query;
}

}  // namespace ShelfKinds

namespace {

constexpr std::int64_t kShelfPage = 200;
constexpr std::size_t kMaxCursors = 64;

struct ShelfSQL {
  std::string condition;  // after "WHERE s.group_id = ?"
  std::string order;
  // Has to compare the same columns as order, in the same sequence. The row value comparison with
  // < fits two DESC keys, so the next page starts right after the last row even when several sets
  // share a date.
  std::string seek;
  bool bySize = false;
};

ShelfSQL shelfSQL(ShelfKind kind) {
  const std::string byDate = "s.date_max DESC, s.id DESC";
  const std::string afterDate = "(s.date_max, s.id) < (?, ?)";
  switch (kind) {
    case ShelfKind::newest: return {"", byDate, afterDate};
    case ShelfKind::largest: return {"", "s.bytes_sum DESC, s.id DESC", "(s.bytes_sum, s.id) < (?, ?)", true};
    case ShelfKind::pictures: return {" AND s.kind = " + kindValues({FileKind::picture}).front(), byDate, afterDate};
    case ShelfKind::completeWithRepair:
      return {std::string(" AND s.par2_files > 0 AND ") + kCompleteClause, byDate, afterDate};
  }
  return {"", byDate, afterDate};
}

std::vector<SetRow> readRows(SQLConnection& conn, Statement& s, std::span<const SQLValue> values) {
  std::vector<SetRow> rows;
  const auto started = conn.now();
  try {
    s.bind(values);
    while (s.step()) rows.push_back(readSetRow(s));
  } catch (...) {
    conn.finish(s, started);
    throw;
  }
  conn.finish(s, started);
  return rows;
}

// Requests with equal keys share one built table, so whatever changes the rows has to be in the
// key. The sort is left out because resultsQuery has already set it to date. An absent poster and
// an empty one give the same key.
std::string resultsKey(std::int64_t group, const SetQuery& q, std::int64_t now) {
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  auto kinds = kindValues(q.kinds);
  std::sort(kinds.begin(), kinds.end());
  std::string kindText;
  for (std::size_t i = 0; i < kinds.size(); ++i) kindText += (i > 0 ? "," : "") + kinds[i];
  // The age cutoff moves with the clock, so the key holds the hour too: now = 7199 gives 1 and now
  // = 7200 gives 2, and a page asked for after that change rebuilds the table.
  const std::string age = q.maxAgeDays ? decimal(*q.maxAgeDays) + " " + decimal(now / 3600) : "";
  const std::vector<std::string> parts = {decimal(group),
                                          q.text,
                                          q.poster.value_or(""),
                                          flag(q.completeOnly),
                                          flag(q.hasPar2),
                                          flag(q.hideGone),
                                          kindText,
                                          age,
                                          flag(q.ascending),
                                          q.dateFrom ? decimal(*q.dateFrom) : "",
                                          q.dateTo ? decimal(*q.dateTo) : ""};
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) key += (i > 0 ? "\x1f" : "") + parts[i];
  return key;
}

}  // namespace

std::vector<SetRow> ReadStore::shelfHere(std::int64_t group, ShelfKind kind, std::int64_t offset, std::int64_t limit) {
  const std::string key = decimal(group) + " " + ShelfKinds::rawValue(kind);
  const ShelfSQL sql = shelfSQL(kind);
  const std::string head =
      "SELECT " + kSetRowColumns + " FROM sets s JOIN posters p ON p.id = s.poster_id\nWHERE s.group_id = ?" + sql.condition;
  limit = std::clamp<std::int64_t>(limit, 1, kShelfPage);
  std::vector<SetRow> rows;
  const auto cursor = shelfCursors.find(key);
  // A cursor fits one offset, the one after its page: after rows 0 to 199 it holds 200. Asking for
  // 200 seeks; asking for 400, or for the same page again, takes the OFFSET query below.
  if (offset > 0 && cursor != shelfCursors.end() && cursor->second.first == offset) {
    // The next page in order: seek past the last card handed out, reading nothing before it.
    std::vector<SQLValue> values{group};
    values.insert(values.end(), cursor->second.second.begin(), cursor->second.second.end());
    values.emplace_back(limit);
    rows = readRows(*conn_, conn_->statement(head + " AND " + sql.seek + " ORDER BY " + sql.order + " LIMIT ?"), values);
  } else {
    const SQLValue values[] = {group, limit, std::max<std::int64_t>(offset, 0)};
    rows = readRows(*conn_, conn_->statement(head + " ORDER BY " + sql.order + " LIMIT ? OFFSET ?"), values);
  }
  if (!rows.empty()) {
    const SetRow& last = rows.back();
    // Stored after both kinds of read, so the page after a jump by OFFSET can seek again.
    shelfCursors[key] = {std::max<std::int64_t>(offset, 0) + static_cast<std::int64_t>(rows.size()),
                         {sql.bySize ? last.bytes : last.dateMax, last.id}};
    // All cursors go at once, the one just stored included. This costs speed alone, since the next
    // page then falls back to OFFSET.
    if (shelfCursors.size() > kMaxCursors) shelfCursors.clear();
  }
  return rows;
}

Task<std::vector<SetRow>> ReadStore::shelfResultsHere(std::int64_t group, SetQuery query, std::int64_t now,
                                                      std::int64_t offset, std::int64_t limit, OpenTicket ticket) {
  query = ShelfKinds::resultsQuery(std::move(query));
  const std::string key = resultsKey(group, query, now);
  // Offset 0 rebuilds even under an unchanged key, so a first page shows the current sets. Later
  // pages keep to the numbered table and do not shift as sets arrive.
  if (offset == 0 || !results || results->first != key) {
    checkTicket(ticket);
    const auto stats = groupStats(group);
    const bool posterViaWords = query.poster && !query.poster->empty() && stats && posterWordSets < (*stats)[0];
    // Taken before the build can suspend, so that another build started meanwhile gets different
    // table names.
    const std::int64_t n = ++next;
    bool capped = false;
    std::int64_t count = 0;
    try {
      capped = co_await fillRowTable(n, group, query, now, std::nullopt, posterViaWords,
                                     stats ? std::optional<std::int64_t>((*stats)[0]) : std::nullopt, ticket, {});
      Statement s(conn_->db(), "SELECT count(*) FROM temp.view_rows_" + decimal(n));
      if (s.step()) count = s.columnInt(0);
    } catch (...) {
      dropBuildTables(n);
      throw;
    }
    // The old table is dropped after the new one is complete, so a failed or abandoned build
    // leaves the earlier results readable.
    if (results) {
      try {
        conn_->execute("DROP TABLE IF EXISTS temp.view_rows_" + decimal(results->second));
      } catch (const DBError&) {
        // The old table goes with the connection at the latest.
      }
    }
    results = {key, n};
    resultsInfo = {count, capped};
    ++resultBuilds;
  }
  const std::int64_t start = std::max<std::int64_t>(offset, 0);
  // Positions start at 1 and BETWEEN includes both ends: offset 200 with limit 50 reads 201 to
  // 250. A set deleted since the build drops out of the join, so a page can be shorter than its
  // limit.
  const std::vector<SQLValue> bounds{start + 1, start + std::clamp<std::int64_t>(limit, 1, kShelfPage)};
  Statement s(conn_->db(), "SELECT " + kSetRowColumns + " FROM temp.view_rows_" + decimal(results->second) +
                               " v JOIN sets s ON s.id = v.id\nJOIN posters p ON p.id = s.poster_id WHERE v.pos BETWEEN ? "
                               "AND ? ORDER BY v.pos");
  co_return readRows(*conn_, s, bounds);
}

std::optional<SetRow> ReadStore::newestCompleteSetHere(std::int64_t group) {
  const SQLValue values[] = {group};
  auto rows = readRows(*conn_,
                       conn_->statement("SELECT " + kSetRowColumns +
                                        " FROM sets s JOIN posters p ON p.id = s.poster_id\nWHERE s.group_id = ? AND " +
                                        kCompleteClause + " ORDER BY s.date_max DESC, s.id DESC LIMIT 1"),
                       values);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Task<std::vector<SetRow>> ReadStore::shelf(std::int64_t group, ShelfKind kind, std::int64_t offset, std::int64_t limit) {
  co_return co_await run([=, this]() -> Task<std::vector<SetRow>> { co_return shelfHere(group, kind, offset, limit); });
}

Task<NewestShelves> ReadStore::newestShelves(std::vector<std::int64_t> groups, std::int64_t limit,
                                             std::set<std::int64_t> elsewhere) {
  return onActor([this, groups = std::move(groups), limit, elsewhere = std::move(elsewhere)] {
    // One snapshot: a writer committing between the rows and the total would leave cards
    // the total does not count, and those would be offered as new.
    NewestShelves out;
    const auto started = conn_->beginRead();
    try {
      for (const std::int64_t group : groups) {
        // The rows stay parallel to groups: a group in elsewhere gets an empty vector in its
        // place, and still counts in the total below.
        out.rows.push_back(elsewhere.count(group) ? std::vector<SetRow>{}
                                                  : shelfHere(group, ShelfKind::newest, 0, limit));
      }
      out.total = setTotalHere(groups);
    } catch (...) {
      conn_->endRead(started);
      throw;
    }
    conn_->endRead(started);
    return out;
  });
}

Task<std::vector<SetRow>> ReadStore::shelfResults(std::int64_t group, SetQuery query, std::int64_t now,
                                                  std::int64_t offset, std::int64_t limit, OpenTicket ticket) {
  co_return co_await run([=, this, query = std::move(query), ticket = std::move(ticket)]() -> Task<std::vector<SetRow>> {
    co_return co_await shelfResultsHere(group, query, now, offset, limit, ticket);
  });
}

// Returns what the last finished results build left behind, so it belongs to the shelfResults call
// before it.
Task<ShelfResultsInfo> ReadStore::shelfResultsInfo() {
  co_return co_await run([this]() -> Task<ShelfResultsInfo> { co_return resultsInfo; });
}

Task<std::optional<SetRow>> ReadStore::newestCompleteSet(std::int64_t group) {
  co_return co_await run([=, this]() -> Task<std::optional<SetRow>> { co_return newestCompleteSetHere(group); });
}

}  // namespace plimsa
