// The shelves model's types, its first loads and its closing.
#include "ui/model/shelves/ShelvesModel.h"

#include <algorithm>

#include "core/base/Clock.h"
#include "core/base/Error.h"
#include "core/base/text/Decimal.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui {

// Builds the shelves of a page without rows, has the engine fill them, and shows them together
// once the answers are in. open and openHome decide which shelves a page has and pass them to
// load, which works on its own copy and touches the shown page's shelves only at the end. Every
// load, present and close raises generation_, and load compares its stamp with it after its waits,
// so the latest request wins. The static helpers turn engine answers into pages of rows, for
// paging and reloading as well as for first loads.
bool ShelvesModel::Shelf::hasMoreInList() const noexcept {
  // Both tests matter: 120 rows at a limit of 120 with the end already seen is a complete shelf,
  // not a cut one.
  return static_cast<std::int64_t>(rows.size()) >= limit && !exhausted;
}

std::string ShelvesModel::Shelf::moreText() const {
  const auto shown = static_cast<std::int64_t>(rows.size());
  // With a total of 1,314 and 120 rows loaded the difference is 1,194. An unknown total, or one
  // not above the rows, gives the plain text, so no zero or negative count is shown.
  if (total && *total > shown) return groupedNumber(*total - shown) + " more \u2013 show all";
  return "Show all in the list";
}

std::string ShelvesModel::title(ShelfKind kind) {
  switch (kind) {
    case ShelfKind::newest: return "Newest";
    case ShelfKind::largest: return "Largest";
    case ShelfKind::pictures: return "Pictures";
    case ShelfKind::completeWithRepair: return "Complete with repair files";
  }
  return "Newest";
}

// Starts from the defaults, sorted by date without filters, and changes only what a shelf needs;
// the newest shelves of both page types therefore keep the defaults.
ShelvesModel::ListChoice ShelvesModel::listChoice(const Source& source) {
  ListChoice choice;
  switch (source.which) {
    case Source::Case::kind:
      switch (source.kind) {
        case ShelfKind::newest: break;
        case ShelfKind::largest: choice.sort = SetSort::size; break;
        case ShelfKind::pictures: choice.kind = FileKind::picture; break;
        case ShelfKind::completeWithRepair:
          choice.completeOnly = true;
          choice.hasPar2 = true;
          break;
      }
      break;
    case Source::Case::results: choice.keepFilters = true; break;
    case Source::Case::newestIn: break;
  }
  return choice;
}

std::shared_ptr<ShelvesModel> ShelvesModel::make(ModelRuntime runtime) {
  return std::make_shared<ShelvesModel>(std::move(runtime));
}

ShelvesModel::ShelvesModel(ModelRuntime runtime) : runtime_(std::move(runtime)) {}

// The pointers lead into the vector held by shelves_ and must not be kept past the next change of
// it.
std::vector<const ShelvesModel::Shelf*> ShelvesModel::visible() const {
  std::vector<const Shelf*> shown;
  for (const auto& shelf : shelves_.get()) {
    if (!shelf.rows.empty()) shown.push_back(&shelf);
  }
  return shown;
}

std::int64_t ShelvesModel::liveCards() const {
  std::int64_t cards = 0;
  for (const auto& shelf : shelves_.get()) cards += static_cast<std::int64_t>(shelf.rows.size());
  return cards;
}

// Null when no shelf has the id. The pointer goes stale once shelves_ changes, so a caller that
// waits for the engine has to copy what it needs first, as page does.
const ShelvesModel::Shelf* ShelvesModel::shelf(std::string_view id) const {
  for (const auto& shelf : shelves_.peek()) {
    if (shelf.id == id) return &shelf;
  }
  return nullptr;
}

// Keeps the order of the shelves, which fetchHome relies on to match answers by position. An empty
// result is how reload and refreshInPlace tell that the page has no home shelves.
std::vector<std::int64_t> ShelvesModel::homeGroupIDs(const std::vector<Shelf>& shelves) {
  std::vector<std::int64_t> groups;
  for (const auto& shelf : shelves) {
    if (shelf.source.which == Source::Case::newestIn) groups.push_back(shelf.source.group);
  }
  return groups;
}

// Static, with its arguments taken by value: the request holds the engine and its own query while
// it waits, and does not need the model to stay alive. The query matters only to the results case.
Task<ShelvesModel::Page> ShelvesModel::fetch(std::shared_ptr<ShelfSource> engine, Source source, SetQuery query,
                                             std::int64_t offset, std::int64_t keep) {
  Page page;
  switch (source.which) {
    case Source::Case::kind: page.rows = co_await engine->shelf(source.group, source.kind, offset, keep + 1); break;
    case Source::Case::results:
      page.rows = co_await engine->shelfResults(source.group, std::move(query), offset, keep + 1);
      break;
    case Source::Case::newestIn:
      page.rows = co_await engine->shelf(source.group, ShelfKind::newest, offset, keep + 1);
      break;
  }
  co_return pageOf(std::move(page.rows), keep);
}

ShelvesModel::Page ShelvesModel::pageOf(std::vector<SetRow> rows, std::int64_t keep) {
  // One row more than is kept was asked: a shorter answer proves the shelf's end.
  Page page{std::move(rows), false};
  // With keep at 40, 41 rows mean more exist and the last is cut off; 40 or fewer mean the end was
  // reached, even when the page is exactly full.
  page.exhausted = static_cast<std::int64_t>(page.rows.size()) <= keep;
  if (!page.exhausted) page.rows.resize(static_cast<std::size_t>(keep));
  return page;
}

// Fills the caller's vector through a reference across a wait, so the caller must keep it alive
// and unchanged until this ends.
Task<std::optional<std::int64_t>> ShelvesModel::fetchHome(std::shared_ptr<ShelfSource> engine,
                                                          std::vector<Shelf>& shelves) {
  // The cards and the base in one read: a base read apart from the cards may leave out sets
  // that are cards already, and those would be offered as new.
  NewestShelves home = co_await engine->newestShelves(homeGroupIDs(shelves), homeCards + 1);
  // Counts the home shelves only, since the answers follow the order of homeGroupIDs. A shelf
  // without an answer becomes empty and exhausted.
  std::size_t at = 0;
  for (auto& shelf : shelves) {
    if (shelf.source.which != Source::Case::newestIn) continue;
    Page page = pageOf(at < home.rows.size() ? std::move(home.rows[at]) : std::vector<SetRow>{}, shelf.limit);
    ++at;
    shelf.rows = std::move(page.rows);
    shelf.exhausted = page.exhausted;
  }
  co_return home.total;
}

Task<void> ShelvesModel::open(std::shared_ptr<ShelfSource> engine, std::optional<std::int64_t> group,
                              std::optional<SetQuery> query, std::optional<CardsSpot> place) {
  // Keeps the model alive while this coroutine is suspended.
  const auto self = shared_from_this();
  if (!engine || !group) {
    close();
    co_return;
  }
  std::vector<Shelf> shelves;
  if (query) {
    // The model's own order overrides the query's, so a choice of oldest first survives a new
    // search.
    if (oldestFirst_.peek()) {
      query->sort = SetSort::date;
      query->ascending = true;
    }
    query_ = std::move(*query);
    shelves.push_back(Shelf{"results", "Results", Source::results(*group), {}, maxPerShelf, false, std::nullopt});
  } else {
    for (const ShelfKind kind : ShelfKinds::allCases) {
      shelves.push_back(Shelf{ShelfKinds::rawValue(kind), title(kind), Source::ofKind(*group, kind), {}, maxPerShelf,
                              false, std::nullopt});
    }
  }
  // The empty group list tells load to ask for no home rows, total or banner.
  co_await load(std::move(engine), std::move(shelves), pageSize, {}, std::move(place));
}

Task<void> ShelvesModel::openHome(std::shared_ptr<ShelfSource> engine, std::vector<GroupRow> groups,
                                  std::optional<CardsSpot> place) {
  const auto self = shared_from_this();
  if (!engine || groups.empty()) {
    close();
    co_return;
  }
  if (groups.size() > homeGroups) groups.resize(homeGroups);
  std::vector<Shelf> shelves;
  std::vector<std::int64_t> ids;
  for (const auto& group : groups) {
    // The id is built from the group's id, not its name, so focus, depth and scroll place still
    // match after a renaming.
    shelves.push_back(Shelf{"group-" + decimal(group.id), "Newest in " + group.name,
                            Source::newestIn(group.id), {}, homeCards, false, std::nullopt});
    ids.push_back(group.id);
  }
  co_await load(std::move(engine), std::move(shelves), homeCards, std::move(ids), std::move(place));
}

Task<void> ShelvesModel::load(std::shared_ptr<ShelfSource> engine, std::vector<Shelf> shelves, std::int64_t count,
                              std::vector<std::int64_t> groups, std::optional<CardsSpot> place) {
  const auto self = shared_from_this();
  const std::int64_t stamp = ++generation_;
  // The results match of the page being replaced is given up on the engine that keeps it.
  if (hasResults_ && engine_) engine_->abandonShelfResults();
  engine_ = engine;
  hasResults_ = std::any_of(shelves.begin(), shelves.end(),
                            [](const Shelf& shelf) { return shelf.source.which == Source::Case::results; });
  // A superseded page request returns without removing its id, so an id left here would block
  // paging of that shelf for good.
  loading_.clear();
  isLoading_.set(true);
  errorText_.set(std::nullopt);
  const TimePoint started = runtime_.clock->now();

  std::optional<std::int64_t> total;
  std::optional<SetRow> banner;
  std::exception_ptr failure;
  try {
    if (!groups.empty()) {
      total = co_await fetchHome(engine, shelves);
      // Something newer took over during the wait: the rows are dropped and isLoading_ is left to
      // whatever superseded this load.
      if (generation_ != stamp) {
        noteLoadEnded(started);
        co_return;
      }
    }
    for (auto& shelf : shelves) {
      // The home shelves came with their base, above.
      if (shelf.source.which == Source::Case::newestIn) continue;
      std::int64_t wanted = count;
      if (place) {
        if (const auto depth = place->depth.find(shelf.id); depth != place->depth.end()) {
          // Restores how deep the shelf had been paged, within bounds: a remembered depth of 95
          // asks for 95 cards, 10 is raised to a count of 40, and 500 is cut to a limit of 120.
          wanted = std::max(depth->second, count);
        }
      }
      auto page = co_await fetch(engine, shelf.source, query_, 0, std::min(wanted, shelf.limit));
      if (generation_ != stamp) {
        noteLoadEnded(started);
        co_return;
      }
      shelf.rows = std::move(page.rows);
      shelf.exhausted = page.exhausted;
    }
    if (!groups.empty()) banner = co_await engine->newestCompleteSet(groups);
    if (generation_ == stamp) co_await noteResultsInfo(engine, shelves, stamp);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The shelves fetched before the failure keep their rows; the rest stay empty.
    banner.reset();
    // A cancelled load ends without a sentence, but the shelves are still shown below.
    if (generation_ == stamp && !isCancelled(failure)) errorText_.set(plimsaMessage(failure));
  }
  noteLoadEnded(started);
  if (generation_ != stamp) co_return;

  shelves_.set(std::move(shelves));
  banner_.set(std::move(banner));
  // None on a group's page or while the count is still being taken; on a home page refreshInPlace
  // then adopts the first total it gets.
  base_ = total;
  waiting_.set(0);
  shelfX_.clear();
  pageY_ = 0;
  // Needs the new shelves in place and the old offsets cleared, because it looks cards up in
  // shelves_ and writes only the places it can find again.
  if (place) restorePlace(*place);
  dropStaleFocus();
  isLoading_.set(false);
  // From here noteScrolled and notePageY ignore notes stamped by views of the previous page, which
  // would overwrite the restored place.
  placeRevision_.set(placeRevision_.peek() + 1);
}

Task<void> ShelvesModel::noteResultsInfo(std::shared_ptr<ShelfSource> engine, std::vector<Shelf>& shelves,
                                         std::int64_t stamp) {
  const auto results = std::find_if(shelves.begin(), shelves.end(),
                                    [](const Shelf& shelf) { return shelf.source.which == Source::Case::results; });
  if (results == shelves.end()) {
    resultsInfo_.set(std::nullopt);
    co_return;
  }
  const ShelfResultsInfo info = co_await engine->shelfResultsInfo();
  if (generation_ != stamp) co_return;
  // Written into the caller's vector, so the total appears only when the caller publishes its
  // shelves.
  results->total = info.count;
  resultsInfo_.set(info);
}

void ShelvesModel::noteLoadEnded(TimePoint started) {
  const TimePoint ended = runtime_.clock->now();
  lastReload_ = ended;
  // refreshStep multiplies this cost by ten: after a load of 0.5 seconds, a page without cards
  // waits 5 seconds before an unforced reload.
  lastReloadCost_ = std::chrono::duration<double>(ended - started).count();
}

void ShelvesModel::present(std::vector<Shelf> shelves) {
  // Makes any load, reload or page request still waiting drop its answer instead of overwriting
  // these shelves.
  ++generation_;
  if (hasResults_ && engine_) engine_->abandonShelfResults();
  hasResults_ = std::any_of(shelves.begin(), shelves.end(),
                            [](const Shelf& shelf) { return shelf.source.which == Source::Case::results; });
  loading_.clear();
  shelves_.set(std::move(shelves));
  banner_.set(std::nullopt);
  errorText_.set(std::nullopt);
  waiting_.set(0);
  shelfX_.clear();
  pageY_ = 0;
  dropStaleFocus();
  isLoading_.set(false);
  placeRevision_.set(placeRevision_.peek() + 1);
}

void ShelvesModel::close() {
  ++generation_;
  // Has to come before the engine is released below.
  if (hasResults_ && engine_) engine_->abandonShelfResults();
  hasResults_ = false;
  // Without an engine, page, reload and refreshInPlace return at once.
  engine_.reset();
  shelves_.set({});
  banner_.set(std::nullopt);
  focus_.set(std::nullopt);
  errorText_.set(std::nullopt);
  isLoading_.set(false);
  base_.reset();
  waiting_.set(0);
  loading_.clear();
  shelfX_.clear();
  pageY_ = 0;
}

}  // namespace plimsa::ui
