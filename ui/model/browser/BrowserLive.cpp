// Live refresh while headers arrive: the loaded rows are brought up to date where they
// stand; new sets are added below the last row on screen when nothing the user sees moves
// (the window grows in place, or a quietly rebuilt window is swapped in); otherwise the
// list stays still and `waiting` tells what can be shown. Unasked work is paced by its own
// cost. showNew brings the waiting sets in when the user asks, and tells their count only
// once the list on screen holds them.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "ui/model/browser/BrowserBusy.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

// Runs one liveTick at a time, with ticking_ as the gate that showNew waits on too. A final
// request waits in a loop, because another waiter may have started its own tick by the time this
// one resumes.
Task<void> BrowserModel::refreshLive(bool final, bool hidden) {
  const auto self = shared_from_this();
  if (ticking_) {
    // A request that may be skipped is dropped; the last step of a run queues behind.
    if (!final) co_return;
    while (const auto running = ticking_) co_await running->ended();
  }
  auto task = std::make_shared<BrowserTask>();
  ticking_ = task;
  // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame, while
  // captures would vanish with the temporary lambda at the first wait.
  task->start(main_, [](std::shared_ptr<BrowserModel> model, bool final, bool hidden) -> Task<void> {
    co_await model->liveTick(final, hidden);
  }(self, final, hidden));
  co_await task->ended();
  // Cleared only when it is still this task, so that a tick started by someone else in the
  // meantime keeps its place.
  if (ticking_ == task) ticking_.reset();
  if (final) watchOrderAfterFetch();
}

// Refreshes the loaded rows, asks the source what is new, then picks the mildest step that fits:
// nothing, a notice in waiting_, growth below the screen, or a rebuild. After a wait the
// generation is compared, since a list replaced meanwhile makes the answer worthless.
Task<void> BrowserModel::liveTick(bool final, bool hidden) {
  if (final) {
    const auto since = clock_->now();
    while (isOpening_.peek() && secondsSince(since) < finalStepWaitsForOpening) co_await pause(0.01);
    // An opening that outlasts the wait may have read the group before the last headers
    // came: its end looks again (rebuilds, or says the list changed), or those sets would
    // stay out of the list with nothing to tell of them.
    if (isOpening_.peek()) changedWhileOpening_ = true;
  }
  auto source = engine_;
  if (!source || !handle_ || isOpening_.peek()) co_return;
  const std::int64_t g = generation_;
  co_await refreshRowsInPlace();
  if (g != generation_ || !handle_) co_return;
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> shown;
  if (!hidden) shown = shownSetIDs();
  WindowNews news;
  try {
    news = co_await source->news(*handle_, shown.first, shown.second);
  } catch (const std::exception&) {
    co_return;
  }
  if (g != generation_) co_return;

  const std::int64_t t = news.total;
  if (!news.changed && t <= 0 && !outOfOrder_ && !(news.searched && news.stored)) co_return;
  // An empty list has no rows that could move, so it is rebuilt without asking. Short of the final
  // step the pace is ten times the last cost: a build of 0.5 s holds the next one off for 5 s.
  if (setCount_.peek() == 0) {
    if (final || passed(lastBuild_, 10 * lastBuildCost_)) co_await rebuildList(true, false);
    co_return;
  }
  if (news.searched) {
    waiting_.set(news.stored ? Waiting::search() : Waiting::changed());
    waitingAbove_ = false;
    co_return;
  }
  // Something changed or is out of order, but no new set can be counted. A notice that already
  // stands is left alone, so a count is not replaced by the vaguer text.
  if (t < 1) {
    if (!waiting_.peek()) {
      waiting_.set(Waiting::changed());
      waitingAbove_ = false;
    }
    co_return;
  }
  // In these cases new sets cannot simply be added below the screen: rows in view, opened sets or
  // selected ones could end up at other positions, or no screen position is known. The user is
  // told instead.
  if (hidden || news.beforeLastShown || news.changed || outOfOrder_ || !selectionAllowsGrowth()) {
    announce(news);
    co_return;
  }
  // Nothing is swapped under a moving list. An earlier tick can leave it to the next one, but the
  // final tick has no successor and must at least announce.
  if (isScrolling_) {
    if (final) announce(news);
    co_return;
  }
  // Growth::later passes without a notice. The generation test keeps a count worked out for the
  // old list from being set on a list rebuilt meanwhile.
  if (co_await growOrRebuild(final) == Growth::announce && g == generation_) announce(news);
}

void BrowserModel::announce(const WindowNews& news) {
  waiting_.set(Waiting::count(news.total));
  waitingAbove_ = news.allBeforeFirstShown;
}

// Gives the ids of the first and last sets on screen. Either may be missing when its row is not
// loaded, and both are while the table has not yet reported its place.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> BrowserModel::shownSetIDs() {
  if (awaitingTable_ || !shownTop_ || !lastShownRow_ || setCount_.peek() == 0) return {};
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> ids;
  if (const auto first = knownSetRow(setIndexOfRow(shownTop_->row))) ids.first = first->id;
  const std::int64_t last = std::min(setIndexOfRow(*lastShownRow_), setCount_.peek() - 1);
  if (const auto row = knownSetRow(last)) ids.second = row->id;
  return ids;
}

// Growth vouches only for rows 0 through the last one shown, so opened and selected sets must lie
// within them. With set 30 last on screen, a selected set 40 forbids growth, because another set
// may stand at 40 afterwards.
bool BrowserModel::selectionAllowsGrowth() {
  if (awaitingTable_ || !lastShownRow_) return false;
  if (selectedRowCount() > static_cast<std::int64_t>(ListSpot::maxSelected)) return false;
  std::int64_t setItems = 0;
  for (const auto& item : selection_.peek()) {
    if (item.kind == Item::Kind::set) ++setItems;
  }
  // The count exceeds the items when sets are selected without their records at hand, for example
  // 50 selected and 3 items; such a selection cannot be checked here, so growth is refused.
  if (selectedSetCount_.peek() != setItems) return false;
  const std::int64_t last = setIndexOfRow(*lastShownRow_);
  if (const auto highest = selectedSetIndices_.last(); highest && *highest > last) return false;
  // The last entry has the highest index because expansions_ is kept sorted.
  return expansions_.empty() || expansions_.back().setIndex <= last;
}

// Replaces the contents of loaded rows, opened sets and selected sets by id, without adding,
// removing or moving a row. Lists of titles are left as they are, and a failed read changes
// nothing.
Task<void> BrowserModel::refreshRowsInPlace() {
  auto source = engine_;
  if (!source || !handle_ || isOpening_.peek() || (handle_->band && handle_->band->titles)) co_return;
  const std::int64_t g = generation_;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& [page, rows] : pages_) {
    for (std::size_t k = 0; k < rows.size(); ++k) pairs.emplace_back(page * pageSize + static_cast<std::int64_t>(k), rows[k].id);
  }
  // Opened sets whose page has been let go are not covered by the loop above, so they are added
  // from their own record.
  for (const auto& e : expansions_) {
    if (pages_.count(e.setIndex / pageSize) == 0) pairs.emplace_back(e.setIndex, e.set.id);
  }
  if (pairs.empty()) co_return;
  // Pages and opened sets were gathered separately; sorting by index puts the ids into list order
  // before they are sent.
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::int64_t> ids;
  ids.reserve(pairs.size());
  for (const auto& [index, id] : pairs) ids.push_back(id);
  BrowserSource::RowsAgain again;
  try {
    again = co_await source->rowsAgain(*handle_, std::move(ids));
  } catch (const std::exception&) {
    co_return;
  }
  if (g != generation_) co_return;

  std::unordered_map<std::int64_t, SetRow> fresh;
  for (auto& row : again.rows) {
    if (row) fresh.emplace(row->id, std::move(*row));
  }
  bool replaced = false;
  for (const auto& [index, id] : pairs) {
    const auto found = fresh.find(id);
    if (found == fresh.end()) continue;
    const auto page = pages_.find(index / pageSize);
    if (page == pages_.end()) continue;
    const auto k = static_cast<std::size_t>(index % pageSize);
    // A band move during the read renumbers pages without a new generation, so the row at this
    // index may be another set by now. It is overwritten only if its id still matches, and counted
    // as replaced only if the contents differ.
    if (k < page->second.size() && page->second[k].id == id && !(page->second[k] == found->second)) {
      page->second[k] = found->second;
      replaced = true;
    }
  }
  for (auto& e : expansions_) {
    const auto found = fresh.find(e.set.id);
    if (found != fresh.end() && !(e.set == found->second)) {
      e.set = found->second;
      replaced = true;
    }
  }
  // Selected items hold their own copy of the set record, which would otherwise go on showing the
  // old values.
  std::vector<Item> items = selection_.peek().items();
  for (auto& item : items) {
    if (item.kind != Item::Kind::set) continue;
    if (const auto found = fresh.find(item.set().id); found != fresh.end()) {
      item.setRecord = std::make_shared<const SetRow>(found->second);
    }
  }
  setSelection(std::move(items));
  if (!again.inOrder) outOfOrder_ = true;
  if (replaced) raiseContent();
}

// Tries to extend the window below the last set on screen and falls back to a quiet rebuild. The
// result tells liveTick whether to announce: done needs no notice, later leaves it to another
// tick, announce means the list stayed as it was.
Task<BrowserModel::Growth> BrowserModel::growOrRebuild(bool final) {
  auto source = engine_;
  if (!lastShownRow_ || !handle_ || !source) co_return Growth::announce;
  const std::int64_t k = std::min(setIndexOfRow(*lastShownRow_), setCount_.peek() - 1);
  const auto lastRow = knownSetRow(k);
  if (!lastRow) co_return Growth::announce;
  // Growth is paced by its own cost: one that took 0.3 s is not tried again for 3 s, except on the
  // final step.
  if (!final && !passed(lastGrow_, 10 * lastGrowCost_)) co_return Growth::later;

  const auto start = clock_->now();
  const std::int64_t g = generation_;
  std::optional<WindowGrowth> growth;
  try {
    growth = co_await source->grow(*handle_, k, lastRow->id);
  } catch (const std::exception&) {
    // Handled as a window that cannot grow: the rebuild rule decides.
  }
  if (growth && growth->kind == WindowGrowth::Kind::grown) {
    const auto grown = growth->handle;
    // The page of the last shown set may also hold rows that growth changed, so it is read before
    // the swap and the screen has no gap. With pages of 100 and k = 230, pages 0 and 1 stay, page
    // 2 is replaced, and later pages are dropped.
    const std::int64_t p = k / pageSize;
    std::optional<std::vector<SetRow>> page;
    try {
      page = co_await source->rows(grown, p * pageSize, p * pageSize + pageSize);
    } catch (const std::exception&) {
    }
    lastGrow_ = clock_->now();
    lastGrowCost_ = secondsSince(start);
    // Another list took over during the reads. Done is returned so that the caller sets no notice
    // on it.
    if (g != generation_) co_return Growth::done;
    // Reads still under way for the old handle see a new generation and drop their rows; loading_
    // is cleared so that those pages can be asked for again.
    ++generation_;
    loading_.clear();
    handle_ = grown;
    syncBand();
    // Rows 0 through k stand as they were; the pages after k's are read anew on demand.
    for (auto it = pages_.begin(); it != pages_.end();) {
      it = it->first >= p ? pages_.erase(it) : std::next(it);
    }
    if (page) pages_[p] = std::move(*page);
    // pageOrder_ must name exactly the pages held, so erased pages leave it and the newly read one
    // joins it once.
    std::erase_if(pageOrder_, [&](std::int64_t n) { return pages_.count(n) == 0; });
    if (page && std::find(pageOrder_.begin(), pageOrder_.end(), p) == pageOrder_.end()) pageOrder_.push_back(p);
    waiting_.set(std::nullopt);
    waitingAbove_ = false;
    setCount_.set(grown.count);
    raiseCount();
    raiseContent();
    co_return Growth::done;
  }
  if (g != generation_) co_return Growth::done;
  if (growth && growth->kind == WindowGrowth::Kind::notNow) {
    // An attempt that came to nothing still counts for the pace, or the next tick would repeat its
    // cost at once.
    lastGrow_ = clock_->now();
    lastGrowCost_ = secondsSince(start);
    co_return Growth::announce;
  }
  // A list that is slow to build is not rebuilt unasked, not even on the final step; the notice
  // lets the user decide.
  if (lastBuildCost_ > unaskedBuildLimit) co_return Growth::announce;
  if (final || passed(lastBuild_, std::max(buildSpacing, 10 * lastBuildCost_))) {
    co_return co_await rebuildQuietly(false, false) ? Growth::done : Growth::announce;
  }
  co_return Growth::later;
}

// Opens a second window beside the one on screen and offers it to swapWindow. Exactly one of the
// two is closed afterwards: the old one if the swap was made, the new one if it was declined.
Task<bool> BrowserModel::rebuildQuietly(bool toTop, bool asked) {
  const auto group = groupID_.peek();
  auto source = engine_;
  if (!group || !source) co_return false;
  const std::int64_t g = generation_;
  auto query = currentQuery();
  query.text = appliedSearch_;
  const auto start = clock_->now();
  RowWindowHandle window;
  try {
    window = co_await source->openSetWindow(*group, std::move(query), {});
  } catch (const std::exception&) {
    co_return false;
  }
  if (window.band) window = co_await anchorWindow(window, currentSpot().anchors, source);
  // Recorded before the swap is tried, so a declined window also slows the next unasked build.
  lastBuild_ = clock_->now();
  lastBuildCost_ = secondsSince(start);
  if (const auto old = co_await swapWindow(window, toTop, asked, source, g)) {
    co_await source->closeSetWindow(*old);
    co_return true;
  }
  co_await source->closeSetWindow(window);
  co_return false;
}

// Puts the new window in place of the current one, keeping place, opened sets and selection.
// Unasked, it declines as soon as something on screen or held would move or be lost; asked, it may
// let go of sets that are no longer there. The old handle is returned for the caller to close;
// nullopt means nothing was changed and the new window remains the caller's.
Task<std::optional<RowWindowHandle>> BrowserModel::swapWindow(RowWindowHandle window, bool toTop, bool asked,
                                                              std::shared_ptr<BrowserSource> source,
                                                              std::int64_t generation) {
  if (generation != generation_ || !handle_) co_return std::nullopt;
  const std::int64_t oldID = handle_->id;
  // An asked swap starts over when the user scrolled during the reads, as the place to keep has
  // changed. After two repeats the third attempt goes ahead with the place it started from.
  for (int attempt = 0;; ++attempt) {
    const auto shownBefore = shownTop_;
    const ListSpot spot = currentSpot();

    std::vector<std::int64_t> placed(spot.anchors.begin(),
                                     spot.anchors.begin() + std::min(spot.anchors.size(), ListSpot::anchorsRead));
    std::vector<std::int64_t> held;  // the opened and selected sets, whose rows are read
    // A set can be both opened and selected; its id is asked for once.
    std::set<std::int64_t> seen;
    for (std::size_t i = 0; i < expansions_.size() && i < ListSpot::maxOpened; ++i) {
      if (seen.insert(expansions_[i].set.id).second) held.push_back(expansions_[i].set.id);
    }
    const auto& items = selection_.peek();
    for (std::size_t i = 0; i < items.size() && i < 2 * ListSpot::maxSelected; ++i) {
      if (items[i].kind == Item::Kind::set && seen.insert(items[i].set().id).second) held.push_back(items[i].set().id);
    }
    placed.insert(placed.end(), held.begin(), held.end());
    std::optional<std::int64_t> lastIndex;
    std::int64_t lastID = 0;
    if (!asked) {
      if (!lastShownRow_) co_return std::nullopt;
      lastIndex = std::min(setIndexOfRow(*lastShownRow_), setCount_.peek() - 1);
      const auto last = knownSetRow(*lastIndex);
      if (!last) co_return std::nullopt;
      lastID = last->id;
      placed.push_back(lastID);
    }

    std::map<std::int64_t, std::int64_t> positions;
    try {
      positions = co_await source->positions(window, placed);
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (generation != generation_) co_return std::nullopt;
    if (!asked) {
      // Otherwise the rows on screen would move.
      const auto found = positions.find(lastID);
      // If the last set shown had index 30, it must have index 30 in the new window too. A set
      // that arrived above it would put it at 31, and the swap is declined.
      if (found == positions.end() || found->second != *lastIndex) co_return std::nullopt;
    }
    const auto located = co_await rowsForIDs(held, positions, window, source);

    std::int64_t r = 0;
    std::optional<ListSpot::Target> target;
    if (!toTop) {
      const std::unordered_map<std::int64_t, std::int64_t> rows(positions.begin(), positions.end());
      target = spot.target(rows);
      if (target && target->index < window.count) {
        r = target->index;
      } else {
        target.reset();
        if (!asked) co_return std::nullopt;
      }
    }
    std::map<std::int64_t, std::vector<SetRow>> read;
    try {
      std::vector<std::int64_t> wanted{r / pageSize};
      // Reads the page of the target row and that of the row 60 further on: with pages of 100, r =
      // 90 needs pages 0 and 1. The lower bound of zero covers an empty window, where count - 1 is
      // negative.
      const std::int64_t second = std::max<std::int64_t>(std::min(r + 60, window.count - 1), 0) / pageSize;
      if (second != wanted.front()) wanted.push_back(second);
      for (const auto page : wanted) read[page] = co_await source->rows(window, page * pageSize, page * pageSize + pageSize);
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (generation != generation_ || !handle_ || handle_->id != oldID) co_return std::nullopt;
    if (!asked && isScrolling_) co_return std::nullopt;
    if (!toTop && shownTop_ != shownBefore) {
      if (!asked) co_return std::nullopt;
      if (attempt < 2) continue;
    }

    // The opened sets and the selection at their new rows.
    std::map<std::int64_t, std::int64_t> movedSets;  // old set index -> new
    std::vector<Expansion> expansions;
    for (const auto& e : expansions_) {
      const auto found = located.find(e.set.id);
      if (found == located.end()) {
        if (!asked) co_return std::nullopt;
        continue;
      }
      Expansion moved = e;
      moved.setIndex = found->second.first;
      moved.set = found->second.second;
      movedSets[e.setIndex] = moved.setIndex;
      expansions.push_back(std::move(moved));
    }
    std::stable_sort(expansions.begin(), expansions.end(),
                     [](const Expansion& a, const Expansion& b) { return a.setIndex < b.setIndex; });
    const std::set<std::int64_t> placedIDs(placed.begin(), placed.end());
    std::vector<Item> selected;
    std::int64_t setItems = 0;
    for (const auto& item : selection_.peek()) {
      if (item.kind == Item::Kind::set) {
        ++setItems;
        const auto found = located.find(item.set().id);
        if (found == located.end()) {
          // A set that was looked up and not found is gone and may be dropped on request. One left
          // out of the lookup by the limits above might still exist, so the swap is declined
          // instead.
          if (!asked || placedIDs.count(item.set().id) == 0) co_return std::nullopt;
          continue;
        }
        selected.push_back(Item::ofSet(found->second.second, found->second.first));
      } else if (const auto moved = movedSets.find(item.index); moved != movedSets.end()) {
        Item follows = item;
        follows.index = moved->second;
        selected.push_back(std::move(follows));
      }
    }
    // Selected sets without their records at hand, and files or posts of sets not opened,
    // are kept whole only by a rebuild: the swap declines rather than drop them.
    if (selectedSetCount_.peek() > setItems || !farPosts_.empty() || !farFiles_.empty()) co_return std::nullopt;

    // No wait follows from here on, so the handle, pages, opened sets and selection change
    // together and no other coroutine sees a mixture. Checks that can decline must stay above.
    auto old = handle_;
    ++generation_;
    handle_ = window;
    syncBand();
    pages_ = std::move(read);
    pageOrder_.clear();
    for (const auto& [page, rows] : pages_) pageOrder_.push_back(page);
    loading_.clear();
    expansions_ = std::move(expansions);
    indexSelection(std::move(selected));
    clearWaiting();
    setCount_.set(window.count);
    // A list swapped in while its order is still being prepared watches for it like a
    // rebuilt one, and shows its own capped matches.
    matchesCapped_.set(window.matchesCapped);
    startOrderWatch(window, source, generation_);
    TopRow top{0, 0};
    if (!toTop && target) {
      // Both displayIndex and rowsUnder read expansions_, so the new expansions must be in place
      // by now.
      top.row = displayIndex(r);
      // Inset and file offset belong to the very set that was on top; a neighbour standing in for
      // it is shown from its own first row. An offset of 6 under a set with 4 rows now is cut to
      // 4.
      if (target->exact) {
        top.inset = std::max(spot.inset, 0.0);
        if (spot.fileOffset > 0) top.row += std::min(rowsUnder(r), spot.fileOffset);
      }
    }
    returning_ = spot;
    restoring_ = false;
    // Until the table has taken up topRequest_, shownTop_ still describes the old list;
    // shownSetIDs and selectionAllowsGrowth give no answer from it while this is set.
    awaitingTable_ = true;
    topRequest_ = top;
    raiseStructure();
    co_return old;
  }
}

// Brings the waiting sets in, by a swap if possible and otherwise by a full rebuild. It returns a
// count only when sets landed out of sight; nullopt means there is nothing to tell.
Task<std::optional<std::int64_t>> BrowserModel::showNew(bool hidden) {
  const auto self = shared_from_this();
  while (const auto running = ticking_) co_await running->ended();
  auto source = engine_;
  if (!source || !handle_ || isOpening_.peek() || !waiting_.peek()) co_return std::nullopt;
  // Without a reported top row there is no place to keep, so the list is simply rebuilt.
  if (awaitingTable_ || !shownTop_) {
    co_await rebuildList(true, false);
    co_return std::nullopt;
  }
  const std::int64_t g = generation_;
  const auto group = groupID_.peek();
  const auto query = heldQuery();
  // Copied, because a successful swap clears waiting_ and the number is needed afterwards.
  const auto waiting = *waiting_.peek();
  bool above = false;
  std::optional<std::int64_t> report;
  bool swapped = false;
  if (waiting.kind != Waiting::Kind::count) {
    swapped = co_await rebuildQuietly(false, true);
  } else if (hidden) {
    swapped = co_await rebuildQuietly(false, true);
    report = waiting.number;
  } else {
    std::optional<WindowNews> news;
    try {
      const auto [first, last] = shownSetIDs();
      // Asked again because more sets may have come since the notice was set. If this read fails,
      // the number and position noted with the notice serve instead.
      news = co_await source->news(*handle_, first, last);
    } catch (const std::exception&) {
    }
    if (news) {
      if (g != generation_) co_return std::nullopt;
      above = news->allBeforeFirstShown && news->total > 0;
      report = news->total > 0 ? news->total : waiting.number;
    } else {
      above = waitingAbove_;
      report = waiting.number;
    }
    // When the new sets all stand above the screen the list goes to its top, where they can be
    // seen, and no count is reported.
    swapped = co_await rebuildQuietly(above, true);
  }
  // A changed generation means another rebuild or swap is already at work, so a second one is not
  // started.
  if (!swapped && g == generation_) co_await rebuildList(true, false);
  if (above || !report) co_return std::nullopt;
  if (!swapped) {
    // A rebuild that overtook the swap, or this one's own, may still be under way: the count
    // waits for the list it brings, lest it tell of posts the list does not show yet. A list
    // that no longer holds them (another group, other filters, none at all) is told nothing.
    co_await rebuildsEnded();
    if (groupID_.peek() != group || !handle_ || setCount_.peek() == 0 || heldQuery() != query) co_return std::nullopt;
  }
  co_return report;
}

// The query with sorting and title grouping set to fixed values, since these change the order and
// shape of the list but not which posts it holds. Sorting anew while showNew waits thus does not
// suppress its count, while another search text does.
SetQuery BrowserModel::heldQuery() const {
  auto query = currentQuery();
  query.text = appliedSearch_;
  query.sort = SetSort::date;
  query.ascending = false;
  query.byTitle = false;
  return query;
}

}  // namespace plimsa::ui
