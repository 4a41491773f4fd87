// Opening and rebuilding the list: a rebuild closes the old window, builds a new one for the
// current query while the engine reports progress (shown only after preparingAfter), waits
// out a busy store once, swaps the window in, reads its first page and restores the place.
// Rebuilds may overlap: `generation` lets only the newest change the model after a wait, and
// a window a superseded rebuild opened is closed again.
#include <algorithm>
#include <asio/post.hpp>
#include <set>
#include <unordered_map>

#include "core/base/Error.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserBusy.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

// Starts a list from scratch for a source and group, carrying a remembered place in but no
// selection from the list before. Without a group, or without a groupsByTitle callback, the title
// order is the default.
Task<void> BrowserModel::open(std::shared_ptr<BrowserSource> source, std::optional<std::int64_t> group,
                              std::optional<ListSpot> place) {
  // The coroutine holds the model itself, so it stays alive across the waits even if the caller
  // lets go.
  const auto self = shared_from_this();
  engine_ = std::move(source);
  groupID_.set(group);
  byTitle_.set(group && groupsByTitle ? groupsByTitle(*group) : true);
  // A place without a group is dropped. While restoring_ is set, placeReturning also brings back
  // the opened sets and selection, not just the top row.
  returning_ = group ? std::move(place) : std::nullopt;
  restoring_ = returning_.has_value();
  co_await rebuildList(false, true);
}

// Keeping the selection, the rebuild goes by the spot now on show; otherwise the list starts over
// and any place still to return to is forgotten.
Task<void> BrowserModel::reopen(bool keepSelection) { co_await rebuildList(keepSelection, false); }

Task<void> BrowserModel::rebuildList(bool keepSelection, bool keepPlace) {
  const auto self = shared_from_this();
  const RunningRebuild running(*this);
  // Each rebuild takes a new number, and so do abandonOpening and stopOpening. After a wait, a
  // differing number means the members belong to someone else and this rebuild must leave them
  // alone.
  const std::int64_t g = ++generation_;
  const auto current = [this, g] { return generation_ == g; };
  auto source = engine_;
  if (source) source->abandonListOpens();
  stopped_.set(false);
  preparing_.set(std::nullopt);
  byDateAtOnce_.set(false);
  changedWhileOpening_ = false;
  appliedSearch_ = searchText.peek();
  // Read before syncBand changes the band: restoreTop compares it with the new start to tell
  // whether the same row number still means the same place.
  pageStartBefore_ = band_.peek() ? std::optional(band_.peek()->start) : std::nullopt;

  Kept kept;
  std::optional<std::int64_t> notKept;
  if (keepSelection) {
    // A spot already held comes from a rebuild that did not finish, and is kept. A list still
    // opening has no rows of its own to take a spot from.
    if (!held_ && handle_ && !isOpening_.peek()) held_ = currentSpot();
    clearWaiting();
    kept.selection = selection_.peek();
    for (const auto& e : expansions_) kept.opened.push_back(e.set.id);
    kept.farPosts = farPosts_;
    kept.farFiles = farFiles_;
    if (handle_ && source && !isOpening_.peek() && !keepsSelectionWhole()) {
      // Not a part of it either: the sentence asks for the whole selection again.
      notKept = selectedSetCount_.peek();
      // The count is put aside because errorText_ is cleared below; the sentence is set at the
      // end, once the new list is ready.
      kept.selection = BrowserItems();
      kept.farPosts.clear();
      kept.farFiles.clear();
    } else if (handle_ && source && !isOpening_.peek()) {
      // The items the restore places by their records are known by id; every other selected
      // set is asked for, however many: a selection is kept whole, by id.
      IndexRanges positions = selectedSetIndices_;
      // The same limit as in restoreSelection, which places that many items by their records. With
      // three sets selected beyond it, those three stay in positions and are asked for by id.
      const std::size_t placed = std::min(kept.selection.size(), ListSpot::maxSelected);
      for (std::size_t i = 0; i < placed; ++i) {
        if (kept.selection[i].kind == Item::Kind::set) positions.erase(kept.selection[i].index);
      }
      // Copies, since handle_ and farSelected_ can change during the waits below.
      const auto handle = *handle_;
      const IndexRanges far = farSelected_;
      if (!positions.empty()) {
        try {
          for (const auto id : co_await source->setIDs(handle, positions.toIndexSet())) kept.farSets.push_back(id);
        } catch (const std::exception&) {
        }
      }
      // These are positions in the whole list, not rows of the window, hence listIDs rather than
      // setIDs. If either call fails, its sets are left out and the rebuild goes on.
      if (!far.empty()) {
        try {
          for (const auto id : co_await source->listIDs(handle, far.toIndexSet())) kept.farSets.push_back(id);
        } catch (const std::exception&) {
        }
      }
      if (!current()) co_return;
    }
  } else {
    if (!keepPlace) {
      returning_.reset();
      restoring_ = false;
    }
    // A fresh list must not inherit the old table position. Until the table takes its first
    // request, awaitingTable_ makes noteTop ignore what it reports about the old rows.
    held_.reset();
    awaitingTable_ = true;
    topRequest_.reset();
    shownTop_.reset();
    lastShownRow_.reset();
    clearWaiting();
  }

  // Closed only now, because the ids of the selected sets had to be read through this window
  // first.
  if (handle_ && source) co_await source->closeSetWindow(*handle_);
  if (!current()) co_return;
  handle_.reset();
  syncBand();
  // Pages, expansions and selected indices are all keyed by rows of the closed window and mean
  // nothing in the next one.
  pages_.clear();
  pageOrder_.clear();
  loading_.clear();
  expansions_.clear();
  setSelection({});
  selectedSetIndices_.clear();
  farSelected_.clear();
  farPosts_.clear();
  farFiles_.clear();
  selectedSetCount_.set(0);
  errorText_.set(std::nullopt);

  const auto group = groupID_.peek();
  if (!source || !group) {
    held_.reset();
    setCount_.set(0);
    raiseStructure();
    co_return;
  }

  isOpening_.set(true);
  // The member serves noteProgress; the local copy measures this build's cost even if a newer
  // rebuild overwrites the member.
  openingSince_ = clock_->now();
  const auto start = openingSince_;
  const auto query = currentQuery();
  std::optional<RowWindowHandle> opened;
  std::exception_ptr failure;
  bool busy = false;
  try {
    opened = co_await source->openSetWindow(*group, query, progressReport(g));
  } catch (const std::exception& error) {
    // Just a passing error, in a rebuild that is still the newest, earns the second attempt.
    busy = plimsaErrorPasses(error) && current();
    // The exception is stored because a coroutine cannot co_await inside a catch block; the pause
    // and failOpening both need to wait.
    if (!busy) failure = std::current_exception();
  }
  if (busy) {
    co_await pause(busyRetryDelay);
    // Nothing has been opened yet at this point, so there is no window to close.
    if (!current()) co_return;
    try {
      opened = co_await source->openSetWindow(*group, query, progressReport(g));
    } catch (const std::exception&) {
      // Whatever its kind, a second failure is final.
      failure = std::current_exception();
    }
  }
  if (failure) {
    co_await failOpening(failure, g);
    co_return;
  }

  // Until it is stored in handle_, the new window belongs to this coroutine alone, so an early
  // return has to close it.
  RowWindowHandle handle = *opened;
  std::optional<ListSpot> spot;
  // If the table has not yet taken its first request, the place to return to still counts, even
  // when the selection is kept; otherwise the spot held from the old list decides.
  if (awaitingTable_) {
    spot = returning_;
  } else if (keepSelection) {
    spot = held_;
  }
  if (spot) {
    handle = co_await anchorWindow(handle, spot->anchors, source);
    if (!current()) {
      co_await source->closeSetWindow(handle);
      co_return;
    }
  }
  lastBuild_ = clock_->now();
  // The cost includes the busy pause and the move to the anchor; followChange uses it to decide
  // whether to rebuild unasked.
  lastBuildCost_ = secondsSince(start);
  if (!current()) {
    co_await source->closeSetWindow(handle);
    co_return;
  }

  // From here the model owns the window. A later rebuild closes it through handle_, so the returns
  // below do not.
  handle_ = handle;
  syncBand();
  startOrderWatch(handle, source, g);
  matchesCapped_.set(handle.matchesCapped);

  std::vector<SetRow> first;
  try {
    first = co_await rowsRetryingBusy(clock_, source, handle, 0, pageSize);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await failOpening(failure, g);
    co_return;
  }

  // Copied because the member may be reset while restore waits.
  const auto heldCopy = held_;
  if (!co_await restore(keepSelection, g, handle, std::move(first), std::move(kept), pageStartBefore_, heldCopy,
                        source)) {
    co_return;
  }
  // The count is published after the first page, the selection and the top request are in place,
  // so the table does not ask for rows of a half restored list.
  setCount_.set(handle.count);
  if (notKept) errorText_.set(selectionNotKept(*notKept));
  held_.reset();
  isOpening_.set(false);
  preparing_.set(std::nullopt);
  raiseStructure();
  // A jump the user made while the list was rebuilt goes to the rebuilt list.
  startWantedJump();
  co_await followChange(g);
}

std::string BrowserModel::selectionNotKept(std::int64_t count) {
  return "The " + groupedNumber(count) + " selected sets could not be kept while the list was updated: at most " +
         groupedNumber(maxKeptSets) + " are. Select them again.";
}

// Ends a rebuild as an empty list with a message, or without one when the error is a cancellation.
Task<void> BrowserModel::failOpening(std::exception_ptr error, std::int64_t generation) {
  // A superseded rebuild leaves no trace.
  if (generation != generation_) co_return;
  setCount_.set(0);
  if (!isCancelled(error)) errorText_.set(plimsaMessage(error));
  held_.reset();
  isOpening_.set(false);
  preparing_.set(std::nullopt);
  raiseStructure();
  // This acts just when the window was opened and its first page could not be read; when the
  // opening itself failed, handle_ is empty and followChange returns at once.
  co_await followChange(generation);
}

// Deals with a change that rereadHolding noted during the opening: a list that was quick to build
// is rebuilt at once, a slow one gets a waiting notice instead.
Task<void> BrowserModel::followChange(std::int64_t generation) {
  if (!changedWhileOpening_ || generation != generation_ || !handle_) co_return;
  changedWhileOpening_ = false;
  if (lastBuildCost_ <= unaskedBuildLimit) {
    co_await rebuildList(true, false);
  } else {
    waiting_.set(Waiting::changed());
    waitingAbove_ = false;
  }
}

Task<void> BrowserModel::rebuildsEnded() {
  while (rebuildsRunning_ > 0) {
    // The count is tested again after each wake, since another rebuild may have started meanwhile.
    const auto ended = rebuildsEnded_.next();
    co_await ended.wait();
  }
}

BrowserSource::Progress BrowserModel::progressReport(std::int64_t generation) {
  // Called on the engine's threads: carried to the main executor, holding the model weakly.
  return [weak = weak_from_this(), main = main_, generation](const ListBuild& build) {
    // The report is copied into the posted task and may run after its rebuild has ended, which is
    // why it carries the generation for noteProgress to check.
    asio::post(main, [weak, build, generation] {
      if (const auto model = weak.lock()) model->noteProgress(build, generation);
    });
  };
}

void BrowserModel::noteProgress(const ListBuild& build, std::int64_t generation) {
  if (generation != generation_ || !isOpening_.peek()) return;
  byDateAtOnce_.set(build.byDateAtOnce);
  if (secondsSince(openingSince_) < preparingAfter) return;
  const auto& shown = preparing_.peek();
  // For an unchanged total the progress shown never goes back.
  if (!shown || shown->total != build.total || build.done >= shown->done) preparing_.set(build);
}

// Rereads the list while holding its place. It gives back the number from a waiting count when the
// quiet rebuild succeeds, and nothing in the other cases, including when there was no such count.
Task<std::optional<std::int64_t>> BrowserModel::rereadHolding() {
  const auto self = shared_from_this();
  if (const auto tick = ticking_) co_await tick->ended();
  if (stopped_.peek()) co_return std::nullopt;
  if (isOpening_.peek()) {
    // The running opening may have missed the change, so followChange looks at this flag when it
    // ends.
    changedWhileOpening_ = true;
    co_return std::nullopt;
  }
  if (!keepsSelectionWhole()) {
    // Rebuilt now, the list would lose the selection: the user decides when.
    waiting_.set(Waiting::changed());
    waitingAbove_ = false;
    co_return std::nullopt;
  }
  if (engine_ && handle_ && !awaitingTable_ && shownTop_ && setCount_.peek() > 0) {
    std::optional<std::int64_t> n;
    // Read before the rebuild, which may clear the waiting notice.
    if (const auto& w = waiting_.peek(); w && w->kind == Waiting::Kind::count) n = w->number;
    const std::int64_t g = generation_;
    if (co_await rebuildQuietly(false, true)) co_return n;
    // The full rebuild is the fallback, but not if something else took a new generation during the
    // wait.
    if (g == generation_) co_await rebuildList(true, false);
    co_return std::nullopt;
  }
  co_await rebuildList(true, false);
  co_return std::nullopt;
}

// Drops an opening without declaring the list stopped: held_ stays, so place() can still answer
// with the spot from before.
void BrowserModel::abandonOpening() {
  if (engine_) engine_->abandonListOpens();
  if (!isOpening_.peek()) return;
  ++generation_;
  isOpening_.set(false);
  preparing_.set(std::nullopt);
}

// Unlike abandonOpening, this leaves a visibly stopped, empty list. It also forgets the held spot
// and any noted change, and rereadHolding does nothing while stopped_ is set.
void BrowserModel::stopOpening() {
  if (!isOpening_.peek()) return;
  ++generation_;
  if (engine_) engine_->abandonListOpens();
  isOpening_.set(false);
  preparing_.set(std::nullopt);
  held_.reset();
  changedWhileOpening_ = false;
  stopped_.set(true);
  setCount_.set(0);
  raiseStructure();
}

std::optional<ListSpot> BrowserModel::place() const {
  if (!groupID_.peek()) return std::nullopt;
  // The held spot comes first, because during a rebuild the rows it was taken from are gone.
  // Before the first list is ready, the place still to return to is the answer.
  if (held_) return held_;
  if (!handle_ || isOpening_.peek()) return returning_;
  return currentSpot();
}

void BrowserModel::clearWaiting() {
  waiting_.set(std::nullopt);
  waitingAbove_ = false;
  outOfOrder_ = false;
}

// Moves the window to the part of the list that holds the first anchor still found. Without a
// band, or on failure, the window is returned as it was.
Task<RowWindowHandle> BrowserModel::anchorWindow(RowWindowHandle handle, std::vector<std::int64_t> ids,
                                                 std::shared_ptr<BrowserSource> source) {
  if (!handle.band) co_return handle;
  const auto& band = *handle.band;
  // A window starting at 0 with 300 of 300 sets already covers the list; one with 300 of 900 may
  // need to move.
  if ((handle.count >= band.total && band.start <= 0) || band.total <= 0) co_return handle;
  if (ids.size() > ListSpot::anchorsRead) ids.resize(ListSpot::anchorsRead);
  try {
    const auto positions = co_await source->listPositions(handle, ids);
    for (const auto id : ids) {
      // Anchors are tried in the order given, so an earlier one wins even if a later one is nearer
      // to the window.
      const auto found = positions.find(id);
      if (found == positions.end()) continue;
      const auto target = ListPaging::pageStart(found->second, band.total, band.size);
      if (target == band.start) co_return handle;
      co_return co_await source->moveWindow(handle, target);
    }
  } catch (const std::exception&) {
    // The window stays where it opened.
  }
  co_return handle;
}

Task<BrowserModel::Located> BrowserModel::rowsForIDs(std::vector<std::int64_t> ids,
                                                     std::map<std::int64_t, std::int64_t> rows, RowWindowHandle handle,
                                                     std::shared_ptr<BrowserSource> source) {
  Located out;
  std::vector<std::int64_t> missing;
  for (const auto id : ids) {
    const auto found = rows.find(id);
    if (found == rows.end()) continue;
    // A row already in memory is reused only if it still carries the expected id.
    const auto known = knownSetRow(found->second);
    if (known && known->id == id) {
      out[id] = {found->second, *known};
    } else {
      missing.push_back(found->second);
    }
  }
  // The grouping below needs ascending rows without repeats.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  // Rows within 8 of each other are read in one call.
  for (std::size_t i = 0; i < missing.size();) {
    std::size_t j = i;
    while (j + 1 < missing.size() && missing[j + 1] - missing[j] <= 8) ++j;
    // Rows 3, 10 and 30 make two calls: 3 and 10 are 7 apart and are read as 3 up to but not
    // including 11, then 30 is read alone.
    const std::int64_t lo = missing[i];
    const std::int64_t hi = missing[j];
    try {
      const auto read = co_await source->rows(handle, lo, hi + 1);
      for (std::size_t k = 0; k < read.size(); ++k) {
        const std::int64_t at = lo + static_cast<std::int64_t>(k);
        const auto found = rows.find(read[k].id);
        // Rows read just to fill a gap are passed over, and a set counts only at the position it
        // was expected at. A failed call loses its own group alone.
        if (found != rows.end() && found->second == at) out[read[k].id] = {at, read[k]};
      }
    } catch (const std::exception&) {
    }
    i = j + 1;
  }
  co_return out;
}

// Turns a remembered spot into a top row for the table. An empty result makes restoreTop fall back
// to the first row.
Task<std::optional<TopRow>> BrowserModel::placeReturning(ListSpot spot, RowWindowHandle handle,
                                                         std::shared_ptr<BrowserSource> source,
                                                         std::int64_t generation) {
  const auto current = [this, generation] { return generation_ == generation; };
  std::map<std::int64_t, std::int64_t> positions;
  try {
    positions = co_await source->positions(handle, spot.wanted(restoring_));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!current()) co_return std::nullopt;
  if (restoring_) {
    std::vector<std::int64_t> opened(spot.opened.begin(),
                                     spot.opened.begin() + std::min(spot.opened.size(), ListSpot::maxOpened));
    std::vector<std::int64_t> selected(
        spot.selectedSets.begin(), spot.selectedSets.begin() + std::min(spot.selectedSets.size(), ListSpot::maxSelected));
    std::vector<std::int64_t> ids = opened;
    ids.insert(ids.end(), selected.begin(), selected.end());
    const auto rows = co_await rowsForIDs(ids, positions, handle, source);
    if (!current()) co_return std::nullopt;
    // Sets are opened before the files are looked for, since a selected file can be found only
    // under an opened set.
    for (const auto id : opened) {
      const auto found = rows.find(id);
      if (found == rows.end()) continue;
      co_await loadExpansion(found->second.first, found->second.second, generation);
      if (!current()) co_return std::nullopt;
    }
    std::vector<Item> items;
    for (const auto id : selected) {
      const auto found = rows.find(id);
      if (found != rows.end()) items.push_back(Item::ofSet(found->second.second, found->second.first));
    }
    const std::set<std::int64_t> files(
        spot.selectedFiles.begin(),
        spot.selectedFiles.begin() + std::min(spot.selectedFiles.size(), ListSpot::maxSelected));
    for (const auto& e : expansions_) {
      for (std::size_t i = 0; i < e.files().size(); ++i) {
        if (files.count(e.files()[i].id) != 0) items.push_back(e.item(static_cast<std::int64_t>(i)));
      }
    }
    indexSelection(std::move(items));
    // Cleared once done, so that a further rebuild before the table takes its request returns to
    // the place without reopening these sets.
    restoring_ = false;
  }
  const std::unordered_map<std::int64_t, std::int64_t> rows(positions.begin(), positions.end());
  const auto target = spot.target(rows);
  if (!target || target->index >= handle.count) co_return std::nullopt;
  // The page is fetched before the row is handed out, so the table can draw where it is sent.
  co_await ensurePage(target->index / pageSize, handle, source, generation);
  if (!current()) co_return std::nullopt;
  TopRow top{displayIndex(target->index), 0};
  if (target->exact) {
    top.inset = spot.inset >= 0 ? spot.inset : 0;  // also 0 for a value that is not a number
    // The offset is capped by the rows now under the set: an offset of 5 with 3 rows left moves
    // the top down by 3.
    if (spot.fileOffset > 0) top.row += std::min(rowsUnder(target->index), spot.fileOffset);
  }
  co_return top;
}

}  // namespace plimsa::ui
