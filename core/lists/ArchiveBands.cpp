// The read store's archive bands: opening a band over a made-up list or over a group's
// archive folder (read-only), the stepped archive search with its small cache, refreshing a
// band after a fetch, its rows, ids, positions, news and window moves, and the library's
// gone marks over archived rows.
#include <asio/post.hpp>

#include <algorithm>
#include <thread>

#include "core/archive/order/ArchiveSortFold.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/PlimsaError.h"
#include "core/lists/ReadRows.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

using reads::eachCachedRow;
using reads::eachRowCountingSteps;
using reads::placeholders;

namespace {

// Whether a list filter leaves out rows (complete only, fewer classes, dates): titles then
// cannot be shown.
bool filtered(const ArchiveListFilter& filter) noexcept {
  return filter.completeOnly || filter.classes != 15 || filter.hasDates();
}

// Sorting comes first because unique drops only neighbouring repeats. The cut therefore keeps the
// smallest ids, not the first ones given: {9, 2, 9, 5} with `most` 2 gives {2, 5}.
std::vector<std::int64_t> firstDistinct(std::vector<std::int64_t> ids, std::size_t most) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > most) ids.resize(most);
  return ids;
}

}  // namespace

std::size_t ReadStore::defaultSearchStep() noexcept { return Executors::processorCount(); }

ArchiveSorts& ReadStore::sorts() { return sortRegistry ? *sortRegistry : ArchiveSorts::shared(); }

ArchiveTitles& ReadStore::titleFiles() { return titleRegistry ? *titleRegistry : ArchiveTitles::shared(); }

// Throws both for an unknown view and for a view that has no band, so callers can use the result
// unchecked. The reference is good only while something still holds the band.
ArchiveBand& ReadStore::bandOf(std::int64_t view) {
  const auto it = views.find(view);
  if (it == views.end() || !it->second.band) throw PlimsaError::notFound("view");
  return *it->second.band;
}

RowWindowHandle ReadStore::bandHandle(std::int64_t view, const ArchiveBand& band) {
  return {view, band.visibleCount(), false, band.summary(sorts(), titleFiles())};
}

// Both ways of opening a band end here. Start and size are set here whatever the band held before,
// and the count is taken after them because visibleCount depends on both.
RowWindowHandle ReadStore::addBandView(std::shared_ptr<ArchiveBand> band) {
  const std::int64_t n = ++next;
  band->start = 0;
  band->size = std::max<std::int64_t>(bandRows, 1);
  View v;
  v.count = band->visibleCount();
  v.seen = merges_->generation();
  v.band = band;
  views.emplace(n, std::move(v));
  return bandHandle(n, *band);
}

// ---- Opening

std::optional<RowWindowHandle> ReadStore::openMadeUpBandHere(std::int64_t group, const SetQuery& query) {
  const auto found = madeUpLists.find(group);
  if (found == madeUpLists.end()) return std::nullopt;
  // A made-up list has no clock of its own: an age limit counts from time 0 and drops nothing.
  ArchiveListFilter filter = ArchiveListFilter::of(query, 0);
  const auto madeUpTitle = madeUpTitles.find(group);
  // Titles need a group that has a title source and a query with no search words, no filter and
  // nothing that could not be applied. If one of these fails, the plain list is shown.
  const bool titlesAllowed = query.byTitle && madeUpTitle != madeUpTitles.end() &&
                             ArchiveSearchQuery(query.text, query.poster).isEmpty() && !filtered(filter) &&
                             !ArchiveListFilter::notApplied(query);
  if (titlesAllowed) filter.byDateInside = false;
  auto band = std::make_shared<ArchiveBand>();
  // The query's text is not searched in a made-up list.
  band->list = std::make_shared<ArchiveList>(found->second, filter);
  band->group = group;
  band->mark = found->second->mark();
  if (titlesAllowed) {
    band->titles = std::make_shared<ArchiveTitleList>(madeUpTitle->second(band->list), band->list, group,
                                                      ArchiveSortOrders::fromSetSort(query.sort), query.ascending);
    band->titleState = {ArchiveBand::TitleState::Kind::shown, false};
  } else if (query.byTitle && madeUpTitle != madeUpTitles.end()) {
    // Recorded only when the group could have shown titles, so that the summary can say why they
    // are absent.
    band->titleState.kind = ArchiveBand::TitleState::Kind::notWithFilters;
  }
  return addBandView(std::move(band));
}

// Gives two answers. The result says whether the list now stands in a sorted view, and `folds`
// says whether the file still serves the source as it is. True with `folds` false means the list
// is shown sorted but a newer file is still wanted, which is why callers clear `wanted` only when
// both hold.
bool ReadStore::attachSortFile(ArchiveList& list, const std::shared_ptr<ArchiveSortFile>& file, bool& folds) {
  folds = false;
  if (!file || !sortedViews) return false;
  try {
    if (!list.attach(sortedViews(file)) || list.sorted() == nullptr) return false;
  } catch (const std::exception&) {
    return false;  // a file that cannot be attached counts as none
  }
  try {
    folds = !ArchiveSortFold::wanted(*file, *list.source());
  } catch (const std::exception&) {
    folds = false;  // what cannot be checked is wanted again
  }
  return true;
}

Task<RowWindowHandle> ReadStore::openArchiveBandHere(std::int64_t group, std::filesystem::path folder,
                                                     std::string libraryID, SetQuery query, std::int64_t now,
                                                     std::optional<OpenTicket> ticket, Progress progress) {
  if (!openFaults.empty()) {
    // Each queued fault fails one opening, in the order queued. It is copied first because erase
    // ends the life of the element.
    DBError fault = openFaults.front();
    openFaults.erase(openFaults.begin());
    throw fault;
  }
  checkTicket(ticket);
  const ArchiveListFilter filter = ArchiveListFilter::of(query, now);
  auto store = std::make_shared<ArchiveStore>(folder, std::move(libraryID), group, true);
  auto source = std::make_shared<ArchiveStoreSource>(store);
  // Taken before the search and before any file is built, so that posts stored in the meantime
  // leave the source's mark different from the band's and bandNews reports them.
  std::vector<std::int64_t> mark = store->changeMark();

  const ArchiveSearchQuery parsed(query.text, query.poster);
  std::shared_ptr<ArchiveSearch> search;
  if (!parsed.isEmpty()) search = co_await searchBand(source, folder, parsed, ticket, progress);

  const auto notApplied = ArchiveListFilter::notApplied(query);
  using TitleKind = ArchiveBand::TitleState::Kind;
  ArchiveBand::TitleState titles;
  if (query.byTitle) {
    titles.kind = search || filtered(filter) || notApplied.has_value() ? TitleKind::notWithFilters : TitleKind::preparing;
  }
  if (titles.kind == TitleKind::preparing) {
    // A small archive that this process does not write gets a fresh title file now; a
    // larger one is shown from the file it has, however old, while a new one is prepared.
    std::vector<std::int64_t> titleMark = store->changeMark();
    auto file = titleFiles().file(folder);
    if (!file || !ArchiveTitles::isFresh(*file, titleMark)) {
      // A build that gives nothing leaves the older file, if there was one, in use.
      if (auto built = titleFiles().buildNow(*source, folder)) file = std::move(built);
    }
    checkTicket(ticket);
    // With no file at all, control falls through to the plain band below, which carries the
    // `preparing` state until a title file exists.
    if (file) {
      ArchiveListFilter whole;
      // Only the direction is carried over. This path is reached only when the query filters
      // nothing, so no other condition is lost.
      whole.ascending = filter.ascending;
      auto band = std::make_shared<ArchiveBand>();
      band->list = std::make_shared<ArchiveList>(source, whole);
      band->group = group;
      band->order = ArchiveSortOrders::fromSetSort(query.sort);
      band->titles = std::make_shared<ArchiveTitleList>(file, band->list, group, band->order, query.ascending);
      band->titlesTried = file;
      // An older file is still shown, marked stale, and titlesWanted then keeps asking for a new
      // one.
      band->titleState = {TitleKind::shown, !ArchiveTitles::isFresh(*file, titleMark)};
      band->mark = std::move(titleMark);
      band->folder = folder;
      co_return addBandView(std::move(band));
    }
  }

  auto band = std::make_shared<ArchiveBand>();
  band->list = std::make_shared<ArchiveList>(source, filter, search);
  band->order = ArchiveSortOrders::fromSetSort(query.sort);
  // Starts as wanted and is cleared only once a sort file is attached that needs no renewal.
  band->wanted = band->order;
  bool folds = false;
  if (auto file = sorts().file(folder, band->order)) {
    // Remembered even if attaching fails. plainInfo compares against it, and would otherwise
    // announce the same file as ready after each reopening.
    band->tried = file;
    if (attachSortFile(*band->list, file, folds) && folds) band->wanted.reset();
  }
  // A file built now is of use only when a sorted view can be made of it.
  if (band->wanted && sortedViews) {
    // Also reached when an older file was attached but is due for renewal. If nothing is built,
    // that older sorted view stays in place.
    if (auto built = sorts().buildNow(*source, folder, band->order)) {
      band->tried = built;
      if (attachSortFile(*band->list, built, folds) && folds) band->wanted.reset();
    }
  }
  checkTicket(ticket);
  band->group = group;
  band->mark = std::move(mark);
  band->folder = folder;
  band->notApplied = notApplied;
  band->titleState = titles;
  co_return addBandView(std::move(band));
}

Task<RowWindowHandle> ReadStore::refreshBandHere(std::int64_t view) {
  // Held here: the view may be closed while the search gives way.
  const std::shared_ptr<ArchiveBand> band = [&] {
    // Called for its exception: once it returns, the view exists and has a band, so the lookup
    // below cannot fail.
    bandOf(view);
    return views.at(view).band;
  }();
  ArchiveList& list = *band->list;
  // Renewed before the search, which can suspend, so that posts arriving during it still count as
  // news afterwards.
  band->mark = list.source()->mark();
  const auto stored = std::dynamic_pointer_cast<ArchiveStoreSource>(list.source());
  // Matches cannot be brought up to date in place, so a searched list is searched again and built
  // anew. Other lists are simply reloaded.
  if (list.search() && stored) {
    auto search = co_await searchBand(list.source(), stored->store().folder(), list.search()->query(), std::nullopt, {});
    ArchiveListFilter filter = list.filter();
    filter.byDateInside = band->order == ArchiveSortOrder::date;
    auto fresh = std::make_unique<ArchiveList>(list.source(), filter, std::move(search));
    std::shared_ptr<ArchiveSortFile> file;
    if (band->folder) file = sorts().file(*band->folder, band->order);
    // Without a file in the registry, the one the band already used keeps the rebuilt list in its
    // order.
    if (!file) file = band->tried;
    bool folds = false;
    if (attachSortFile(*fresh, file, folds)) {
      if (folds) {
        band->tried = file;
      } else {
        band->wanted = band->order;
      }
    } else {
      band->wanted = band->order;
    }
    // Replaces the object that `list` refers to, so `list` must not be used from here on.
    band->list = std::move(fresh);
  } else {
    list.reload();
  }
  // Pulls the window back when the list has become shorter: with 500 rows, size 200 and start 400
  // it moves to 300. A list shorter than the window starts at 0.
  band->start = std::max<std::int64_t>(0, std::min(band->start, band->rowCount() - band->size));
  // The view may have been closed during the search, so it is looked up again and its count is
  // written only if it still holds this same band.
  if (const auto it = views.find(view); it != views.end() && it->second.band == band) {
    it->second.count = band->visibleCount();
  }
  co_return bandHandle(view, *band);
}

// ---- Search

std::string ReadStore::searchKey(const std::filesystem::path& folder, const ArchiveSearchQuery& query) {
  // The job key of the registry starts with the standardized folder and a NUL.
  std::string key = ArchiveSorts::jobKey(folder, ArchiveSortOrder::date);
  // Cuts the key just after the NUL, which drops the sort order: a search result does not depend
  // on it.
  key.resize(key.find('\0') + 1);
  const auto join = [](const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
  };
  // The NULs keep the parts apart. Words "a" and "b" without whole words must not share a key with
  // word "a" and whole word "b".
  key += join(query.words);
  key += '\0';
  key += join(query.wholeWords);
  key += '\0';
  if (query.poster) key += *query.poster;
  return key;
}

Task<std::shared_ptr<ArchiveSearch>> ReadStore::searchBand(std::shared_ptr<ArchiveReadSource> source,
                                                           std::filesystem::path folder, ArchiveSearchQuery query,
                                                           std::optional<OpenTicket> ticket, Progress progress) {
  const std::string key = searchKey(folder, query);
  // A copy, because another search may change the cache while this one gives way.
  std::optional<ArchiveSearch::Snapshot> previous;
  for (const auto& [entry, snapshot] : archiveSearches) {
    if (entry == key) {
      previous = snapshot;
      break;
    }
  }
  auto search = std::make_shared<ArchiveSearch>(source, query, previous);
  // Small first steps bring early progress and a quick response, and doubling then cuts the cost
  // of giving way. From 8 with 4 processors the steps run 8, 16, 32 and so on up to 256.
  std::size_t step = std::max<std::size_t>(searchFirstStep, 1);
  const std::size_t most = 64 * Executors::processorCount();
  while (!search->done()) {
    checkTicket(ticket);
    search->step(step);
    step = std::min(2 * step, most);
    if (progress) {
      const auto units = search->units().size();
      // A source without units counts as fully searched, which also avoids dividing by zero.
      const double share = units == 0 ? 1.0 : static_cast<double>(search->searchedUnits()) / static_cast<double>(units);
      progress(ListBuild{search->found(), 0, false, share});
    }
    if (sliceHook) {
      co_await (*sliceHook)();
    } else {
      // Queues the rest of the search behind work already waiting on the executor. Other
      // operations can run here, so state read before this point may have changed after it.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
  // The search's own entry goes first, so that repeating a search does not push out another one.
  // The oldest entry is then dropped if four remain, and the new one goes to the end. Only
  // finished searches get here, since an exception in the loop leaves the cache as it was.
  std::erase_if(archiveSearches, [&](const auto& entry) { return entry.first == key; });
  if (archiveSearches.size() >= 4) archiveSearches.erase(archiveSearches.begin());
  archiveSearches.emplace_back(key, search->snapshot());
  co_return search;
}

// ---- Rows, ids and positions

void ReadStore::overlayGoneMarks(std::int64_t group, std::vector<std::optional<SetRow>>& rows) {
  // Maps an article number to the indexes of all rows that carry it, so that a number occurring
  // twice is asked for once and marked in both places.
  std::map<std::int64_t, std::vector<std::size_t>> byRef;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]) continue;
    if (const auto number = ArchiveListRow::number(rows[i]->id)) byRef[*number].push_back(i);
  }
  if (byRef.empty()) return;
  bool materialised = false;
  const SQLValue groupValue[] = {group};
  // A cheap probe: a group with no rows in `arch_items` can have no marks, and the join below is
  // skipped.
  eachCachedRow(*conn_, "SELECT 1 FROM arch_items WHERE group_id=? LIMIT 1", groupValue,
                [&](const Statement&) { materialised = true; });
  if (!materialised) return;
  std::vector<std::int64_t> refs;
  for (const auto& entry : byRef) refs.push_back(entry.first);
  // Split so that one statement binds at most kIDChunk numbers plus the group. If the chunk were
  // 500, 1200 numbers would take three statements, of 500, 500 and 200.
  for (std::size_t at = 0; at < refs.size(); at += kIDChunk) {
    const std::size_t n = std::min(kIDChunk, refs.size() - at);
    std::vector<SQLValue> values{group};
    values.insert(values.end(), refs.begin() + static_cast<std::ptrdiff_t>(at),
                  refs.begin() + static_cast<std::ptrdiff_t>(at + n));
    eachRowCountingSteps(*conn_,
                         "SELECT a.set_ref, g.files, g.parts, g.dead_files FROM arch_items a JOIN gone_sets g ON "
                         "g.set_id = a.set_id\nWHERE a.group_id=? AND a.set_ref IN (" +
                             placeholders(n) + ")",
                         values, [&](const Statement& s) {
                           const auto found = byRef.find(s.columnInt(0));
                           if (found == byRef.end()) return;
                           for (const std::size_t i : found->second) {
                             // Rows for which the join returns nothing keep the counts they came
                             // with.
                             rows[i]->goneFiles = s.columnInt(1);
                             rows[i]->goneParts = s.columnInt(2);
                             rows[i]->deadFiles = s.columnInt(3);
                           }
                         });
  }
}

// `from` and `to` count from the band's start and are cut to what it exposes. With start 1000 and
// 200 visible rows, 150 ..< 260 reads list positions 1150 ..< 1200.
std::vector<SetRow> ReadStore::bandRowsHere(ArchiveBand& band, std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min(to, band.visibleCount());
  if (from >= to) return {};
  std::vector<std::optional<SetRow>> rows;
  if (band.titles) {
    for (auto& row : band.titles->rows(band.start + from, band.start + to)) rows.emplace_back(std::move(row));
  } else {
    for (const auto& row : band.list->rows(band.start + from, band.start + to)) rows.emplace_back(row.setRow(band.group));
  }
  overlayGoneMarks(band.group, rows);
  std::vector<SetRow> out;
  out.reserve(rows.size());
  // Every entry was filled above, so none is empty here. The optionals are there only because
  // overlayGoneMarks also serves bandRowsAgain, where rows can be missing.
  for (auto& row : rows) out.push_back(std::move(*row));
  return out;
}

// `fromStart` decides what the positions count from. With the band at 1000, range 5 ..< 8 means
// list positions 5 to 7 when it is true and 1005 to 1007 when it is false. The limit changes with
// it, so ranges past the end are cut or skipped.
std::vector<std::int64_t> ReadStore::bandIDs(ArchiveBand& band, const IndexSet& positions, bool fromStart) {
  const std::int64_t base = fromStart ? 0 : band.start;
  const std::int64_t limit = fromStart ? band.rowCount() : band.visibleCount();
  std::vector<std::int64_t> ids;
  for (const auto& [lo, hi] : positions.ranges()) {
    if (lo >= limit) continue;
    for (const std::int64_t number : band.numbers(base + std::max<std::int64_t>(lo, 0), base + std::min(hi, limit))) {
      ids.push_back(ArchiveListRow::setID(band.group, number));
    }
  }
  return ids;
}

std::map<std::int64_t, std::int64_t> ReadStore::bandListPositions(ArchiveBand& band, std::vector<std::int64_t> sets) {
  std::map<std::int64_t, std::int64_t> out;
  std::vector<std::pair<std::int64_t, std::int64_t>> owned;  // set id, article number
  std::vector<std::int64_t> numbers;
  // At most kIDChunk distinct ids are answered, the smallest ones. Ids beyond that are missing
  // from the result just like ids that are not listed.
  for (const std::int64_t id : firstDistinct(std::move(sets), kIDChunk)) {
    if (const auto number = band.numberOf(id)) {
      owned.emplace_back(id, *number);
      numbers.push_back(*number);
    }
  }
  const auto found = band.positions(numbers);
  // The band answers by article number, so the pairs kept above lead back to the set ids the
  // caller asked about.
  for (const auto& [id, number] : owned) {
    if (const auto at = found.find(number); at != found.end()) out.emplace(id, at->second);
  }
  return out;
}

// Gives one entry for each id, in the same order, so that the caller can match them by index. An
// id of another group, or one the list no longer has, leaves an empty entry.
ReadStore::RowsAgain ReadStore::bandRowsAgain(ArchiveBand& band, const std::vector<std::int64_t>& ids) {
  RowsAgain out;
  for (const std::int64_t id : ids) {
    const auto number = band.numberOf(id);
    std::optional<ArchiveListRow> row;
    if (number) row = band.list->row(*number);
    out.rows.push_back(row ? std::optional<SetRow>(row->setRow(band.group)) : std::nullopt);
  }
  overlayGoneMarks(band.group, out.rows);
  return out;
}

// ---- News

WindowNews ReadStore::bandNews(ArchiveBand& band) {
  bool orderMoved = false;
  // A band of titles uses no sort file: one on disk is nothing new to it (else every news
  // would ask it to be opened again, and the reopened band would be the same).
  if (band.folder && !band.titles) {
    if (const auto file = sorts().file(*band.folder, band.order)) {
      // Stamps are compared, not objects: the same file opened again is no news, while a band made
      // without a file takes any file as news.
      orderMoved = !band.tried || band.tried->stamp() != file->stamp();
    }
  }
  const ArchiveList& list = *band.list;
  if (band.titles && band.folder) {
    if (const auto file = titleFiles().file(*band.folder)) {
      orderMoved = orderMoved || !band.titlesTried || band.titlesTried->stamp() != file->stamp();
    }
  }
  WindowNews out;
  out.changed = orderMoved;
  // Nothing was stored since the band's mark, so a newer sort or title file is all there can be to
  // report.
  if (list.source()->mark() == band.mark) return out;
  out.stored = true;
  // Titles shown from a file made before these posts came are now an older archive's: the
  // band says that new posts are being grouped, and takes the next title file when it is ready.
  if (band.titles && band.titleState.kind == ArchiveBand::TitleState::Kind::shown) band.titleState.stale = true;
  if (list.search() && !band.titles) {
    // Matches of a searched list are counted only by searching again.
    out.searched = true;
    return out;
  }
  // The band itself stays as it is: the fresh list is only counted.
  const ArchiveList fresh(list.source(), list.filter());
  const std::int64_t added = fresh.total() - list.total();
  // Fewer rows than before cannot be told as an addition, so the list counts as changed and no
  // number is given. From 1000 to 1030 rows, the news is 30.
  if (fresh.total() < list.total()) out.changed = true;
  if (added < 1) return out;
  out.total = added;
  // New posts are not grouped into the titles shown: they count as before the last one.
  out.beforeLastShown = band.titles || !list.filter().ascending;
  // A descending list takes new posts in at its head. With titles in ascending order this stays
  // false although `beforeLastShown` is true.
  out.allBeforeFirstShown = !list.filter().ascending;
  return out;
}

// ---- Window moves

RowWindowHandle ReadStore::placeWindow(std::int64_t view, std::int64_t start) {
  ArchiveBand& band = bandOf(view);
  band.start = start;
  views.at(view).count = band.visibleCount();
  return bandHandle(view, band);
}

// ---- Public operations that hop onto the actor

Task<std::optional<RowWindowHandle>> ReadStore::openMadeUpBand(std::int64_t group, SetQuery query) {
  return onActor([this, group, query = std::move(query)] { return openMadeUpBandHere(group, query); });
}

Task<RowWindowHandle> ReadStore::openArchiveBand(std::int64_t group, std::filesystem::path folder, std::string libraryID,
                                                 SetQuery query, std::int64_t now, std::optional<OpenTicket> ticket,
                                                 Progress progress) {
  // Opening can suspend during a search, so the actor is given a coroutine here, where the short
  // operations pass a plain function to onActor.
  co_return co_await run([this, group, folder = std::move(folder), libraryID = std::move(libraryID),
                          query = std::move(query), now, ticket = std::move(ticket),
                          progress = std::move(progress)]() -> Task<RowWindowHandle> {
    co_return co_await openArchiveBandHere(group, folder, libraryID, query, now, ticket, progress);
  });
}

Task<RowWindowHandle> ReadStore::refreshBand(RowWindowHandle handle) {
  co_return co_await run([this, view = handle.id]() -> Task<RowWindowHandle> { co_return co_await refreshBandHere(view); });
}

Task<std::optional<std::pair<std::filesystem::path, ArchiveSortOrder>>> ReadStore::sortOrderWanted(
    RowWindowHandle handle) {
  return onActor([this, view = handle.id]() -> std::optional<std::pair<std::filesystem::path, ArchiveSortOrder>> {
    const auto it = views.find(view);
    if (it == views.end() || !it->second.band) return std::nullopt;
    const ArchiveBand& band = *it->second.band;
    // Empty for a made-up list, which has no folder, and once the band has a sort file that needs
    // no renewal.
    if (!band.folder || !band.wanted) return std::nullopt;
    return std::pair{*band.folder, *band.wanted};
  });
}

Task<std::optional<ListBand>> ReadStore::bandInfo(RowWindowHandle handle) {
  return onActor([this, view = handle.id]() -> std::optional<ListBand> {
    const auto it = views.find(view);
    if (it == views.end() || !it->second.band) return std::nullopt;
    return it->second.band->summary(sorts(), titleFiles());
  });
}

Task<RowWindowHandle> ReadStore::rebaseWindow(RowWindowHandle handle, std::int64_t position) {
  return onActor([this, view = handle.id, position] {
    const ArchiveBand& band = bandOf(view);
    // Puts the position in the middle of a full window. With size 200, position 5000 gives start
    // 4900; in a list of 10000 rows, position 9990 gives 9800 and not 9890, so the window stays
    // full.
    std::int64_t start = position - band.size / 2;
    start = std::min(start, band.rowCount() - band.size);
    return placeWindow(view, std::max<std::int64_t>(start, 0));
  });
}

Task<RowWindowHandle> ReadStore::moveWindow(RowWindowHandle handle, std::int64_t position) {
  return onActor([this, view = handle.id, position] {
    const ArchiveBand& band = bandOf(view);
    // Here the position becomes the first row, and the window may run short: position 995 of 1000
    // rows exposes 5. For an empty list the upper bound is -1, and the outer max brings it back to
    // 0.
    return placeWindow(view, std::max<std::int64_t>(std::min(position, band.rowCount() - 1), 0));
  });
}

Task<std::map<std::int64_t, std::int64_t>> ReadStore::listPositions(RowWindowHandle handle,
                                                                    std::vector<std::int64_t> sets) {
  return onActor([this, view = handle.id, sets = std::move(sets)]() mutable {
    const auto it = views.find(view);
    // Views without a band, and unknown ones, are left to positionsHere.
    if (it != views.end() && it->second.band) return bandListPositions(*it->second.band, std::move(sets));
    return positionsHere(view, std::move(sets));
  });
}

Task<std::optional<std::filesystem::path>> ReadStore::titlesWanted(RowWindowHandle handle) {
  return onActor([this, view = handle.id]() -> std::optional<std::filesystem::path> {
    const auto it = views.find(view);
    if (it == views.end() || !it->second.band) return std::nullopt;
    const ArchiveBand& band = *it->second.band;
    using Kind = ArchiveBand::TitleState::Kind;
    const bool wanted = band.titleState.kind == Kind::preparing || (band.titleState.kind == Kind::shown && band.titleState.stale);
    if (!band.folder || !wanted) return std::nullopt;
    return *band.folder;
  });
}

Task<std::optional<ArchiveTitleList::Posts>> ReadStore::titlePosts(RowWindowHandle handle, std::int64_t position,
                                                                   std::int64_t limit) {
  return onActor([this, view = handle.id, position, limit]() -> std::optional<ArchiveTitleList::Posts> {
    const auto it = views.find(view);
    if (it == views.end() || !it->second.band || !it->second.band->titles) return std::nullopt;
    ArchiveBand& band = *it->second.band;
    // The position counts from the band's start, as the rows on show do.
    auto posts = band.titles->posts(band.start + position, limit);
    std::vector<std::optional<SetRow>> rows(posts.rows.begin(), posts.rows.end());
    overlayGoneMarks(band.group, rows);
    // Copied back by index, which works because overlayGoneMarks changes fields but neither adds,
    // removes nor reorders rows.
    for (std::size_t i = 0; i < rows.size(); ++i) posts.rows[i] = std::move(*rows[i]);
    return posts;
  });
}

Task<std::vector<std::int64_t>> ReadStore::listIDs(RowWindowHandle handle, IndexSet positions) {
  return onActor([this, view = handle.id, positions = std::move(positions)] {
    const auto it = views.find(view);
    if (it != views.end() && it->second.band) return bandIDs(*it->second.band, positions, true);
    return setIDsHere(view, positions);
  });
}

}  // namespace plimsa
