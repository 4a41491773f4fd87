// The sliced build of a list's row table: candidate ids with their dates into temp.ids_<n>
// (a walk of the group's date index, or the text search), then, when filters or another sort
// key apply, the sort keys of the passing sets into temp.keys_<n>, then one ordered copy into
// temp.view_rows_<n>. Every slice is timed to take 0.15 to 0.6 s, reports progress, gives way
// to other calls of the actor and can be abandoned through the ticket.
#include <asio/post.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "core/base/Limits.h"
#include "core/db/QuerySupport.h"
#include "core/lists/ReadRows.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

using query::decimal;
using reads::eachCachedRow;
using reads::eachRow;

namespace {

// The next slice size for a slice that took `seconds`.
std::int64_t adaptSlice(std::int64_t size, double seconds) {
  // A slice of 300000 rows that took 0.1 s grows to the cap of 400000, not to 600000.
  if (seconds < 0.15) return std::min<std::int64_t>(2 * size, 400000);
  // Halving stops at 1000: 5000 becomes 2500, but 1500 becomes 1000.
  if (seconds > 0.6) return size < 2000 ? 1000 : size / 2;
  return size;
}

// The part must not be empty, or find would match at the same place again and the loop would not
// end.
std::string without(std::string text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

}  // namespace

ReadStore::SlicedSQL ReadStore::slicedSQL(std::int64_t n, const SetQuery& query, std::int64_t now, bool posterViaWords,
                                          bool textSearch) {
  FilterSQL f = filterSQL(query, now, posterViaWords);
  if (!textSearch) {
    // The date walk applies the date limits itself.
    if (query.hasDateRange()) {
      // Relies on the order in which filterSQL appends conditions: the date range last, with two
      // arguments, and the age limit before it, with one. Taking them off in another order would
      // remove the wrong ones.
      f.wheres.pop_back();
      f.args.resize(f.args.size() - 2);
    }
    if (query.hasAgeLimit()) {
      f.wheres.pop_back();
      f.args.pop_back();
    }
  }
  const std::string number = decimal(n);
  SlicedSQL plan;
  // For a date order without filters, the date stored in the ids table is already the sort key, so
  // plan.rows stays empty and slicedBuild skips the key walk.
  if (textSearch || query.sort != SetSort::date || !f.wheres.empty() || f.needPoster) {
    // A collation does not travel with a stored value, so it is cut from the key here and the
    // final ORDER BY adds it for the name sort. CROSS JOIN makes SQLite loop over the ids first,
    // which keeps a slice to its id range.
    std::string rows = "INSERT INTO temp.keys_" + number + "(id, k) SELECT s.id, " + without(f.orderKey, " COLLATE NOCASE") +
                       " FROM temp.ids_" + number + " m CROSS JOIN sets s ON s.id = m.id";
    if (f.needPoster) rows += " JOIN posters p ON p.id = s.poster_id";
    rows += "\nWHERE m.id > ? AND m.id <= ? AND s.group_id = ?";
    for (const auto& part : f.wheres) rows += " AND " + part;
    plan.rows = std::move(rows);
    plan.rowArgs = std::move(f.args);
  }
  // Both walk statements share these numbered parameters, and slicedBuild binds seven values to
  // each; ?4 is the row offset in the edge query but the fence date in the insert.
  const std::string walk =
      "FROM sets INDEXED BY sets_date WHERE group_id = ?1 AND (date_max, id) > (?2, ?3) AND date_max <= ?7";
  plan.idsEdge = "SELECT date_max, id " + walk + " ORDER BY date_max ASC, id ASC LIMIT 1 OFFSET ?4";
  // Slices are separate transactions, so a set whose date_max rises in between can be met again;
  // OR IGNORE keeps its first row.
  plan.ids = "INSERT OR IGNORE INTO temp.ids_" + number + "(id, k) SELECT id, date_max " + walk +
             " AND (date_max, id) <= (?4, ?5) AND id <= ?6 ORDER BY id";
  plan.rowsEdge = "SELECT id FROM temp.ids_" + number + " WHERE id > ? ORDER BY id LIMIT 1 OFFSET ?";
  // No pos is given, so SQLite numbers the rows 1, 2, 3 in the order of the SELECT, which is the
  // list order. Sets with equal keys are ordered by id in the same direction.
  plan.order = "INSERT INTO temp.view_rows_" + number + "(id) SELECT id FROM temp." + (plan.rows ? "keys" : "ids") + "_" +
               number + " ORDER BY k" + (query.sort == SetSort::name ? " COLLATE NOCASE" : "") + " " + f.direction +
               ", id " + f.direction;
  return plan;
}

Task<bool> ReadStore::slicedBuild(std::int64_t n, std::int64_t group, SetQuery query, std::int64_t now,
                                  bool posterViaWords, bool textSearch, std::optional<std::int64_t> total,
                                  std::optional<std::int64_t> cut, std::optional<OpenTicket> ticket, Progress progress) {
  const std::string number = decimal(n);
  conn_->execute("CREATE TEMP TABLE ids_" + number + "(id INTEGER PRIMARY KEY, k)");
  const SlicedSQL plan = slicedSQL(n, query, now, posterViaWords, textSearch);
  struct Forget {
    SQLConnection& c;
    const SlicedSQL& plan;
    // Runs on exceptions too. The texts carry this build's table number, so a build with another
    // number could not reuse the statements.
    ~Forget() { c.forget({plan.idsEdge, plan.ids, plan.rowsEdge, plan.rows.value_or(std::string())}); }
  } forget{*conn_, plan};
  const auto giveWay = [this]() -> Task<void> {
    if (sliceHook) {
      co_await (*sliceHook)();
    } else {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };

  // The lowest date_max wanted: the later of dateFrom and the age cutoff.
  std::optional<std::int64_t> low;
  if (query.hasAgeLimit()) low = ageCutoff(now, *query.maxAgeDays);
  // With an age cutoff of 250 and a dateFrom of 100 the walk starts at 250. kInt64Min counts as no
  // limit, which also keeps *low - 1 below from overflowing.
  if (query.dateFrom && *query.dateFrom != kInt64Min) low = std::max(low.value_or(kInt64Min), *query.dateFrom);
  if (low && *low == kInt64Min) low.reset();  // a cutoff beyond the range keeps everything

  bool capped = false;
  std::int64_t count = 0;
  if (textSearch) {
    const std::optional<std::string> poster =
        posterViaWords && query.poster && !query.poster->empty() ? query.poster : std::nullopt;
    capped = co_await searchIDs(n, group, query.text, poster, low.value_or(kInt64Min), query.dateTo.value_or(kInt64Max),
                                query.sort == SetSort::date && query.ascending, ticket, progress);
    eachRow(*conn_, "SELECT count(*) FROM temp.ids_" + number, {}, [&](const Statement& s) { count = s.columnInt(0); });
  } else {
    // The date walk: a (date, id) cursor just below the first wanted set, and fences found
    // by skipping at most one slice past it in the group's date index.
    std::int64_t cursorDate = low ? *low - 1 : kInt64Min, cursorID = low ? kInt64Max : 0;
    const std::int64_t high = query.dateTo.value_or(kInt64Max);
    const std::int64_t idBound = cut.value_or(kInt64Max);
    // Each set counts once per walk: 1000 sets with a key walk to follow make 2000. An unknown
    // total stays 0.
    const std::int64_t expected = total ? *total * (plan.rows ? 2 : 1) : 0;
    std::int64_t size = sliceRows;
    for (;;) {
      checkTicket(ticket);
      const auto started = conn_->now();
      bool last = false;
      conn_->watched(ticket, [&] {
        // One read transaction spans the edge query and the insert, so that a commit in between
        // cannot change which sets lie up to the fence.
        const auto read = conn_->beginRead();
        try {
          std::int64_t fenceDate = kInt64Max, fenceID = kInt64Max;
          const SQLValue edge[] = {group, cursorDate, cursorID, size - 1, SQLNull{}, SQLNull{}, high};
          // Stays true when fewer than size sets remain; the fence is then the maximum and this
          // slice takes the rest. With size steady at 1000, 2500 sets give two fences and a last
          // slice of 500, and 2000 sets end with an empty slice.
          last = true;
          eachCachedRow(*conn_, plan.idsEdge, edge, [&](const Statement& s) {
            fenceDate = s.columnInt(0);
            fenceID = s.columnInt(1);
            last = false;
          });
          const SQLValue slice[] = {group, cursorDate, cursorID, fenceDate, fenceID, idBound, high};
          eachCachedRow(*conn_, plan.ids, slice, [](const Statement&) {});
          // Has to follow the insert directly, since sqlite3_changes reports the latest one;
          // ignored duplicates are not in it.
          count += sqlite3_changes(conn_->db());
          cursorDate = fenceDate;
          cursorID = fenceID;
        } catch (...) {
          conn_->endRead(read);
          throw;
        }
        conn_->endRead(read);
      });
      if (last) break;
      // Measured before giveWay, so time spent on other calls does not shrink the next slice.
      size = adaptSlice(size, std::chrono::duration<double>(conn_->now() - started).count());
      if (progress) progress(ListBuild{count, expected == 0 ? 0 : std::max(expected, count), false, std::nullopt});
      co_await giveWay();
    }
  }

  if (plan.rows) {
    // The key walk: the ids in id order, slice by slice, keeping the sets that pass.
    conn_->execute("CREATE TEMP TABLE keys_" + number + "(id INTEGER PRIMARY KEY, k)");
    std::int64_t lo = kInt64Min, size = sliceRows, keyed = 0;
    for (;;) {
      checkTicket(ticket);
      const auto started = conn_->now();
      std::int64_t hi = kInt64Max;
      bool last = true;
      const SQLValue edge[] = {lo, size - 1};
      eachCachedRow(*conn_, plan.rowsEdge, edge, [&](const Statement& s) {
        hi = s.columnInt(0);
        last = false;
      });
      std::vector<SQLValue> values{lo, hi, group};
      values.insert(values.end(), plan.rowArgs.begin(), plan.rowArgs.end());
      conn_->watched(ticket, [&] { eachCachedRow(*conn_, *plan.rows, values, [](const Statement&) {}); });
      if (last) break;
      keyed += size;
      lo = hi;
      size = adaptSlice(size, std::chrono::duration<double>(conn_->now() - started).count());
      if (progress) progress(ListBuild{count + std::min(count, keyed), 2 * count, false, std::nullopt});
      co_await giveWay();
    }
  }
  const std::int64_t work = plan.rows ? 2 * count : count;
  if (progress) progress(ListBuild{work, work, false, std::nullopt});

  // The ordered copy is a single statement and cannot give way partway, so the ticket is checked
  // once more before it.
  checkTicket(ticket);
  conn_->watched(ticket, [&] { conn_->runOnce(plan.order); });
  for (const char* name : {"ids", "keys"}) {
    try {
      conn_->execute(std::string("DROP TABLE IF EXISTS temp.") + name + "_" + number);
    } catch (const DBError&) {
      // The tables go with the connection at the latest.
    }
  }
  co_return capped;
}

// Fills the table in one of three ways: a small group without a text search by one ordered INSERT,
// a query that streams accepts from ids sorted in memory, and the rest by slicedBuild. If held is
// given and the streamed way is taken, the ids go there and the table stays empty; the other ways
// leave held alone.
Task<bool> ReadStore::fillRowTable(std::int64_t n, std::int64_t group, SetQuery query, std::int64_t now,
                                   std::optional<std::int64_t> cut, bool posterViaWords, std::optional<std::int64_t> sets,
                                   std::optional<OpenTicket> ticket, Progress progress,
                                   std::optional<std::vector<std::int64_t>>* held) {
  conn_->execute("CREATE TEMP TABLE view_rows_" + decimal(n) + "(pos INTEGER PRIMARY KEY, id INTEGER NOT NULL)");
  const bool posterGiven = query.poster && !query.poster->empty();
  const auto m = matchExpression(query.text, posterViaWords && posterGiven ? query.poster : std::nullopt);
  if (!m && sets && !posterViaWords && *sets <= slicedBuildSets) {
    checkTicket(ticket);
    const auto [sql, values] = orderedSelect("INSERT INTO temp.view_rows_" + decimal(n) + "(id) ", group, query, now,
                                             cut.value_or(0), !cut);
    conn_->watched(ticket, [&] { conn_->runOnce(sql, values); });
    co_return false;
  }
  if (!m && !posterViaWords && streams(query)) {
    auto ids = co_await streamedBuild(group, std::move(query), now, cut, sets, ticket, std::move(progress));
    if (held != nullptr) {
      *held = std::move(ids);
      co_return false;
    }
    // Copied into the table in batches, each inside one transaction of the temporary schema.
    const std::string insert = "INSERT INTO temp.view_rows_" + decimal(n) + "(pos, id) VALUES(?, ?)";
    constexpr std::size_t kBatch = 1'000'000;
    for (std::size_t written = 0; written < ids.size();) {
      checkTicket(ticket);
      conn_->execute("BEGIN");
      try {
        Statement s(conn_->db(), insert);
        for (const std::size_t stop = std::min(ids.size(), written + kBatch); written < stop; ++written) {
          // written carries on across batches, so pos runs from 1 without gaps, as reading pages
          // by position requires.
          s.bindInt(1, static_cast<std::int64_t>(written) + 1);
          s.bindInt(2, ids[written]);
          s.step();
          s.reset();
        }
        conn_->execute("COMMIT");
      } catch (...) {
        // A failing ROLLBACK is swallowed so that the throw below passes on the error that ended
        // the batch.
        try {
          conn_->execute("ROLLBACK");
        } catch (const DBError&) {
        }
        throw;
      }
    }
    co_return false;
  }
  co_return co_await slicedBuild(n, group, std::move(query), now, posterViaWords, m.has_value(), sets, cut, ticket,
                                 std::move(progress));
}

}  // namespace plimsa
