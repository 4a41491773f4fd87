// The engine's shelves of set cards. A library group's shelves are the read store's queries on
// its sets; an archived group's are read from an ordinary list window of the group, opened,
// read and closed at once, so both kinds of group show the same shelves, and a search finds
// on a shelf what it finds in the list.
#include <algorithm>
#include <map>
#include <set>

#include "core/base/Clock.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "core/lists/ReadStore.h"

namespace plimsa {
namespace {

constexpr std::int64_t kShelfPage = 200;
// The complete sets with repair files of an archived group are looked for among the newest
// complete sets only, a batch at a time.
constexpr std::int64_t kRepairScanRows = 20000;
constexpr std::int64_t kRepairScanBatch = 500;

std::int64_t pageSize(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, kShelfPage); }

bool archiveReady(const std::optional<ArchiveGroupRow>& row) { return row && row->state == "ready"; }

// Runs `read` on a list window of the group opened for `query`, and closes the window
// whatever the read did.
template <class Read>
auto onListWindow(Engine& engine, std::int64_t group, SetQuery query, Read read)
    -> Task<typename std::invoke_result_t<Read&, ReadStore&, const RowWindowHandle&>::value_type> {
  auto db = engine.db();
  const RowWindowHandle handle = co_await engine.openSetWindow(group, std::move(query));
  using Result = typename std::invoke_result_t<Read&, ReadStore&, const RowWindowHandle&>::value_type;
  std::optional<Result> result;
  std::exception_ptr error;
  try {
    result.emplace(co_await read(db->reader(), handle));
  } catch (...) {
    error = std::current_exception();
  }
  co_await db->reader().closeView(handle.id);
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

// The rows of a window from offset on, at most a shelf page of them.
Task<std::vector<SetRow>> windowPage(ReadStore& reader, const RowWindowHandle& handle, std::int64_t offset,
                                     std::int64_t limit) {
  const std::int64_t start = std::min(std::max<std::int64_t>(offset, 0), handle.count);
  const std::int64_t end = std::min(start + pageSize(limit), handle.count);
  if (start >= end) co_return std::vector<SetRow>{};
  co_return co_await reader.windowRows(handle, start, end);
}

// A page of an archived group's shelf of any kind but completeWithRepair, from its list.
Task<std::vector<SetRow>> archiveShelf(Engine& engine, std::int64_t group, ShelfKind kind, std::int64_t offset,
                                       std::int64_t limit) {
  co_return co_await onListWindow(engine, group, ShelfKinds::archiveQuery(kind),
                                  [offset, limit](ReadStore& reader, const RowWindowHandle& handle) {
                                    return windowPage(reader, handle, offset, limit);
                                  });
}

}  // namespace

Task<std::vector<SetRow>> Engine::shelf(std::int64_t group, ShelfKind kind, std::int64_t offset, std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto archive = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!archiveReady(archive)) co_return co_await db->reader().shelf(group, kind, offset, pageSize(limit));
  if (kind != ShelfKind::completeWithRepair) co_return co_await archiveShelf(*this, group, kind, offset, limit);
  // An archive list cannot filter on repair files: its newest complete sets are read in
  // batches until a page of those with par2 files is found.
  co_return co_await onListWindow(
      *this, group, ShelfKinds::archiveQuery(kind),
      [offset, limit](ReadStore& reader, const RowWindowHandle& handle) -> Task<std::vector<SetRow>> {
        const std::int64_t wanted = pageSize(limit);
        const std::int64_t scanned = std::min(kRepairScanRows, handle.count);
        std::int64_t skip = std::max<std::int64_t>(offset, 0);
        std::vector<SetRow> found;
        for (std::int64_t p = 0; p < scanned && static_cast<std::int64_t>(found.size()) < wanted;
             p += kRepairScanBatch) {
          for (auto& row : co_await reader.windowRows(handle, p, std::min(p + kRepairScanBatch, scanned))) {
            if (row.par2Files <= 0) continue;
            if (skip > 0) {
              --skip;
              continue;
            }
            found.push_back(std::move(row));
            if (static_cast<std::int64_t>(found.size()) == wanted) break;
          }
        }
        co_return found;
      });
}

Task<std::vector<SetRow>> Engine::shelfResults(std::int64_t group, SetQuery query, std::int64_t offset, std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  query = ShelfKinds::resultsQuery(std::move(query));
  ReadStore& reader = db->reader();
  const OpenTicket ticket = OpenTicket::current(reader.shelfTickets());
  const auto archive = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!archiveReady(archive)) {
    co_return co_await reader.shelfResults(group, std::move(query), unixSeconds(), offset, pageSize(limit), ticket);
  }
  co_return co_await onListWindow(
      *this, group, std::move(query),
      [offset, limit](ReadStore& store, const RowWindowHandle& handle) -> Task<std::vector<SetRow>> {
        auto rows = co_await windowPage(store, handle, offset, limit);
        const ShelfResultsInfo info{handle.band ? handle.band->total : handle.count, handle.matchesCapped};
        co_await store.inspect([info](ReadStore& s) { s.resultsInfo = info; });
        co_return rows;
      });
}

Task<ShelfResultsInfo> Engine::shelfResultsInfo() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return ShelfResultsInfo{};
  auto db = db_;
  co_return co_await db->reader().shelfResultsInfo();
}

void Engine::abandonShelfResults() {
  // Callable from any thread: the library is read under the lock its shut-down takes.
  if (const auto db = libraryIfOpen()) db->reader().shelfTickets()->abandon();
}

Task<NewestShelves> Engine::newestShelves(std::vector<std::int64_t> groups, std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  limit = pageSize(limit);
  // An archived group's cards come from its list, and its count is its archive's totals as
  // last noted into the library, which may be older than the cards (a fetch notes them only
  // now and then, and after it ends). Noted again once the cards are read, the count the
  // snapshot below reads holds every card shown.
  std::map<std::int64_t, std::vector<SetRow>> archived;
  for (const std::int64_t group : groups) {
    if (archived.count(group)) continue;
    const auto archive = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
    if (!archiveReady(archive)) continue;
    archived[group] = co_await archiveShelf(*this, group, ShelfKind::newest, 0, limit);
    co_await noteArchiveTotals(group);
  }
  std::set<std::int64_t> elsewhere;
  for (const auto& [group, rows] : archived) elsewhere.insert(group);
  NewestShelves out = co_await db->reader().newestShelves(groups, limit, std::move(elsewhere));
  for (std::size_t i = 0; i < groups.size() && i < out.rows.size(); ++i) {
    if (const auto found = archived.find(groups[i]); found != archived.end()) out.rows[i] = found->second;
  }
  co_return out;
}

Task<std::optional<SetRow>> Engine::newestCompleteSet(std::vector<std::int64_t> groups) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  if (groups.size() > newestCompleteGroups) groups.resize(newestCompleteGroups);
  std::optional<SetRow> newest;
  for (const std::int64_t group : groups) {
    const auto archive = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
    std::optional<SetRow> candidate;
    if (archiveReady(archive)) {
      // An archived group's sets are its list's posts: the first of its complete posts,
      // newest first.
      SetQuery query;
      query.completeOnly = true;
      candidate = co_await onListWindow(*this, group, std::move(query),
                                        [](ReadStore& reader, const RowWindowHandle& handle) -> Task<std::optional<SetRow>> {
                                          auto rows = co_await reader.windowRows(handle, 0, 1);
                                          if (rows.empty()) co_return std::nullopt;
                                          co_return std::move(rows.front());
                                        });
    } else {
      candidate = co_await db->reader().newestCompleteSet(group);
    }
    if (candidate && (!newest || candidate->dateMax > newest->dateMax)) newest = std::move(candidate);
  }
  co_return newest;
}

}  // namespace plimsa
