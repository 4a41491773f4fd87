// The streamed build of a list, for the lists no keyed view serves and no text search
// feeds: one scan of the sets table in id order, in timed slices, takes each passing set's
// compact key (OrderKeys); the keys are sorted in memory and the ids come out in list order.
// The name order, whose texts would not fit a compact key, keeps only which sets pass and
// walks the name index, which is already in list order. Every slice gives way to other calls
// of the actor and can be abandoned through the ticket.
#include <asio/post.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "core/base/Limits.h"
#include "core/db/PosterSQL.h"
#include "core/db/QuerySupport.h"
#include "core/lists/OrderKeys.h"
#include "core/lists/ReadRows.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

using query::decimal;
using reads::eachCachedRow;
using reads::eachRow;

namespace {

// Rows of the scan per slice: grown while slices are short, so that the scan runs at the
// speed of the table, and halved when one keeps the actor too long.
std::int64_t adaptScan(std::int64_t size, double seconds) {
  if (seconds < 0.1) return std::min<std::int64_t>(2 * size, 8'000'000);
  if (seconds > 0.4) return std::max<std::int64_t>(size / 2, 1000);
  return size;
}

// The key columns the scan reads after s.id, by order.
std::string keyColumns(SetSort sort) {
  switch (sort) {
    case SetSort::date: return "s.date_max";
    case SetSort::size: return "s.bytes_sum";
    case SetSort::name: return "0";
    case SetSort::posterName:
    case SetSort::posterEmail: return "s.poster_id";
    case SetSort::completeness: return "s.parts_seen, s.parts_total, s.files_seen, s.file_total";
  }
  return "s.date_max";
}

// The same value as the SQL completeness order, operation by operation, so that equal sets
// tie and all others compare as they do there.
double completeness(std::int64_t partsSeen, std::int64_t partsTotal, std::int64_t filesSeen, std::int64_t fileTotal) {
  return static_cast<double>(partsSeen) / static_cast<double>(std::max<std::int64_t>(partsTotal, 1)) *
         static_cast<double>(filesSeen) / static_cast<double>(std::max({fileTotal, filesSeen, std::int64_t{1}}));
}

}  // namespace

bool ReadStore::streams(const SetQuery& query) {
  return streamedBuilds && (query.sort != SetSort::name || indexExists("sets_name"));
}

Task<std::vector<std::int64_t>> ReadStore::streamedBuild(std::int64_t group, SetQuery query, std::int64_t now,
                                                         std::optional<std::int64_t> cut,
                                                         std::optional<std::int64_t> sets,
                                                         std::optional<OpenTicket> ticket, Progress progress) {
  ++streamedBuildsRun;
  const FilterSQL f = filterSQL(query, now, false);
  const bool posterPart = query.poster && !query.poster->empty();
  const std::int64_t end = cut.value_or(highestSetID());
  // A group holding most of the table is read along the table; a smaller one through its
  // own index, so that the scan does not step over other groups' rows.
  const bool dense = sets && *sets * 2 >= end;
  std::string scan = "SELECT s.id, " + keyColumns(query.sort) + " FROM sets s" + (dense ? " NOT INDEXED" : "");
  if (posterPart) scan += " CROSS JOIN posters p ON p.id = s.poster_id";
  scan += " WHERE s.id > ? AND s.id <= ? AND s.group_id = ?";
  for (const auto& part : f.wheres) scan += " AND " + part;
  struct Forget {
    SQLConnection& c;
    const std::string& sql;
    ~Forget() { c.forget(sql); }
  } forget{*conn_, scan};
  const auto giveWay = [this]() -> Task<void> {
    if (sliceHook) {
      co_await (*sliceHook)();
    } else {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };
  const std::int64_t expected = sets.value_or(0);
  const auto report = [&](std::int64_t done, std::int64_t total) {
    if (progress) progress(ListBuild{done, std::max(total, done), false, std::nullopt});
  };

  OrderKeys keys;
  if (sets) keys.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*sets, end)));
  std::int64_t lo = 0, size = std::max<std::int64_t>(sliceRows, 1) * 8;
  while (lo < end) {
    checkTicket(ticket);
    const auto started = conn_->now();
    const std::int64_t hi = end - lo > size ? lo + size : end;
    std::vector<SQLValue> values{lo, hi, group};
    values.insert(values.end(), f.args.begin(), f.args.end());
    conn_->watched(ticket, [&] {
      eachCachedRow(*conn_, scan, values, [&](const Statement& s) {
        const std::int64_t id = s.columnInt(0);
        switch (query.sort) {
          case SetSort::date:
          case SetSort::size: keys.add(OrderKeys::signedKey(s.columnInt(1)), id); break;
          case SetSort::name: keys.add(0, id); break;
          case SetSort::posterName:
          case SetSort::posterEmail: keys.add(static_cast<std::uint64_t>(s.columnInt(1)), id); break;
          case SetSort::completeness:
            keys.add(OrderKeys::realKey(completeness(s.columnInt(1), s.columnInt(2), s.columnInt(3), s.columnInt(4))),
                     id);
            break;
        }
      });
    });
    lo = hi;
    size = adaptScan(size, std::chrono::duration<double>(conn_->now() - started).count());
    report(static_cast<std::int64_t>(keys.size()), 2 * expected);
    co_await giveWay();
  }

  const auto count = static_cast<std::int64_t>(keys.size());
  std::vector<std::int64_t> named;  // the ids in list order
  if (isPosterSort(query.sort)) {
    // Each poster's sort key once, then its rank stands for it in every row.
    const auto wanted = keys.distinctKeys();
    std::vector<std::pair<std::uint64_t, std::string>> texts;
    texts.reserve(wanted.size());
    const bool email = query.sort == SetSort::posterEmail;
    conn_->watched(ticket, [&] {
      eachRow(*conn_, "SELECT id, name FROM posters", {}, [&](const Statement& s) {
        const auto id = static_cast<std::uint64_t>(s.columnInt(0));
        if (!std::binary_search(wanted.begin(), wanted.end(), id)) return;
        texts.emplace_back(id, PosterSQL::sortKey(s.columnText(1), email));
      });
    });
    keys.rank(std::move(texts));
  }
  checkTicket(ticket);
  if (query.sort == SetSort::name) {
    // Which ids pass, as bits from the lowest; the name index gives their order.
    const auto& entries = keys.entries();
    const std::int64_t base = entries.empty() ? 0 : entries.front().id;
    std::vector<std::uint64_t> passes(
        entries.empty() ? 0 : static_cast<std::size_t>((entries.back().id - base) / 64 + 1), 0);
    for (const auto& e : entries) passes[static_cast<std::size_t>((e.id - base) / 64)] |= 1ULL << ((e.id - base) % 64);
    keys = OrderKeys();
    named.reserve(static_cast<std::size_t>(count));
    const std::string direction = query.ascending ? " ASC" : " DESC";
    const SQLValue bounds[] = {group, end};
    conn_->watched(ticket, [&] {
      eachRow(*conn_,
              "SELECT id FROM sets INDEXED BY sets_name WHERE group_id = ? AND id <= ? ORDER BY name COLLATE NOCASE" +
                  direction + ", id" + direction,
              bounds, [&](const Statement& s) {
                const std::int64_t id = s.columnInt(0);
                if (id < base || passes.empty()) return;
                const auto at = static_cast<std::uint64_t>(id - base);
                if (at / 64 < passes.size() && ((passes[at / 64] >> (at % 64)) & 1) != 0) named.push_back(id);
              });
    });
  } else {
    keys.sort(query.ascending);
  }

  if (query.sort != SetSort::name) {
    named.reserve(keys.size());
    for (const auto& e : keys.entries()) named.push_back(e.id);
  }
  report(2 * count, 2 * count);
  co_return named;
}

}  // namespace plimsa
