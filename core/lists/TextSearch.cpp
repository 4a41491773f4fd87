// The read store's text search: matching files of one group are read from the full-text
// tables in rowid batches timed to take 0.15 to 0.6 s, their sets collected into
// temp.ids_<n> with their date_max, and at most maxMatches sets kept.
#include <asio/post.hpp>
#include <sqlite3.h>
#include <algorithm>
#include <charconv>
#include <limits>

#include "core/base/Limits.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchText.h"
#include "core/lists/ReadRows.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

using query::decimal;
using reads::eachCachedRow;

namespace {

// A stored cursor as decimal text: an optional sign and digits, nothing else, no overflow.
std::optional<std::int64_t> decimalCursor(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (text.front() == '-' && (plus || text.size() == 1))) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool ReadStore::trigramReady() {
  bool on = false;
  eachCachedRow(*conn_, "SELECT value FROM meta WHERE key='search_tri'", {},
                [&](const Statement& s) { on = !s.isNull(0) && s.columnText(0) == "1"; });
  if (!on) return false;
  bool filling = false;
  const SQLValue args[] = {std::string("backfill_search_tri")};
  eachCachedRow(*conn_, "SELECT 1 FROM upkeep WHERE task=?", args, [&](const Statement&) { filling = true; });
  return !filling;
}

std::optional<std::int64_t> ReadStore::legacySearchCursor() {
  bool on = false;
  eachCachedRow(*conn_, "SELECT value FROM meta WHERE key='search_legacy'", {},
                [&](const Statement& s) { on = !s.isNull(0) && s.columnText(0) == "1"; });
  if (!on) return std::nullopt;
  std::int64_t cursor = 0;
  eachCachedRow(*conn_, "SELECT cursor FROM upkeep WHERE task='backfill_search3'", {}, [&](const Statement& s) {
    if (!s.isNull(0)) cursor = decimalCursor(s.columnText(0)).value_or(0);
  });
  return cursor;
}

std::optional<std::string> ReadStore::wordMatch(std::int64_t group, std::string_view text,
                                                const std::optional<std::string>& poster) {
  std::vector<std::string> parts;
  if (auto words = ftsPrefixQuery(text)) parts.push_back("{name subject poster} : (" + *words + ")");
  if (poster) {
    if (auto words = ftsPrefixQuery(*poster)) parts.push_back("{poster} : (" + *words + ")");
  }
  if (parts.empty()) return std::nullopt;
  std::string expression = "g : \"g" + decimal(group) + "\"";
  for (const auto& part : parts) expression += " AND " + part;
  return expression;
}

std::vector<ReadStore::SearchSource> ReadStore::searchSources(std::int64_t group, const std::string& text,
                                                              const std::optional<std::string>& poster) {
  // The match expressions are made of quoted words of letters and digits only and are bound
  // as values, so what the user typed never becomes SQL or query syntax.
  const auto legacy = legacySearchCursor();
  std::vector<SearchSource> sources;
  const auto inWord = poster || legacy ? std::nullopt : inWordMatch(text, group);
  if (inWord && trigramReady()) {
    lastSearchInWord = true;
    SearchSource source{"search_tri", inWord->query, kInt64Min, std::nullopt};
    // Words of one or two letters are too short for the in-word index; the word index
    // checks them on the same files.
    if (inWord->shortWords) source.extra = wordMatch(group, *inWord->shortWords, std::nullopt);
    sources.push_back(std::move(source));
    return sources;
  }
  lastSearchInWord = false;
  if (auto words = wordMatch(group, text, poster)) sources.push_back({"search3", *words, kInt64Min, std::nullopt});
  if (legacy) {
    // The older tables have no group column; rows up to the cursor are in search3 already.
    if (auto plain = matchExpression(text, poster)) {
      sources.push_back({"search", *plain, *legacy, std::nullopt});
      sources.push_back({"search2", *plain, *legacy, std::nullopt});
    }
  }
  return sources;
}

std::string ReadStore::matchBatchSQL(const std::string& table, bool extra) {
  std::string sql = "SELECT m.id, f.set_id FROM (SELECT rowid AS id FROM " + table + " WHERE " + table +
                    " MATCH ?1 AND rowid > ?2";
  if (extra) sql += " AND EXISTS (SELECT 1 FROM search3 WHERE search3 MATCH ?5 AND search3.rowid = " + table + ".rowid)";
  return sql + " ORDER BY rowid LIMIT ?3) m\nLEFT JOIN files f ON f.id = m.id AND f.group_id = ?4";
}

std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> ReadStore::matchBatch(const SearchSource& source,
                                                                                        std::int64_t cursor,
                                                                                        std::int64_t size,
                                                                                        std::int64_t group) {
  std::vector<SQLValue> values{source.match, cursor, size, group};
  if (source.extra) values.emplace_back(*source.extra);
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> rows;
  reads::stepRows(
      *conn_, conn_->statement(matchBatchSQL(source.table, source.extra.has_value())), values,
      [&](const Statement& s) { rows.emplace_back(s.columnInt(0), s.columnOptionalInt(1)); }, true);
  return rows;
}

Task<bool> ReadStore::searchIDs(std::int64_t n, std::int64_t group, std::string text,
                                std::optional<std::string> poster, std::int64_t dateLow, std::int64_t dateHigh,
                                bool keepOldest, std::optional<OpenTicket> ticket, Progress progress) {
  const std::vector<SearchSource> sources = searchSources(group, text, poster);
  if (sources.empty()) co_return false;

  const std::string ids = "temp.ids_" + decimal(n);
  const std::string d = keepOldest ? "DESC" : "ASC";
  const std::string insertSQL =
      "INSERT OR IGNORE INTO " + ids + "(id, k) SELECT id, date_max FROM sets WHERE id = ? AND date_max BETWEEN ? AND ?";
  const std::string trimSQL =
      "DELETE FROM " + ids + " WHERE id IN (SELECT id FROM " + ids + " ORDER BY k " + d + ", id " + d + " LIMIT ?)";
  const std::string edgeSQL = std::string("SELECT ") + (keepOldest ? "max" : "min") + "(k) FROM " + ids;
  struct Forget {
    SQLConnection& c;
    const std::string &a, &b, &e;
    ~Forget() { c.forget({a, b, e}); }
  } forget{*conn_, insertSQL, trimSQL, edgeSQL};

  bool indexed = false;
  // Drops the `excess` sets furthest from the kept end (the oldest, or the newest when the
  // oldest are kept), indexing the table on its first trim.
  const auto trim = [&](std::int64_t excess) {
    if (!indexed) {
      conn_->execute("CREATE INDEX temp.ids_" + decimal(n) + "_k ON ids_" + decimal(n) + "(k, id)");
      indexed = true;
    }
    const SQLValue limit[] = {excess};
    eachCachedRow(*conn_, trimSQL, limit, [](const Statement&) {});
  };

  std::int64_t step = sliceRows, matched = 0;
  bool capped = false;
  lastMatchRowsRead = 0;
  const std::int64_t slack = maxMatches < 10 ? 1 : maxMatches / 10;
  for (const SearchSource& source : sources) {
    std::int64_t cursor = source.start;
    for (;;) {
      checkTicket(ticket);
      const auto started = conn_->now();
      const auto batch = conn_->watched(ticket, [&] { return matchBatch(source, cursor, step, group); });
      lastMatchRowsRead += conn_->lastSteps();
      conn_->execute("BEGIN");
      try {
        for (const auto& [rowid, set] : batch) {
          if (!set) continue;
          const SQLValue values[] = {*set, dateLow, dateHigh};
          eachCachedRow(*conn_, insertSQL, values, [](const Statement&) {});
          matched += sqlite3_changes(conn_->db());
        }
        if (matched > maxMatches + slack) {
          trim(matched - maxMatches);
          matched = maxMatches;
          capped = true;
          if (skipBeyondCut) {
            // Sets beyond the kept edge can never stay; later batches skip them.
            std::optional<std::int64_t> edge;
            eachCachedRow(*conn_, edgeSQL, {}, [&](const Statement& s) { edge = s.columnOptionalInt(0); });
            if (edge && keepOldest) dateHigh = std::min(dateHigh, *edge);
            if (edge && !keepOldest) dateLow = std::max(dateLow, *edge);
          }
        }
      } catch (...) {
        try {
          conn_->execute("ROLLBACK");
        } catch (...) {
          // The batch's own error is the one to report.
        }
        throw;
      }
      conn_->execute("COMMIT");
      if (static_cast<std::int64_t>(batch.size()) < step) break;
      for (const auto& row : batch) cursor = std::max(cursor, row.first);
      const double t = std::chrono::duration<double>(conn_->now() - started).count();
      if (t < 0.15) {
        step = std::min<std::int64_t>(2 * step, 400000);
      } else if (t > 0.6) {
        step = std::max<std::int64_t>(step, 2000) / 2;
      }
      if (progress) progress(ListBuild{std::min(maxMatches, matched), 0, false, std::nullopt});
      if (sliceHook) {
        co_await (*sliceHook)();
      } else {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }
  }
  if (matched > maxMatches) {
    trim(matched - maxMatches);
    capped = true;
  }
  co_return capped;
}

}  // namespace plimsa
