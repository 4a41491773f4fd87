// Restoring the list place: once a rebuilt window's first page is read, the opened sets and
// the selection come back (when the rebuild keeps them) and the row the table is to show at
// its top is decided; and the small protocol through which the table reports its top row
// and takes the model's scroll requests.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "ui/model/browser/BrowserBusy.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

// A negative row becomes 0, and so does an inset that is negative or not a number. The last row is
// never taken as lying above the reported one.
void BrowserModel::noteTop(std::int64_t row, double inset, std::optional<std::int64_t> last) {
  if (awaitingTable_) return;
  shownTop_ = TopRow{std::max<std::int64_t>(row, 0), inset >= 0 ? inset : 0};
  lastShownRow_ = last ? std::optional(std::max(row, *last)) : std::nullopt;
}

// Hands out a pending request once. Taking it ends the wait for the table and the return to a
// remembered place, and noteTop listens again.
std::optional<TopRow> BrowserModel::takeTopRequest() {
  auto request = topRequest_;
  if (!request) return std::nullopt;
  topRequest_.reset();
  returning_.reset();
  restoring_ = false;
  awaitingTable_ = false;
  // The requested row counts as shown from now on, before the table has reported it.
  shownTop_ = request;
  lastShownRow_.reset();
  return request;
}

// Fills the model in a fixed order: first page, selection and opened sets, far sets, then the top
// row, which depends on how many rows the opened sets add. False means the rebuild was superseded
// and the caller must stop.
Task<bool> BrowserModel::restore(bool keepSelection, std::int64_t generation, RowWindowHandle handle,
                                 std::vector<SetRow> first, Kept kept, std::optional<std::int64_t> startBefore,
                                 std::optional<ListSpot> heldCopy, std::shared_ptr<BrowserSource> source) {
  if (generation != generation_) co_return false;
  pages_[0] = first;
  pageOrder_ = {0};
  bool current = true;
  if (keepSelection) {
    co_await restoreSelection(generation, handle, first, kept, source, current);
    if (!current) co_return false;
    co_await restoreFar(generation, handle, kept, source, current);
    if (!current) co_return false;
  }
  co_await restoreTop(generation, handle, startBefore, std::move(heldCopy), source, current);
  co_return current;
}

Task<void> BrowserModel::restoreSelection(std::int64_t generation, const RowWindowHandle& handle,
                                          const std::vector<SetRow>& first, const Kept& kept,
                                          std::shared_ptr<BrowserSource> source, bool& current) {
  // This assigns as well as tests: the caller reads the result through the current reference after
  // the coroutine returns.
  const auto check = [&] { return current = generation == generation_; };
  const std::size_t opened = std::min(kept.opened.size(), ListSpot::maxOpened);
  const std::size_t looked = std::min(kept.selection.size(), ListSpot::maxSelected);
  std::vector<std::int64_t> wanted(kept.opened.begin(), kept.opened.begin() + static_cast<std::ptrdiff_t>(opened));
  for (std::size_t i = 0; i < looked; ++i) {
    if (kept.selection[i].kind == Item::Kind::set) wanted.push_back(kept.selection[i].set().id);
  }
  std::map<std::int64_t, std::int64_t> rows;
  if (!wanted.empty()) {
    std::set<std::int64_t> inFirst;
    for (const auto& row : first) inFirst.insert(row.id);
    // Sets on the first page are found there by locateSet, so just the rest need asking for. If
    // that call fails, rows stays empty and the first page is still used.
    std::erase_if(wanted, [&](std::int64_t id) { return inFirst.count(id) != 0; });
    if (!wanted.empty()) {
      try {
        rows = co_await source->positions(handle, wanted);
      } catch (const std::exception&) {
      }
    }
  }
  if (!check()) co_return;

  // Opened one after another and before the walk below, which finds files and posts through
  // expansions_.
  for (std::size_t i = 0; i < opened; ++i) {
    const auto found = co_await locateSet(kept.opened[i], first, rows, handle, source);
    if (found) co_await loadExpansion(found->first, found->second, generation);
  }
  if (!check()) co_return;

  // The kept sets at their new rows, then, with no more waits, where the kept files and
  // posts lie under the sets opened again: one walk over their rows.
  std::vector<std::optional<Item>> placed(looked);
  std::map<std::int64_t, std::optional<Item>> fileAt;  // file id -> its row
  std::map<std::int64_t, std::optional<std::pair<std::int64_t, std::int64_t>>> postAt;  // post id -> set index, line
  for (std::size_t i = 0; i < looked; ++i) {
    const auto& item = kept.selection[i];
    if (item.kind == Item::Kind::set) {
      if (const auto found = co_await locateSet(item.set().id, first, rows, handle, source)) {
        placed[i] = Item::ofSet(found->second, found->first);
      }
    } else if (item.kind == Item::Kind::file) {
      fileAt.emplace(item.file().id, std::nullopt);
    } else {
      // For a post, the id of the item's set record is the post's own id, matching the ids of the
      // lines compared below.
      postAt.emplace(item.set().id, std::nullopt);
    }
  }
  for (const auto& e : expansions_) {
    if (!fileAt.empty()) {
      const auto& files = e.files();
      for (std::size_t k = 0; k < files.size(); ++k) {
        const auto found = fileAt.find(files[k].id);
        // The first row found for an id is kept; later ones with the same id do not replace it.
        if (found != fileAt.end() && !found->second) found->second = e.item(static_cast<std::int64_t>(k));
      }
    }
    if (!postAt.empty() && e.title) {
      const auto& lines = e.lines();
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!lines[k].isPost) continue;
        const auto found = postAt.find(lines[k].post.id);
        if (found != postAt.end() && !found->second) found->second.emplace(e.setIndex, static_cast<std::int64_t>(k));
      }
    }
  }
  // Built in the order of the old selection, whatever order the walk found things in.
  std::vector<Item> items;
  for (std::size_t i = 0; i < looked; ++i) {
    const auto& item = kept.selection[i];
    if (item.kind == Item::Kind::set) {
      if (placed[i]) items.push_back(std::move(*placed[i]));
    } else if (item.kind == Item::Kind::file) {
      if (const auto& found = fileAt.at(item.file().id)) items.push_back(*found);
    } else if (const auto& found = postAt.at(item.set().id)) {
      // The post keeps the record it was selected with.
      items.push_back(Item::ofPost(item.setRecord, found->first, found->second));
    }
  }
  // Looking up the sets may have waited, so the generation is tested again before the selection is
  // written.
  if (!check()) co_return;

  // Collected before items is moved into indexSelection, to tell below which posts and files found
  // a row.
  std::set<std::int64_t> posts;
  std::set<std::int64_t> files;
  for (const auto& item : items) {
    if (item.kind == Item::Kind::post) posts.insert(item.set().id);
    if (item.kind == Item::Kind::file) files.insert(item.file().id);
  }
  indexSelection(std::move(items));
  farPosts_ = kept.farPosts;
  farFiles_ = kept.farFiles;
  farFiles_.reserve(farFiles_.size() + kept.selection.size());
  // Goes through the whole old selection, not just the part looked at above: a post or file
  // without a row stays selected by its id in the far lists.
  for (const auto& item : kept.selection) {
    if (item.kind == Item::Kind::post && posts.count(item.set().id) == 0) farPosts_.push_back(item.set().id);
    if (item.kind == Item::Kind::file && files.count(item.file().id) == 0) farFiles_.push_back(item.file().id);
  }
}

// Brings back the sets known by id alone, splitting them into rows of the window and positions
// outside it.
Task<void> BrowserModel::restoreFar(std::int64_t generation, const RowWindowHandle& handle, const Kept& kept,
                                    std::shared_ptr<BrowserSource> source, bool& current) {
  if (kept.farSets.empty()) co_return;
  IndexRanges positions;
  constexpr std::size_t chunk = 500;
  // Asked for in pieces: 1200 ids make calls of 500, 500 and 200.
  for (std::size_t from = 0; from < kept.farSets.size(); from += chunk) {
    const auto to = std::min(from + chunk, kept.farSets.size());
    try {
      const auto found = co_await source->listPositions(
          handle, {kept.farSets.begin() + static_cast<std::ptrdiff_t>(from),
                   kept.farSets.begin() + static_cast<std::ptrdiff_t>(to)});
      for (const auto& [id, position] : found) {
        // A negative position is not a place in the list and is skipped.
        if (position >= 0) positions.insert(position);
      }
    } catch (const std::exception&) {
      // That chunk's sets leave the selection; the others stay.
    }
  }
  if (!(current = generation == generation_)) co_return;
  const std::int64_t start = handle.band ? handle.band->start : 0;
  const auto inside = positions.within(start, start + handle.count);
  // Inside the window, indices count from its start. With start 1000 and count 500, list position
  // 1200 becomes index 200, while 1700 stays in farSelected_ unshifted. Inserting keeps the
  // indices already there.
  selectedSetIndices_.insert(inside.shifted(-start));
  farSelected_ = positions;
  // A set must not be in both collections, or it would stand for two selected sets.
  for (const auto& [lo, hi] : inside.ranges()) farSelected_.erase(lo, hi);
  countSelected();
}

// Decides whether the table must scroll and to where. A table already showing the list is left
// alone if its row still fits; one waiting for its first request gets one.
Task<void> BrowserModel::restoreTop(std::int64_t generation, const RowWindowHandle& handle,
                                    std::optional<std::int64_t> startBefore, std::optional<ListSpot> heldCopy,
                                    std::shared_ptr<BrowserSource> source, bool& current) {
  const auto check = [&] { return current = generation == generation_; };
  // Taken before the waits, during which the table may report another row.
  const auto shownBefore = shownTop_;
  bool tableWaits = awaitingTable_;
  // With a band, the window may have moved and row numbers alone do not identify a place, so the
  // spot is looked up by ids.
  if (!tableWaits && handle.band && heldCopy) {
    std::map<std::int64_t, std::int64_t> positions;
    try {
      positions = co_await source->positions(handle, heldCopy->wanted(false));
    } catch (const std::exception&) {
    }
    if (!check()) co_return;
    const std::unordered_map<std::int64_t, std::int64_t> rows(positions.begin(), positions.end());
    const auto target = heldCopy->target(rows);
    if (!target || target->index >= handle.count) {
      // With the spot not found, a table already showing rows keeps its position.
      if (!awaitingTable_) co_return;
    } else {
      co_await ensurePage(target->index / pageSize, handle, source, generation);
      if (!check()) co_return;
      TopRow top{displayIndex(target->index), 0};
      if (target->exact) {
        top.inset = heldCopy->inset >= 0 ? heldCopy->inset : 0;
        if (heldCopy->fileOffset > 0) top.row += std::min(rowsUnder(target->index), heldCopy->fileOffset);
      }
      const std::optional<std::int64_t> startNow = std::optional(handle.band->start);
      // With the band start at 0 before and after and the top at row 42 both times, no request is
      // made. If the start went from 0 to 500, row 42 is another place and the request is sent.
      const bool unchanged = startBefore == startNow && shownBefore && top.row == shownBefore->row;
      if (!awaitingTable_) {
        if (!unchanged) topRequest_ = top;
        co_return;
      }
    }
    tableWaits = true;
  } else if (!tableWaits) {
    // Here the row number is kept as it is, and no scroll is asked for; the page under it is
    // loaded so that the shown rows are there.
    if (shownTop_) {
      const std::int64_t index = setIndexOfRow(shownTop_->row);
      if (index < handle.count) {
        co_await ensurePage(index / pageSize, handle, source, generation);
        if (!check()) co_return;
      }
    }
    if (!awaitingTable_) co_return;
  }

  // The table waits for its first request of this list.
  if (returning_) {
    const auto top = co_await placeReturning(*returning_, handle, source, generation);
    if (!check()) co_return;
    // When the place cannot be found the list begins at its top, because the waiting table needs
    // some request to start from.
    topRequest_ = top ? *top : TopRow{0, 0};
  } else {
    topRequest_ = TopRow{0, 0};
  }
}

// Finds a set's current row and record, trying the page already read before asking the source.
Task<std::optional<std::pair<std::int64_t, SetRow>>> BrowserModel::locateSet(
    std::int64_t id, const std::vector<SetRow>& first, const std::map<std::int64_t, std::int64_t>& rows,
    RowWindowHandle handle, std::shared_ptr<BrowserSource> source) {
  for (std::size_t i = 0; i < first.size(); ++i) {
    // The index can serve as the row because this is the window's first page, starting at row 0.
    if (first[i].id == id) co_return std::pair{static_cast<std::int64_t>(i), first[i]};
  }
  const auto found = rows.find(id);
  if (found == rows.end()) co_return std::nullopt;
  const std::int64_t p = found->second;
  try {
    const auto read = co_await source->rows(handle, p, p + 1);
    // The row is checked against the id, so a position that holds another set counts as not found.
    if (!read.empty() && read.front().id == id) co_return std::pair{p, read.front()};
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

// Loads a page unless it is there already. A failed read is not reported: the page just stays
// absent, and callers carry on.
Task<void> BrowserModel::ensurePage(std::int64_t page, RowWindowHandle handle, std::shared_ptr<BrowserSource> source,
                                    std::int64_t generation) {
  if (pages_.count(page) != 0) co_return;
  std::vector<SetRow> rows;
  try {
    // Were pageSize 100, set index 250 would fall on page 2, read as rows 200 up to but not
    // including 300.
    rows = co_await rowsRetryingBusy(clock_, source, handle, page * pageSize, (page + 1) * pageSize);
  } catch (const std::exception&) {
    co_return;
  }
  // Tested again after the wait: the page may have arrived by another way, and adding it twice
  // would leave a duplicate in pageOrder_.
  if (generation != generation_ || pages_.count(page) != 0) co_return;
  pages_[page] = std::move(rows);
  pageOrder_.push_back(page);
}

}  // namespace plimsa::ui
