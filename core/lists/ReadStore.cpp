/*
 * Answers list reads (open a view, rows of a window, positions of sets) from one SQLite connection
 * on one actor thread. openViewHere plans in a single read snapshot and ends in one of two ways: a
 * keyed view, which keeps no rows and seeks by sort key, or a view whose order was built up front,
 * in memory or in a temporary table. Window reads go through a page cache per view, while ids and
 * positions are looked up directly. Views share the merge log, whose generation tells when cached
 * pages are out of date. The functions ending in Here expect to run on the actor; the public ones
 * hop there first.
 */
#include "core/lists/ReadStore.h"

#include <asio/post.hpp>
#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "core/archive/order/ArchiveSortFileView.h"
#include "core/base/PlimsaError.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchText.h"
#include "core/db/SetRowColumns.h"
#include "core/lists/PositionIndex.h"
#include "core/lists/PositionIndexAhead.h"
#include "core/lists/ReadRows.h"

namespace plimsa {

using query::decimal;
using reads::eachCachedRow;
using reads::eachRow;
using reads::placeholders;

namespace {

// View 7 lives in temp.view_rows_7. dropBuildTables spells the same name by itself, so the two
// have to change together.
std::string rowsTable(std::int64_t view) { return "temp.view_rows_" + decimal(view); }

}  // namespace

// Value first, then id: keyCompare binds them in this order to its placeholders. The variant
// decides whether the value is bound as text or as an integer, which matters because SQLite orders
// integers before text whatever they contain.
std::vector<SQLValue> ReadStore::Key::values() const {
  std::vector<SQLValue> out;
  if (const auto* text = std::get_if<std::string>(&value)) {
    out.emplace_back(*text);
  } else {
    out.emplace_back(std::get<std::int64_t>(value));
  }
  out.emplace_back(id);
  return out;
}

// The thread has to exist before the Actor base is set up, because that base is given the thread's
// executor. A missing clock falls back to the system clock.
ReadStore::ReadStore(std::string path, std::shared_ptr<MergeLog> merges, std::shared_ptr<Clock> clock)
    : ReadStoreThread{std::make_shared<SerialThread>(kThreadName)}, Actor(thread_->executor()),
      path_(std::move(path)), merges_(std::move(merges)), clock_(clock ? std::move(clock) : Clock::system()) {
  conn_ = std::make_unique<SQLConnection>(path_, clock_);
  // Temporary tables go to files (SQLite's temporary folder), the page caches stay near
  // 32 MB together, and nothing is memory-mapped, so that large views do not grow memory.
  // The temporary schema has a page cache of its own (2 MB unless set): a sliced build's id
  // table, filled in date order and so at random places, would spill to its file on almost
  // every row with it.
  conn_->execute("PRAGMA temp_store=FILE; PRAGMA main.cache_size=-16000; PRAGMA temp.cache_size=-16000; "
                 "PRAGMA mmap_size=0;");
  sortedViews = [](std::shared_ptr<ArchiveSortFile> file) { return ArchiveSortFileView::maker(std::move(file)); };
  // An empty path, ":memory:" and a "file:" URI are not treated as a plain file on disk, so no
  // path for a positions file is set for them. A library at /a/lib.db gets /a/lib.db-positions
  // beside it.
  libraryFile_ = !path_.empty() && path_ != ":memory:" && path_.rfind("file:", 0) != 0;
  if (libraryFile_) positionFile = path_ + "-positions";
}

// Teardown runs from users to used: the views go first, then the walks ahead, whose destructor
// stops a walk under way and waits for its threads, and only then the connection and the positions
// handle.
ReadStore::~ReadStore() {
  views.clear();
  ahead_.reset();
  conn_.reset();
  positions_ = SQLiteHandle();
  // A thread cannot join itself: when the last owner lets go on the reader's own thread,
  // the thread is kept, idle, for the rest of the process.
  if (thread_ && thread_.use_count() == 1 && thread_->runningInThisThread()) {
    static std::mutex lock;
    // The vector is allocated and never freed, so no static destructor runs over the kept threads
    // at process exit. The lock is needed because several stores may end at once on different
    // threads.
    static auto* kept = new std::vector<std::shared_ptr<SerialThread>>;
    std::lock_guard guard(lock);
    kept->push_back(std::move(thread_));
  }
}

// ---- Counts

std::optional<ReadStore::Stats> ReadStore::groupCountsHere(std::int64_t group) {
  // Stays empty when the group has no row marked exact, which callers take as "counts unknown".
  // The order of the five columns matters: News::counter indexes this array, 1 for complete, 2 for
  // par2 and 3 for picture sets.
  std::optional<Stats> stats;
  const SQLValue args[] = {group};
  eachCachedRow(*conn_,
                "SELECT sets, complete_sets, par2_sets, picture_sets, files FROM group_stats WHERE group_id=? AND exact=1",
                args, [&](const Statement& s) {
                  stats = Stats{s.columnInt(0), s.columnInt(1), s.columnInt(2), s.columnInt(3), s.columnInt(4)};
                });
  return stats;
}

// The first four numbers of groupCountsHere, in the same order. Without them openViewHere never
// tries a keyed plan, since it would have no row count for the view.
std::optional<std::array<std::int64_t, 4>> ReadStore::groupStats(std::int64_t group) {
  std::optional<std::array<std::int64_t, 4>> stats;
  const SQLValue args[] = {group};
  eachCachedRow(*conn_, "SELECT sets, complete_sets, par2_sets, picture_sets FROM group_stats WHERE group_id=? AND exact=1",
                args, [&](const Statement& s) {
                  stats = std::array<std::int64_t, 4>{s.columnInt(0), s.columnInt(1), s.columnInt(2), s.columnInt(3)};
                });
  return stats;
}

bool ReadStore::indexExists(const std::string& name) {
  bool exists = false;
  const SQLValue args[] = {name};
  eachCachedRow(*conn_, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name=?", args,
                [&](const Statement& s) { exists = s.columnInt(0) > 0; });
  return exists;
}

// Serves as the cut of a view: rows with a higher id are left out, so sets added later under
// higher ids do not shift its positions. An empty table gives 0.
std::int64_t ReadStore::highestSetID() {
  std::int64_t high = 0;
  eachCachedRow(*conn_, "SELECT coalesce(max(id),0) FROM sets", {}, [&](const Statement& s) { high = s.columnInt(0); });
  return high;
}

// Counts the sets that match the view's filter but count as gone, so that openViewHere can
// subtract them from a count that still includes them. The work goes over the half-open id ranges
// (lo, hi], so a set on a border is counted once: with a step of 1000 the slices are 1 to 1000,
// then 1001 to 2000.
Task<std::int64_t> ReadStore::goneCount(std::int64_t group, std::string filter, std::vector<SQLValue> args,
                                        std::int64_t cut, std::optional<OpenTicket> ticket) {
  if (cut < 1) co_return 0;
  const std::string sql =
      "SELECT count(*) FROM gone_sets g CROSS JOIN sets s ON s.id = g.set_id\nWHERE g.set_id > ? AND g.set_id <= ? AND "
      "s.group_id = ? AND s.id <= ?" +
      filter +
      "\n  AND (g.parts >= s.parts_seen OR (s.files_seen > s.par2_files AND g.dead_files >= s.files_seen - "
      "s.par2_files))";
  // The destructor drops the statement from the connection's cache on every way out, including a
  // throw from checkTicket and the destruction of a suspended coroutine. It holds a reference to
  // sql, so it must stay declared after it.
  struct Forget {
    SQLConnection& c;
    const std::string& sql;
    ~Forget() { c.forget(sql); }
  } forget{*conn_, sql};
  // Slices of set ids sized to take between 0.15 and 0.6 s, so that an abandon is seen
  // between them and other calls of the actor run in the gaps.
  std::int64_t lo = 0, total = 0, step = 8 * sliceRows;
  for (;;) {
    checkTicket(ticket);
    const auto started = conn_->now();
    const std::int64_t hi = std::min(lo + step, cut);
    std::vector<SQLValue> values{lo, hi, group, cut};
    values.insert(values.end(), args.begin(), args.end());
    conn_->watched(ticket, [&] {
      eachCachedRow(*conn_, sql, values, [&](const Statement& s) { total += s.columnInt(0); });
    });
    const double t = std::chrono::duration<double>(conn_->now() - started).count();
    // The step adapts to the time the last slice took. Doubling stops at 2^40, which keeps lo +
    // step far from overflow; halving stops at 1000, so 3000 becomes 1500 and then 1000. Between
    // 0.15 and 0.6 s it stays as it is.
    if (t < 0.15) {
      step = step > (std::int64_t{1} << 39) ? (std::int64_t{1} << 40) : step * 2;
    } else if (t > 0.6) {
      step = step < 2000 ? 1000 : step / 2;
    }
    if (hi >= cut) break;
    // Posting to the own executor lets queued actor calls run before the next slice, and these may
    // open or close views. Hold no iterator or reference into views across this line. The last
    // slice leaves the loop above and skips the detour.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    lo = hi;
  }
  co_return total;
}

// What is undone depends on the kind of view. A band is only erased, a keyed view is also taken
// off the merge log's count, and the others drop their row table too. An unknown id is ignored, so
// closing twice does no harm to the merge log's balance.
void ReadStore::closeViewHere(std::int64_t view) {
  const auto it = views.find(view);
  if (it == views.end()) return;
  adoptWalksAhead();
  if (it->second.band) {
    // A band has no table and is not counted in the merge log.
    views.erase(it);
    return;
  }
  // Read before the erase below, which invalidates the iterator.
  const bool keyed = it->second.keyed.has_value();
  views.erase(it);
  merges_->closeView();
  if (keyed) return;
  try {
    conn_->execute("DROP TABLE IF EXISTS " + rowsTable(view));
  } catch (const DBError&) {
    // The table goes with the connection at the latest.
  }
}

// Runs while another exception is being handled, so nothing may escape. Each name has its own try:
// a table that cannot be dropped does not keep the next ones from being tried.
void ReadStore::dropBuildTables(std::int64_t n) noexcept {
  for (const char* name : {"view_rows", "ids", "keys"}) {
    try {
      conn_->execute(std::string("DROP TABLE IF EXISTS temp.") + name + "_" + decimal(n));
    } catch (...) {
      // Best effort: the tables go with the connection at the latest.
    }
  }
}

// ---- Planning

std::optional<ReadStore::KeyedPlan> ReadStore::keyedPlan(std::int64_t group, const SetQuery& query, std::int64_t sets,
                                                          std::int64_t complete, std::int64_t par2,
                                                          std::int64_t pictures, std::int64_t now) {
  // Gives a plan only when the order can be read by seeking on a key and the number of rows is
  // cheap to know; any other query gets none, and openViewHere then builds the whole order. Small
  // groups are turned away at once. The caller holds a read snapshot, so the counts passed in and
  // the queries made here agree.
  if (sets <= keyedViewSets) return std::nullopt;
  if (ftsPrefixQuery(query.text)) return std::nullopt;
  if (query.poster && !query.poster->empty()) return std::nullopt;
  const bool dated = query.hasAgeLimit() || query.hasDateRange();
  // Date limits cut one continuous stretch out of the date order. In name or size order the
  // matching rows would lie scattered, and each seek would have to step over the others.
  if (dated && query.sort != SetSort::date) return std::nullopt;

  std::string filter;
  std::int64_t count = sets;
  // The group's statistics hold one number per single filter. With 300 complete sets and 200 with
  // par2 files they do not tell how many are both, so two filters together have no count to start
  // from.
  const int countFilters = int(query.completeOnly) + int(query.hasPar2) + int(!query.kinds.empty());
  if (countFilters > 1) return std::nullopt;
  if (query.completeOnly) {
    filter = std::string(" AND ") + kCompleteClause;
    count = complete;
  } else if (query.hasPar2) {
    filter = " AND s.par2_files > 0";
    count = par2;
  } else if (!query.kinds.empty()) {
    if (query.kinds != std::set<FileKind>{FileKind::picture}) return std::nullopt;
    filter = " AND s.kind = " + kindValues(query.kinds).front();
    count = pictures;
  }

  Keyed keyed;
  switch (query.sort) {
    case SetSort::date: keyed.keyExpr = "s.date_max"; break;
    case SetSort::name:
      if (countFilters > 0 || !indexExists("sets_name")) return std::nullopt;
      // The same collation as the index and as a table view's name order.
      keyed.keyExpr = "s.name COLLATE NOCASE";
      keyed.isText = true;
      break;
    case SetSort::size:
      if (countFilters > 0) return std::nullopt;
      keyed.keyExpr = "s.bytes_sum";
      break;
    default: return std::nullopt;
  }
  if (query.completeOnly && !indexExists("sets_complete_date")) return std::nullopt;
  if (query.hasPar2 && !indexExists("sets_par2_date")) return std::nullopt;

  // The first two values match the placeholders for group and cut that every keyed statement
  // begins with, and openViewHere reads the cut back from index 1. Values added below must follow
  // the order of their clauses in the filter text.
  const std::int64_t cut = highestSetID();
  keyed.base = {group, cut};
  // Date limits are bound like every other value from the user, never written into the text.
  if (query.hasAgeLimit()) {
    filter += " AND s.date_max >= ?";
    keyed.base.emplace_back(ageCutoff(now, *query.maxAgeDays));
  }
  if (query.dateFrom) {
    filter += " AND s.date_max >= ?";
    keyed.base.emplace_back(*query.dateFrom);
  }
  if (query.dateTo) {
    filter += " AND s.date_max <= ?";
    keyed.base.emplace_back(*query.dateTo);
  }
  // The statistics cover the whole group, so a dated view counts its own rows here. The filter at
  // this point does not yet hide gone sets; that difference is settled by goneCount.
  if (dated) {
    count = 0;
    eachRow(*conn_, "SELECT count(*) FROM sets s WHERE s.group_id = ? AND s.id <= ?" + filter, keyed.base,
            [&](const Statement& s) { count = s.columnInt(0); });
  }
  KeyedPlan plan;
  if (query.hideGone) {
    // Copied before the clause for gone sets is added, because goneCount looks for exactly the
    // rows that clause hides. It binds group and cut itself, hence the two values skipped: a base
    // of {7, 5000, 1700} passes on {1700}.
    plan.plainFilter.emplace(filter, std::vector<SQLValue>(keyed.base.begin() + 2, keyed.base.end()));
    filter += std::string(" AND ") + kHiddenGoneClause;
  }
  keyed.filter = filter;
  keyed.ascending = query.ascending;
  plan.keyed = std::move(keyed);
  plan.count = count;
  return plan;
}

std::pair<std::string, std::vector<SQLValue>> ReadStore::orderedSelect(const std::string& prefix, std::int64_t group,
                                                                       const SetQuery& query, std::int64_t now,
                                                                       std::int64_t cut, bool noCut,
                                                                       const std::optional<std::string>& ids) {
  // Builds the statement that yields a view's set ids in list order, together with its values.
  // SQLite fills plain placeholders in text order, so each value must sit where its clause appears
  // in the finished text.
  const FilterSQL f = filterSQL(query, now, false);
  std::vector<std::string> wheres{"s.group_id = ?"};
  wheres.insert(wheres.end(), f.wheres.begin(), f.wheres.end());
  std::vector<SQLValue> values{group};
  values.insert(values.end(), f.args.begin(), f.args.end());
  if (!noCut) {
    wheres.emplace_back("s.id <= ?");
    values.emplace_back(cut);
  }
  std::string scan, source = "sets s";
  if (ids) {
    // SQLite keeps the table on the left of a CROSS JOIN in the outer loop, so the id table drives
    // the read and each set is looked up by id.
    source = *ids + " i CROSS JOIN sets s ON s.id = i.id";
  } else if (!query.hasAgeLimit() && !query.hasDateRange()) {
    // Sorts without an index of their own read the group's rows once, in id order, rather
    // than walking an index of another order and jumping about the table.
    const bool materialise = query.sort == SetSort::posterName || query.sort == SetSort::posterEmail ||
                             query.sort == SetSort::completeness ||
                             (query.sort == SetSort::size && !f.wheres.empty()) ||
                             (query.sort == SetSort::name && (!f.wheres.empty() || !indexExists("sets_name")));
    if (materialise) {
      scan = "WITH m AS MATERIALIZED (SELECT id FROM sets WHERE group_id = ? ORDER BY id) ";
      source = "m CROSS JOIN sets s ON s.id = m.id";
      // The materialised part has a group placeholder of its own ahead of the WHERE clause, so its
      // value goes to the front: {7, 5000} becomes {7, 7, 5000}.
      values.insert(values.begin(), SQLValue(group));
    }
  }
  if (f.needPoster) source += " JOIN posters p ON p.id = s.poster_id";
  std::string where;
  for (std::size_t i = 0; i < wheres.size(); ++i) where += (i > 0 ? " AND " : "") + wheres[i];
  return {prefix + scan + "SELECT s.id FROM " + source + " WHERE " + where + " ORDER BY " + orderList(f),
          std::move(values)};
}

ReadStore::News ReadStore::newsPlan(std::int64_t group, const SetQuery& query, std::int64_t now, bool posterViaWords,
                                    std::int64_t cut) {
  // Records what a later check for new sets needs: the merge generation, the group's counts, the
  // cut and the query's conditions. Called inside the planning snapshot, so counts and cut
  // describe the same state.
  News news;
  news.merges = merges_->generation();
  news.counts = groupCountsHere(group);
  news.last = news.counts;
  news.group = group;
  news.query = query;
  news.now = now;
  news.through = cut;
  const std::optional<std::string> poster = posterViaWords ? query.poster : std::nullopt;
  // A query answered through a match expression returns here with counts and cut only; its
  // conditions, order and counter stay unset.
  if (matchExpression(query.text, poster)) return news;
  const FilterSQL f = filterSQL(query, now, posterViaWords);
  std::vector<std::string> wh{"s.group_id = ?"};
  wh.insert(wh.end(), f.wheres.begin(), f.wheres.end());
  news.wh = std::move(wh);
  news.args = {group};
  news.args.insert(news.args.end(), f.args.begin(), f.args.end());
  news.needPoster = f.needPoster;
  news.order = orderList(f);
  // One of the group's counters can stand for the view only when the view shows exactly the sets
  // it counts. A date limit, a poster, hidden gone sets, a second filter or a kind other than
  // pictures breaks that, and the counter stays empty.
  const bool plain = !query.hasAgeLimit() && !query.hasDateRange() && !(query.poster && !query.poster->empty()) &&
                     !query.hideGone;
  const int countFilters = int(query.completeOnly) + int(query.hasPar2) + int(!query.kinds.empty());
  const bool kindsFit = query.kinds.empty() || query.kinds == std::set<FileKind>{FileKind::picture};
  if (plain && countFilters <= 1 && kindsFit) {
    news.counter = query.completeOnly ? 1 : query.hasPar2 ? 2 : !query.kinds.empty() ? 3 : 0;
  }
  return news;
}

// ---- Opening

Task<RowWindowHandle> ReadStore::openViewHere(std::int64_t group, SetQuery query, std::int64_t now,
                                              std::optional<OpenTicket> ticket, Progress progress) {
  // Each queued fault fails one opening and is then used up. It is thrown before the merge log
  // counts the view, so there is nothing to undo.
  if (!openFaults.empty()) {
    DBError fault = openFaults.front();
    openFaults.erase(openFaults.begin());
    throw fault;
  }
  checkTicket(ticket);
  // Kept in a local because this coroutine can suspend and another opening may advance next
  // meanwhile. The merge generation is taken before any row is read, so a merge that lands during
  // a long build still marks the view stale at its first use.
  const std::int64_t n = ++next;
  const std::int64_t seen = merges_->openView();
  bool tables = false;
  try {
    // The plan reads one snapshot: counts, the highest set id and the news counts agree.
    std::optional<std::array<std::int64_t, 4>> stats;
    std::optional<KeyedPlan> keyed;
    std::int64_t cut = 0;
    std::optional<News> news;
    std::optional<SetsStamp> stamp;
    const bool posterGiven = query.poster && !query.poster->empty();
    bool posterViaWords = false;
    bool byDateAtOnce = false;
    conn_->watched(ticket, [&] {
      const auto started = conn_->beginRead();
      try {
        stats = groupStats(group);
        if (stats) keyed = keyedPlan(group, query, (*stats)[0], (*stats)[1], (*stats)[2], (*stats)[3], now);
        if (keyed) {
          cut = std::get<std::int64_t>(keyed->keyed.base[1]);
          stamp = readSetsStamp(conn_->db());
        } else {
          cut = highestSetID();
          posterViaWords = posterGiven && stats && posterWordSets < (*stats)[0];
          // Whether the same group in plain newest-first order would open at once, keyed.
          if (stats && !query.hasAgeLimit() && !query.hasDateRange()) {
            // Asks the planner about the same filters in newest-first order. The answer goes along
            // with each progress report, so whoever waits for a slow build can learn that the date
            // order would open without one.
            SetQuery plain = query;
            plain.sort = SetSort::date;
            plain.ascending = false;
            byDateAtOnce = keyedPlan(group, plain, (*stats)[0], (*stats)[1], (*stats)[2], (*stats)[3], 0).has_value();
          }
        }
        news = newsPlan(group, query, now, posterViaWords, cut);
      } catch (...) {
        conn_->endRead(started);
        throw;
      }
      conn_->endRead(started);
    });
    // The read has ended by now, so waiting here does not hold the snapshot open.
    if (startHook) co_await (*startHook)();

    View view;
    view.seen = seen;
    view.news = std::move(news);
    if (keyed) {
      view.count = keyed->count;
      if (keyed->plainFilter) {
        const std::int64_t gone =
            co_await goneCount(group, keyed->plainFilter->first, keyed->plainFilter->second, cut, ticket);
        // Gone sets are counted after the planning snapshot was closed and may have grown since;
        // the floor keeps the view's count from turning negative.
        view.count = std::max<std::int64_t>(0, view.count - gone);
      }
      view.keyed = std::move(keyed->keyed);
      // The counts and the stamp read with the plan: a later change of the sets asks for a
      // new index. Without a stamp no index could be told stale, so none is taken.
      if (view.news && view.news->counts && stamp) {
        view.keyed->sampled = sampledPlan(*view.keyed, view.count, *view.news->counts, std::move(*stamp));
        askPositionIndexAhead(*view.keyed, view.count);
      }
      views.emplace(n, std::move(view));
      // The local view was moved from on the line above, so the count is read from the stored one.
      co_return RowWindowHandle{n, views.at(n).count, false, std::nullopt};
    }

    tables = true;
    Progress passOn;
    if (progress) {
      passOn = [progress, byDateAtOnce](ListBuild build) {
        build.byDateAtOnce = byDateAtOnce;
        progress(build);
      };
    }
    view.capped = co_await fillRowTable(n, group, query, now, cut, posterViaWords,
                                        stats ? std::optional<std::int64_t>((*stats)[0]) : std::nullopt, ticket, passOn,
                                        &view.held);
    // fillRowTable leaves the order either in memory, where its size is the count, or in the row
    // table, which has to be counted.
    if (view.held) {
      view.count = static_cast<std::int64_t>(view.held->size());
    } else {
      eachRow(*conn_, "SELECT count(*) FROM " + rowsTable(n), {},
              [&](const Statement& s) { view.count = s.columnInt(0); });
    }
    // Counts that moved since planning make a counter's difference meaningless.
    if (view.news && view.news->counter && *view.news->counter >= 1 && view.news->counts) {
      const auto now_counts = conn_->watched(ticket, [&] { return groupCountsHere(group); });
      if (now_counts && (*now_counts)[*view.news->counter] != (*view.news->counts)[*view.news->counter]) {
        view.news->counter.reset();
      }
    }
    const RowWindowHandle handle{n, view.count, view.capped, std::nullopt};
    views.emplace(n, std::move(view));
    co_return handle;
  } catch (...) {
    // Undoes what was started: tables only if a build had begun, and the merge log's count in any
    // case, since openView was called before the try. The view is stored as the last step, so a
    // failed opening leaves no entry in views.
    if (tables) dropBuildTables(n);
    merges_->closeView();
    throw;
  }
}

// ---- Rows

void ReadStore::checkMerges(std::int64_t view) {
  // Compares the merge log's generation with the one the view last saw. When they differ, cached
  // pages may show sets that were merged away, so they are dropped and the view is marked stale,
  // which lets readPage and setIDsHere repair vanished ids. Updating seen keeps the cache alive
  // until the next merge.
  const std::int64_t gen = merges_->generation();
  const auto it = views.find(view);
  if (it == views.end() || it->second.seen == gen) return;
  it->second.pages.clear();
  it->second.order.clear();
  it->second.stale = true;
  it->second.seen = gen;
}

ReadStore::View& ReadStore::openLibraryView(std::int64_t view) {
  checkMerges(view);
  const auto it = views.find(view);
  if (it == views.end()) throw PlimsaError::notFound("view");
  return it->second;
}

// Answers rows in the order of the ids, not in that of the database. An id without a row is left
// out, so the result can be shorter than the request; readPage takes that as the sign of merged
// sets. The ids are read in chunks to bound the placeholders of one statement.
std::vector<SetRow> ReadStore::rowsHere(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  std::map<std::int64_t, SetRow> found;
  for (std::size_t at = 0; at < ids.size(); at += kIDChunk) {
    const std::size_t n = std::min(kIDChunk, ids.size() - at);
    std::vector<SQLValue> values(ids.begin() + at, ids.begin() + at + n);
    eachRow(*conn_,
            "SELECT " + kSetRowColumns + " FROM sets s JOIN posters p ON p.id = s.poster_id WHERE s.id IN (" +
                placeholders(n) + ")",
            values, [&](const Statement& s) {
              SetRow row = readSetRow(s);
              found.emplace(row.id, std::move(row));
            });
  }
  std::vector<SetRow> out;
  out.reserve(ids.size());
  for (const std::int64_t id : ids) {
    // Copied rather than moved, because the same id may be asked for twice.
    if (const auto it = found.find(id); it != found.end()) out.push_back(it->second);
  }
  return out;
}

std::optional<SetRow> ReadStore::rowHere(std::int64_t id) {
  std::optional<SetRow> row;
  const SQLValue args[] = {id};
  eachCachedRow(*conn_, "SELECT " + kSetRowColumns + " FROM sets s JOIN posters p ON p.id = s.poster_id WHERE s.id=?",
                args, [&](const Statement& s) { row = readSetRow(s); });
  return row;
}

// Reads one page, rows page * kPageRows up to the next page or the view's end. The caller makes
// sure the page starts before the end. Keyed views read current keys and need no repair; the other
// two kinds hold ids fixed at opening, which merges can empty.
std::vector<SetRow> ReadStore::readPage(std::int64_t view, View& v, std::int64_t page) {
  const std::int64_t first = page * kPageRows;
  const std::int64_t last = std::min(v.count, first + kPageRows);
  if (v.keyed) return rowsHere(keyedIDs(view, first, last));
  if (v.held) {
    const std::vector<std::int64_t> ids(v.held->begin() + first, v.held->begin() + std::max(first, last));
    auto rows = rowsHere(ids);
    if (!v.stale || rows.size() >= ids.size()) return rows;
    // Sets merged away since the view opened: each vanished id shows the set that holds it now.
    std::map<std::int64_t, SetRow> byID;
    for (auto& row : rows) byID.emplace(row.id, std::move(row));
    std::vector<SetRow> repaired;
    for (const std::int64_t id : ids) {
      if (const auto it = byID.find(id); it != byID.end()) {
        repaired.push_back(it->second);
        continue;
      }
      // Each vanished id is replaced in place, so the page keeps its length and later positions do
      // not move. If 5 was merged into 4, the ids 4, 5, 6 show the rows 4, 4, 6. A survivor that
      // has no row either fails the whole page.
      auto survivor = rowHere(merges_->resolve(id));
      if (!survivor) throw PlimsaError::notFound("view");
      repaired.push_back(std::move(*survivor));
    }
    return repaired;
  }
  std::vector<SetRow> rows;
  // Positions in the table start at 1 while views count from 0, so page 0 reads pos 1 to
  // kPageRows. The repair below uses the same bounds to get the bare ids without the join, which
  // drops rows whose set is gone.
  const SQLValue bounds[] = {first + 1, first + kPageRows};
  eachRow(*conn_,
          "SELECT " + kSetRowColumns + " FROM " + rowsTable(view) +
              " v JOIN sets s ON s.id = v.id\nJOIN posters p ON p.id = s.poster_id WHERE v.pos BETWEEN ? AND ? ORDER BY "
              "v.pos",
          bounds, [&](const Statement& s) { rows.push_back(readSetRow(s)); });
  if (!v.stale || static_cast<std::int64_t>(rows.size()) >= last - first) return rows;
  // Sets merged away since the view opened: each vanished id shows the set that holds it now.
  std::map<std::int64_t, SetRow> byID;
  for (auto& row : rows) byID.emplace(row.id, std::move(row));
  std::vector<SetRow> repaired;
  eachRow(*conn_, "SELECT id FROM " + rowsTable(view) + " WHERE pos BETWEEN ? AND ? ORDER BY pos", bounds,
          [&](const Statement& s) {
            const std::int64_t id = s.columnInt(0);
            if (const auto it = byID.find(id); it != byID.end()) {
              repaired.push_back(it->second);
              return;
            }
            auto survivor = rowHere(merges_->resolve(id));
            if (!survivor) throw PlimsaError::notFound("view");
            repaired.push_back(std::move(*survivor));
          });
  return repaired;
}

std::vector<SetRow> ReadStore::windowRowsHere(std::int64_t view, std::int64_t from, std::int64_t to) {
  if (!rowFaults.empty()) {
    DBError fault = rowFaults.front();
    rowFaults.erase(rowFaults.begin());
    throw fault;
  }
  // Bands are answered before openLibraryView, so neither the merge check nor the page cache
  // applies to them.
  if (const auto it = views.find(view); it != views.end() && it->second.band) {
    return bandRowsHere(*it->second.band, from, to);
  }
  View& v = openLibraryView(view);
  from = std::max<std::int64_t>(from, 0);
  to = std::min(to, v.count);
  std::vector<SetRow> out;
  if (from >= to) return out;
  // The window is half-open, hence to - 1 for the last page. With pages of 100 rows, 150 to 250
  // takes rows 50 to 99 of page 1 and 0 to 49 of page 2.
  for (std::int64_t p = from / kPageRows; p <= (to - 1) / kPageRows; ++p) {
    auto cached = v.pages.find(p);
    if (cached != v.pages.end()) {
      // order lists the cached pages from least to most recently used. A page that is hit is taken
      // out here and put back at the end below.
      std::erase(v.order, p);
    } else {
      cached = v.pages.emplace(p, readPage(view, v, p)).first;
      // The new page is not in order yet, so it cannot be the one evicted, and the reference used
      // below stays good.
      while (v.pages.size() > kCachedPages && !v.order.empty()) {
        v.pages.erase(v.order.front());
        v.order.erase(v.order.begin());
      }
    }
    v.order.push_back(p);
    const auto& page = cached->second;
    const std::int64_t base = p * kPageRows;
    const std::int64_t lo = std::max(base, from) - base;
    // A page can hold fewer rows than planned, so the end is bounded by its real size and not only
    // by the window.
    const std::int64_t hi = std::min(base + static_cast<std::int64_t>(page.size()), to) - base;
    for (std::int64_t i = lo; i < hi; ++i) out.push_back(page[static_cast<std::size_t>(i)]);
  }
  return out;
}

std::vector<std::int64_t> ReadStore::setIDsHere(std::int64_t view, const IndexSet& positions) {
  if (const auto it = views.find(view); it != views.end() && it->second.band) {
    return bandIDs(*it->second.band, positions, false);
  }
  View& v = openLibraryView(view);
  std::vector<std::int64_t> ids;
  for (const auto& [lo, hi] : positions.ranges()) {
    if (v.keyed) {
      const auto part = keyedIDs(view, lo, hi);
      ids.insert(ids.end(), part.begin(), part.end());
      continue;
    }
    if (v.held) {
      const auto size = static_cast<std::int64_t>(v.held->size());
      // The upper end is clamped to the lower one, so a range beyond the end of the list becomes
      // empty instead of running backwards.
      const std::int64_t from = std::clamp<std::int64_t>(lo, 0, size), to = std::clamp<std::int64_t>(hi, from, size);
      ids.insert(ids.end(), v.held->begin() + from, v.held->begin() + to);
      continue;
    }
    // The half-open range from 0 becomes an inclusive one from 1: positions 3 to 5, the rows 3 and
    // 4, are pos 4 and 5.
    const SQLValue bounds[] = {lo + 1, hi};
    eachRow(*conn_, "SELECT id FROM " + rowsTable(view) + " WHERE pos BETWEEN ? AND ? ORDER BY pos", bounds,
            [&](const Statement& s) { ids.push_back(s.columnInt(0)); });
  }
  // Unlike a page of rows, a list of ids names each surviving set once, at its first place: with 5
  // merged into 4, the ids 4, 5, 6 become 4, 6. The result can thus be shorter than the positions
  // asked for.
  if (!v.stale) return ids;
  std::vector<std::int64_t> resolved;
  std::set<std::int64_t> had;
  for (const std::int64_t id : ids) {
    const std::int64_t now = merges_->resolve(id);
    if (had.insert(now).second) resolved.push_back(now);
  }
  return resolved;
}

// ---- Keyed paging

ReadStore::Key ReadStore::keyOf(const Keyed& keyed, const Statement& s, int column) const {
  return PositionIndex::keyAt(s, keyed.isText, column);
}

std::vector<std::pair<std::int64_t, ReadStore::Key>> ReadStore::keyedSeek(const Keyed& keyed, bool reversed,
                                                                           const std::optional<Key>& after,
                                                                           std::int64_t skip, std::int64_t limit,
                                                                           bool inclusive) {
  // Reversing flips the direction of the list, so a descending list read backwards is walked
  // ascending. Rows come back in walking order, and callers that read from the bottom turn them
  // round. SQLite steps over every skipped row, so callers keep skip below one fence or one sample
  // spacing.
  const bool ascending = keyed.ascending != reversed;
  const std::string direction = ascending ? " ASC" : " DESC";
  std::string sql = "SELECT " + keyed.keyExpr + ", s.id FROM sets s WHERE s.group_id = ? AND s.id <= ?" + keyed.filter;
  std::vector<SQLValue> values = keyed.base;
  if (after) {
    // keyCompare appends its values here, after those of the base and before limit and offset, as
    // the placeholders stand in the text.
    sql += " AND " + keyCompare(keyed, inclusive ? (ascending ? ">=" : "<=") : (ascending ? ">" : "<"), *after, values);
  }
  sql += " ORDER BY " + keyed.keyExpr + direction + ", s.id" + direction + " LIMIT ? OFFSET ?";
  values.emplace_back(limit);
  values.emplace_back(skip);
  std::vector<std::pair<std::int64_t, Key>> out;
  eachCachedRow(*conn_, sql, values, [&](const Statement& s) {
    Key key = keyOf(keyed, s, 0);
    out.emplace_back(key.id, std::move(key));
  });
  return out;
}

// Adds one boundary key on a side: top[i] is the row at i * fence, bottom[j] the row at count - 1
// - j * fence. With a fence of 1000 the first walk finds row 0; the next starts after it, skips
// 999 and lands on row 1000. When no row is that far away the side is done for good, and the rows
// after its last boundary form a shorter stretch.
bool ReadStore::walkFence(Keyed& keyed, int side) {
  auto& fences = side == 0 ? keyed.top : keyed.bottom;
  bool& done = side == 0 ? keyed.topDone : keyed.bottomDone;
  if (done) return false;
  ++fenceWalks;
  // The first row on that side, then the row `fence` positions beyond the last boundary.
  const std::optional<Key> after = fences.empty() ? std::nullopt : std::optional<Key>(fences.back());
  auto found = keyedSeek(keyed, side == 1, after, fences.empty() ? 0 : fence - 1, 1);
  if (found.empty()) {
    done = true;
    return false;
  }
  fences.push_back(std::move(found.front().second));
  return true;
}

std::vector<std::int64_t> ReadStore::keyedIDs(std::int64_t view, std::int64_t from, std::int64_t to) {
  const auto it = views.find(view);
  if (it == views.end() || !it->second.keyed) return {};
  View& v = it->second;
  Keyed& keyed = *v.keyed;
  // Turns positions into ids by seeking from the nearest known key: a boundary from either end, a
  // sample of the position index or the anchor. Boundaries found on the way stay in the view and
  // make later windows cheaper.
  from = std::max<std::int64_t>(from, 0);
  to = std::min(to, v.count);
  if (from >= to) return {};
  const std::int64_t fromEnd = v.count - to;
  const auto has = [](const std::vector<Key>& fences, std::int64_t i) {
    return static_cast<std::int64_t>(fences.size()) > i;
  };
  // Far from both ends: the sample at or before `from`, then fewer than its spacing skipped.
  const auto fromSample = [&]() -> std::optional<std::vector<std::int64_t>> {
    // The need lets a part of an index still being taken answer as soon as it holds a sample at or
    // before the window. Without an index or a sample the caller falls back to walking boundaries.
    const auto index = positionIndex(keyed, [&](const PositionIndex& part) { return part.before(from).has_value(); });
    const auto sample = index ? index->before(from) : std::nullopt;
    if (!sample) return std::nullopt;
    std::vector<std::int64_t> ids;
    // With a sample at 4000 and a window of 4300 to 4400, the seek starts on the sample's row,
    // skips 300 and reads 100.
    for (const auto& found : keyedSeek(keyed, false, sample->key, from - sample->at, to - from, true)) {
      ids.push_back(found.first);
    }
    return ids;
  };
  // From the top: the boundary at or before `from`, then fewer than `fence` rows skipped.
  const auto fromTop = [&]() -> std::vector<std::int64_t> {
    // With a fence of 1000, row 2500 starts from top[2] and skips 500 rows.
    const std::int64_t i = from / fence;
    if (farFromKnownBoundaries(keyed, keyed.topDone, keyed.top.size(), i)) {
      if (auto ids = fromSample()) return std::move(*ids);
    }
    while (!has(keyed.top, i)) {
      // The rows ran out before the boundary was reached, so fewer match now than the view
      // counted; the window is empty.
      if (!walkFence(keyed, 0)) return {};
    }
    std::vector<std::int64_t> ids;
    for (const auto& found : keyedSeek(keyed, false, keyed.top[i], from - i * fence, to - from, true)) {
      ids.push_back(found.first);
    }
    return ids;
  };
  // From the bottom, read against the list order and turned round.
  const auto fromBottom = [&]() -> std::vector<std::int64_t> {
    // Measured from the window's last row. With 10000 rows and a window of 7400 to 7500, fromEnd
    // is 2500 and j is 2; bottom[2] is row 7999, and skipping 500 gives row 7499, from which 100
    // rows are read downwards.
    const std::int64_t j = fromEnd / fence;
    if (farFromKnownBoundaries(keyed, keyed.bottomDone, keyed.bottom.size(), j)) {
      if (auto ids = fromSample()) return std::move(*ids);
    }
    while (!has(keyed.bottom, j)) {
      if (!walkFence(keyed, 1)) return {};
    }
    std::vector<std::int64_t> ids;
    for (const auto& found : keyedSeek(keyed, true, keyed.bottom[j], fromEnd - j * fence, to - from, true)) {
      ids.push_back(found.first);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
  };
  // Applies when the whole window lies within one fence of the anchor on either side, so no seek
  // here has to skip or read more than about a fence of rows.
  if (keyed.anchor && keyed.anchor->at - fence <= from && to <= keyed.anchor->at + fence + 1) {
    // Near the anchor nothing is walked: a boundary already known, else the anchor itself.
    if (from <= fromEnd && has(keyed.top, from / fence)) return fromTop();
    if (from > fromEnd && has(keyed.bottom, fromEnd / fence)) return fromBottom();
    const std::int64_t at = keyed.anchor->at;
    const Key key = keyed.anchor->key;
    std::vector<std::int64_t> ids;
    // The part up to the anchor is read backwards including its row, the rest forwards without it,
    // so that row appears once. With the anchor at 500 and a window of 450 to 520, the first seek
    // reads 51 rows, 500 down to 450, and the second reads 19, 501 to 519.
    if (from <= at) {
      const std::int64_t last = std::min(at, to - 1);
      for (const auto& found : keyedSeek(keyed, true, key, at - last, last - from + 1, true)) ids.push_back(found.first);
      std::reverse(ids.begin(), ids.end());
    }
    const std::int64_t first = std::max(at + 1, from);
    if (first < to) {
      for (const auto& found : keyedSeek(keyed, false, key, first - at - 1, to - first)) ids.push_back(found.first);
    }
    return ids;
  }
  return from <= fromEnd ? fromTop() : fromBottom();
}

// ---- Positions

std::optional<std::int64_t> ReadStore::positionHere(std::int64_t view, std::int64_t set) {
  checkMerges(view);
  const auto it = views.find(view);
  if (it == views.end()) return std::nullopt;
  View& v = it->second;
  std::optional<std::int64_t> position;
  if (v.band) {
    // A band numbers its rows in an order of its own; the position shown is relative to the band's
    // start, and a set outside the visible part has none.
    const auto number = v.band->numberOf(set);
    if (!number) return std::nullopt;
    position = v.band->position(*number);
    if (!position) return std::nullopt;
    *position -= v.band->start;
    if (*position < 0 || *position >= v.band->visibleCount()) return std::nullopt;
    return position;
  }
  if (v.held) {
    const auto at = std::find(v.held->begin(), v.held->end(), set);
    if (at == v.held->end()) return std::nullopt;
    return static_cast<std::int64_t>(at - v.held->begin());
  }
  if (!v.keyed) {
    const SQLValue args[] = {set};
    eachRow(*conn_, "SELECT pos FROM " + rowsTable(view) + " WHERE id = ? ORDER BY pos LIMIT 1", args,
            [&](const Statement& s) { position = s.columnInt(0) - 1; });
    return position;
  }
  Keyed& keyed = *v.keyed;
  // The set's key is read under the view's own cut and filter, so a set that is not part of the
  // view yields no key and therefore no position.
  std::vector<SQLValue> values = keyed.base;
  values.emplace_back(set);
  std::optional<Key> key;
  eachRow(*conn_,
          "SELECT " + keyed.keyExpr + ", s.id FROM sets s WHERE s.group_id = ? AND s.id <= ?" + keyed.filter +
              " AND s.id = ?",
          values, [&](const Statement& s) { key = keyOf(keyed, s, 0); });
  if (!key) return std::nullopt;

  // The page of `fence` rows that holds the set, through the boundaries known from either
  // end, walking further ones from both ends until one side reaches it; then the rows of
  // that page before the set are counted (at most `fence`). Once the walks grow long, the
  // set is found through the position index instead.
  std::int64_t start = 0;
  std::int64_t stretch = fence;
  const Key* boundary = nullptr;
  std::optional<Anchor> sample;
  // Each round extends both ends by up to one fence, hence the two fences added to walked.
  for (std::int64_t walked = 0; !boundary; walked += 2 * fence) {
    if (keyed.topDone || (!keyed.top.empty() && keyOrder(keyed, *key, keyed.top.back()) < 0)) {
      // Steps back to the last boundary at or before the set. With top boundaries at 0, 1000 and
      // 2000, a set between the last two starts from 1000. Once the top is done, the last boundary
      // also covers the rows behind it.
      std::size_t i = keyed.top.size();
      while (i > 0 && keyOrder(keyed, keyed.top[i - 1], *key) > 0) --i;
      if (i == 0) return std::nullopt;  // before the first row: not in the view
      boundary = &keyed.top[i - 1];
      start = static_cast<std::int64_t>(i - 1) * fence;
      break;
    }
    // The last entry of bottom is the boundary farthest from the end. Among 10000 rows with a
    // fence of 1000, the set at 8500 lies between bottom[1], row 8999, and bottom[2], row 7999, so
    // start is 7999.
    if (!keyed.bottom.empty() && keyOrder(keyed, *key, keyed.bottom.back()) >= 0) {
      std::size_t j = keyed.bottom.size() - 1;
      while (j > 0 && keyOrder(keyed, keyed.bottom[j - 1], *key) <= 0) --j;
      boundary = &keyed.bottom[j];
      start = v.count - 1 - static_cast<std::int64_t>(j) * fence;
      break;
    }
    if (keyed.sampled && walked >= sampleWalkRows) {
      if (const auto index = positionIndex(keyed, [&](const PositionIndex& part) { return part.covers(keyed, *key); })) {
        sample = index->atOrBefore(keyed, *key);
        if (!sample) return std::nullopt;
        // Points into sample, which is declared outside the loop so that the key outlives the
        // index and this block.
        boundary = &sample->key;
        start = sample->at;
        stretch = index->every();
        break;
      }
    }
    // A top walk that finds nothing sets topDone, and the first test of the next round then
    // settles the search, so the loop ends.
    const bool fromTop = walkFence(keyed, 0);
    const bool fromBottom = walkFence(keyed, 1);
    if (!fromTop && !fromBottom && !keyed.topDone) return std::nullopt;
  }
  // Counts the rows from the boundary, included, up to the set, excluded, so a set on the boundary
  // itself adds 0. The values start again from the base because the set's id was appended to them
  // above; both comparisons then append theirs in text order.
  values = keyed.base;
  std::string sql = "SELECT count(*) FROM (SELECT 1 FROM sets s WHERE s.group_id = ? AND s.id <= ?" + keyed.filter +
                    " AND " + keyCompare(keyed, keyed.ascending ? ">=" : "<=", *boundary, values);
  sql += "\n  AND " + keyCompare(keyed, keyed.ascending ? "<" : ">", *key, values) + " LIMIT " + decimal(stretch) + ")";
  eachCachedRow(*conn_, sql, values, [&](const Statement& s) { position = start + s.columnInt(0); });
  if (position && (*position >= v.count || *position < 0)) return std::nullopt;
  return position;
}

namespace {

// Lowercases ASCII letters only, as SQLite's NOCASE does.
int compareNoCase(const std::string& a, const std::string& b) {
  // Must agree with the database's name order, because keys compared here were found by SQLite's
  // ORDER BY; otherwise a set would be placed behind the wrong boundary. Bytes are compared
  // unsigned, so those above 127 sort after ASCII, and on a common beginning the shorter name
  // comes first.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

// Writes the condition that a row stands in the given relation to a key and appends the values it
// needs, two for a number and three for text. Call it in the order in which the texts are joined,
// or values and placeholders no longer match.
std::string ReadStore::keyCompare(const Keyed& keyed, std::string_view op, const Key& key,
                                  std::vector<SQLValue>& values) {
  const auto bound = key.values();
  if (!keyed.isText) {
    values.insert(values.end(), bound.begin(), bound.end());
    return "(" + keyed.keyExpr + ", s.id) " + std::string(op) + " (?, ?)";
  }
  // A row value over a collated key is not used as an index range by SQLite; this spelling
  // is: k >= K AND (k > K OR id > I) means (k, id) > (K, I).
  const std::string strict(1, op.front());
  values.push_back(bound[0]);
  values.push_back(bound[0]);
  values.push_back(bound[1]);
  return "(" + keyed.keyExpr + " " + strict + "= ? AND (" + keyed.keyExpr + " " + strict + " ? OR s.id " +
         std::string(op) + " ?))";
}

// Compares by place in the list, not by size: a negative result means that a comes first. In a
// descending list the dates 200 and 100 give 1, turned to -1, so 200 stands before 100. Ties fall
// to the id, which turns with the key just as in keyedSeek's ORDER BY.
int ReadStore::keyOrder(const Keyed& keyed, const Key& a, const Key& b) {
  int c = 0;
  if (keyed.isText) {
    c = compareNoCase(std::get<std::string>(a.value), std::get<std::string>(b.value));
  } else {
    const auto x = std::get<std::int64_t>(a.value), y = std::get<std::int64_t>(b.value);
    c = x == y ? 0 : x < y ? -1 : 1;
  }
  if (c == 0) c = a.id == b.id ? 0 : a.id < b.id ? -1 : 1;
  return keyed.ascending ? c : -c;
}

std::map<std::int64_t, std::int64_t> ReadStore::positionsHere(std::int64_t view, std::vector<std::int64_t> sets) {
  std::map<std::int64_t, std::int64_t> found;
  checkMerges(view);
  const auto it = views.find(view);
  if (it == views.end() || sets.empty()) return found;
  // After sorting and removing duplicates at most kIDChunk ids are kept, the lowest ones. Sets
  // without a position in the view are simply missing from the answer.
  std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  if (sets.size() > kIDChunk) sets.resize(kIDChunk);
  if (const auto& band = it->second.band) {
    for (const auto& [set, at] : bandListPositions(*band, sets)) {
      const std::int64_t shown = at - band->start;
      if (shown >= 0 && shown < band->visibleCount()) found.emplace(set, shown);
    }
    return found;
  }
  if (it->second.keyed) {
    // The sets are looked up one by one, but each lookup leaves its boundaries in the view, so the
    // next ones seldom walk far.
    for (const std::int64_t set : sets) {
      if (const auto at = positionHere(view, set)) found.emplace(set, *at);
    }
    return found;
  }
  if (const auto& held = it->second.held) {
    // One pass over the order; the first position of an id wins, as in a table view.
    const std::set<std::int64_t> wanted(sets.begin(), sets.end());
    for (std::size_t at = 0; at < held->size() && found.size() < wanted.size(); ++at) {
      if (wanted.contains((*held)[at])) found.emplace((*held)[at], static_cast<std::int64_t>(at));
    }
    return found;
  }
  const std::vector<SQLValue> values(sets.begin(), sets.end());
  eachRow(*conn_, "SELECT id, pos FROM " + rowsTable(view) + " WHERE id IN (" + placeholders(sets.size()) + ")", values,
          [&](const Statement& s) { found.emplace(s.columnInt(0), s.columnInt(1) - 1); });
  return found;
}

// ---- Public operations that hop onto the actor

Task<std::optional<ReadStore::Stats>> ReadStore::groupCounts(std::int64_t group) {
  return onActor([this, group] { return groupCountsHere(group); });
}

// A view that is closed or was never opened counts 0 rows instead of raising an error.
Task<std::int64_t> ReadStore::count(std::int64_t view) {
  return onActor([this, view]() -> std::int64_t {
    const auto it = views.find(view);
    return it == views.end() ? 0 : it->second.count;
  });
}

Task<void> ReadStore::closeView(std::int64_t view) {
  return onActor([this, view] { closeViewHere(view); });
}

// A value not given leaves its threshold alone. The thresholds are read while a view is planned,
// so views already open keep the form they have.
Task<void> ReadStore::setListThresholds(std::optional<std::int64_t> keyed, std::optional<std::int64_t> posterWords) {
  return onActor([this, keyed, posterWords] {
    if (keyed) keyedViewSets = *keyed;
    if (posterWords) posterWordSets = *posterWords;
  });
}

Task<RowWindowHandle> ReadStore::openView(std::int64_t group, SetQuery query, std::int64_t now,
                                          std::optional<OpenTicket> ticket, Progress progress) {
  // An opening can suspend between slices of work, so it runs as a coroutine on the actor and
  // other calls may come in between. The other operations here are plain functions that run in one
  // piece once they are on the actor.
  co_return co_await run([this, group, query = std::move(query), now, ticket = std::move(ticket),
                          progress = std::move(progress)]() -> Task<RowWindowHandle> {
    co_return co_await openViewHere(group, query, now, ticket, progress);
  });
}

Task<std::vector<SetRow>> ReadStore::windowRows(RowWindowHandle handle, std::int64_t from, std::int64_t to) {
  return onActor([this, view = handle.id, from, to] { return windowRowsHere(view, from, to); });
}

Task<std::vector<std::int64_t>> ReadStore::setIDs(RowWindowHandle handle, IndexSet positions) {
  return onActor([this, view = handle.id, positions = std::move(positions)] { return setIDsHere(view, positions); });
}

Task<std::vector<SetRow>> ReadStore::rows(std::vector<std::int64_t> ids) {
  return onActor([this, ids = std::move(ids)] { return rowsHere(ids); });
}

Task<std::optional<SetRow>> ReadStore::row(std::int64_t id) {
  return onActor([this, id] { return rowHere(id); });
}

Task<std::optional<std::int64_t>> ReadStore::position(RowWindowHandle handle, std::int64_t set) {
  return onActor([this, view = handle.id, set] { return positionHere(view, set); });
}

Task<std::map<std::int64_t, std::int64_t>> ReadStore::positions(RowWindowHandle handle, std::vector<std::int64_t> sets) {
  return onActor([this, view = handle.id, sets = std::move(sets)] { return positionsHere(view, sets); });
}

}  // namespace plimsa
