// Selection: set rows are kept as ranges of set indices (and, outside the band, of list
// positions), so that selecting a whole list of millions of sets costs its runs, not its
// rows; only rows whose records are at hand (loaded pages, opened sets) become items.
#include <algorithm>
#include <asio/post.hpp>
#include <map>
#include <set>
#include <unordered_set>

#include "core/net/PlimsaMessage.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

void BrowserModel::select(const IndexRanges& displayRows, bool keepingFar) {
  // The set indices selected: between two opened sets every display row maps onto a set
  // index by the same shift, so the ranges move piece by piece.
  IndexRanges sets;
  std::int64_t extra = 0;
  std::int64_t next = 0;
  std::int64_t lines = 0;
  for (const auto& e : expansions_) {
    const std::int64_t own = e.setIndex + extra;
    if (own >= next) sets.insert(displayRows.within(next, own + 1).shifted(-extra));
    lines += displayRows.within(own + 1, own + 1 + e.rows()).count();
    extra += e.rows();
    next = e.setIndex + extra + 1;
  }
  const std::int64_t rows = rowCount();
  if (next < rows) sets.insert(displayRows.within(next, rows).shifted(-extra));

  // Records at hand: the loaded pages, then the opened sets, which win for their index.
  std::map<std::int64_t, std::shared_ptr<const SetRow>> records;
  for (const auto& [page, list] : pages_) {
    const std::int64_t first = page * pageSize;
    sets.forEachWithin(first, first + static_cast<std::int64_t>(list.size()), [&](std::int64_t i) {
      records[i] = std::make_shared<const SetRow>(list[static_cast<std::size_t>(i - first)]);
    });
  }
  for (const auto& e : expansions_) {
    if (sets.contains(e.setIndex)) records[e.setIndex] = std::make_shared<const SetRow>(e.set);
  }

  // The items in display order: the set rows at hand before each opened set (its own row
  // included), then the selected rows under it; the records are shared, not copied.
  std::vector<Item> items;
  items.reserve(records.size() + static_cast<std::size_t>(lines));
  auto record = records.begin();
  extra = 0;
  for (const auto& e : expansions_) {
    for (; record != records.end() && record->first <= e.setIndex; ++record) {
      items.push_back(Item::ofSet(std::move(record->second), record->first));
    }
    const std::int64_t own = e.setIndex + extra;
    displayRows.forEachWithin(own + 1, own + 1 + e.rows(), [&](std::int64_t r) { items.push_back(e.item(r - own - 1)); });
    extra += e.rows();
  }
  for (; record != records.end(); ++record) items.push_back(Item::ofSet(std::move(record->second), record->first));

  selectedSetIndices_ = std::move(sets);
  if (!keepingFar) {
    farSelected_.clear();
    farPosts_.clear();
    farFiles_.clear();
  }
  countSelected();
  setSelection(std::move(items));
}

void BrowserModel::selectStepped(std::int64_t displayRow) {
  select(IndexRanges{displayRow}, false);
  revealRequest_ = displayRow;
  raiseStructure();
}

void BrowserModel::indexSelection(std::vector<Item> items) {
  IndexRanges sets;
  for (const auto& item : items) {
    if (item.kind == Item::Kind::set) sets.insert(item.index);
  }
  setSelection(std::move(items));
  selectedSetIndices_ = std::move(sets);
  farSelected_.clear();
  farPosts_.clear();
  farFiles_.clear();
  countSelected();
}

void BrowserModel::select(std::vector<Item> items) {
  indexSelection(std::move(items));
  raiseStructure();
}

IndexRanges BrowserModel::selectedDisplayRows() const {
  IndexRanges rows;
  // The opened sets' indices, and the rows all opened sets before each add.
  std::vector<std::int64_t> opened;
  std::vector<std::int64_t> addedBefore;
  opened.reserve(expansions_.size());
  addedBefore.reserve(expansions_.size() + 1);
  addedBefore.push_back(0);
  for (const auto& e : expansions_) {
    opened.push_back(e.setIndex);
    addedBefore.push_back(addedBefore.back() + e.rows());
  }
  if (expansions_.empty()) {
    rows = selectedSetIndices_;
  } else {
    // Between two opened sets every set index moves by the same number of rows, so the
    // ranges move piece by piece.
    std::int64_t from = 0;
    for (std::size_t i = 0; i < expansions_.size(); ++i) {
      rows.insert(selectedSetIndices_.within(from, opened[i] + 1).shifted(addedBefore[i]));
      from = opened[i] + 1;
    }
    const auto last = selectedSetIndices_.last();
    if (last && *last >= from) rows.insert(selectedSetIndices_.within(from, *last + 1).shifted(addedBefore.back()));
  }
  // The items, found by a search among the opened sets and added as runs of neighbours.
  const auto displayOf = [&](std::int64_t setIndex) {
    const auto before = std::lower_bound(opened.begin(), opened.end(), setIndex) - opened.begin();
    return setIndex + addedBefore[static_cast<std::size_t>(before)];
  };
  const auto under = [&](std::int64_t setIndex) -> std::int64_t {
    const auto at = std::lower_bound(opened.begin(), opened.end(), setIndex);
    if (at == opened.end() || *at != setIndex) return 0;
    return expansions_[static_cast<std::size_t>(at - opened.begin())].rows();
  };
  std::int64_t runFrom = 0;
  std::int64_t runTo = 0;
  for (const auto& item : selection_.get()) {
    std::int64_t display = displayOf(item.index);
    if (item.kind != Item::Kind::set) {
      if (item.offset >= under(item.index)) continue;
      display += item.offset + 1;
    }
    if (display == runTo) {
      ++runTo;
      continue;
    }
    rows.insert(runFrom, runTo);
    runFrom = display;
    runTo = display + 1;
  }
  rows.insert(runFrom, runTo);
  return rows;
}

std::int64_t BrowserModel::selectedRowCount() const {
  std::int64_t lines = 0;
  for (const auto& item : selection_.get()) {
    if (item.kind != Item::Kind::set) ++lines;
  }
  return selectedSetCount_.get() + lines;
}

BrowserModel::Counts BrowserModel::selectedCounts() const {
  Counts counts{selectedSetCount_.get(), 0};
  for (const auto& item : selection_.get()) {
    if (item.kind == Item::Kind::set || selectedSetIndices_.contains(item.index)) continue;
    if (item.kind == Item::Kind::post) {
      ++counts.sets;
    } else {
      ++counts.files;
    }
  }
  return counts;
}

Task<BrowserModel::Targets> BrowserModel::selectedTargets() {
  const auto self = shared_from_this();
  // A selection of many rows is resolved a stretch at a time, handing the main executor back
  // in between. What is resolved is the selection as it was asked for: the model's list of
  // items is shared, not copied, and a change while this runs changes nothing here.
  const BrowserItems items = selection_.get();
  const IndexRanges selected = selectedSetIndices_;
  const IndexRanges far = farSelected_;
  const std::int64_t selectedCount = selectedSetCount_.get();
  const std::vector<std::int64_t> farPosts = farPosts_;
  const std::vector<std::int64_t> farFiles = farFiles_;
  std::int64_t steps = 0;
  const auto due = [&steps] { return ++steps % resolveStretch == 0; };

  Targets out;
  // The sets taken so far that a post or file asks about.
  std::unordered_set<std::int64_t> taken;
  const auto take = [&](std::int64_t id) {
    if (taken.insert(id).second) out.sets.push_back(id);
  };
  std::map<std::int64_t, std::int64_t> single;  // set index -> id, of sets at hand with one post
  for (const auto& item : items) {
    if (item.kind == Item::Kind::set && item.set().posts <= 1) single[item.index] = item.set().id;
  }
  for (const auto& [index, id] : single) take(id);

  if (selectedCount != static_cast<std::int64_t>(single.size()) && engine_ && handle_) {
    auto source = engine_;
    const auto handle = *handle_;
    IndexRanges remaining = selected;
    for (const auto& [index, id] : single) remaining.erase(index);
    std::exception_ptr failure;
    std::vector<std::int64_t> read;
    try {
      read = co_await source->setIDs(handle, remaining.toIndexSet());
      if (!far.empty()) {
        auto farIDs = co_await source->listIDs(handle, far.toIndexSet());
        read.insert(read.end(), farIDs.begin(), farIDs.end());
      }
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      errorText_.set("The selected sets could not be read. " + plimsaMessage(failure));
      co_return Targets{};
    }
    // Rows of one list hold different sets, so the ids read are new but for the few taken
    // by their records; of them only those a selected post or file belongs to are noted.
    std::unordered_set<std::int64_t> asked(farPosts.begin(), farPosts.end());
    std::int64_t lastSet = -1;
    for (const auto& item : items) {
      if (item.kind == Item::Kind::post) asked.insert(item.set().id);
      if (item.kind == Item::Kind::file && item.file().setID != lastSet) {
        lastSet = item.file().setID;
        asked.insert(lastSet);
      }
      if (due()) co_await yieldMain();
    }
    const bool byRecord = !taken.empty();
    out.sets.reserve(out.sets.size() + read.size());
    for (const auto id : read) {
      if (byRecord && taken.count(id) != 0) continue;
      out.sets.push_back(id);
      if (asked.count(id) != 0) taken.insert(id);
      if (due()) co_await yieldMain();
    }
  }
  for (const auto& item : items) {
    if (item.kind == Item::Kind::post && !selected.contains(item.index)) take(item.set().id);
  }
  for (const auto id : farPosts) take(id);
  std::unordered_set<std::int64_t> listed;
  for (const auto& item : items) {
    if (item.kind == Item::Kind::file && taken.count(item.file().setID) == 0 && listed.insert(item.file().id).second) {
      out.files.push_back(item.file().id);
    }
    if (due()) co_await yieldMain();
  }
  for (const auto id : farFiles) {
    if (listed.insert(id).second) out.files.push_back(id);
    if (due()) co_await yieldMain();
  }
  co_return out;
}

Task<void> BrowserModel::yieldMain() { co_await asio::post(main_, asio::use_awaitable); }

ListSpot BrowserModel::currentSpot() const {
  ListSpot spot;
  if (awaitingTable_) {
    if (returning_) {
      spot.anchors = returning_->anchors;
      spot.fileOffset = returning_->fileOffset;
      spot.inset = returning_->inset;
    }
  } else if (shownTop_ && shownTop_->row < rowCount()) {
    // Read without loading: the same walk as row(at:request:) with request false.
    auto& self = const_cast<BrowserModel&>(*this);
    const auto top = self.row(shownTop_->row, false);
    const std::int64_t d = top.index;
    std::optional<std::int64_t> f;
    if (knownSetRow(d)) {
      f = d;
      spot.fileOffset = top.kind == Row::Kind::set ? 0 : top.offset + 1;
      spot.inset = shownTop_->inset;
    } else {
      for (std::int64_t k = 1; k <= pageSize && !f; ++k) {
        if (knownSetRow(d + k)) {
          f = d + k;
        } else if (d - k >= 0 && knownSetRow(d - k)) {
          f = d - k;
        }
      }
    }
    if (f) {
      spot.anchors.push_back(knownSetRow(*f)->id);
      for (std::int64_t k = 1; k <= static_cast<std::int64_t>(ListSpot::neighbours); ++k) {
        for (const auto at : {*f + k, *f - k}) {
          if (at < 0) continue;
          if (const auto known = knownSetRow(at)) spot.anchors.push_back(known->id);
        }
      }
    }
  }

  if (restoring_ && returning_) {
    spot.selectedSets = returning_->selectedSets;
    spot.selectedFiles = returning_->selectedFiles;
    spot.opened = returning_->opened;
    return spot;
  }
  for (std::size_t i = 0; i < expansions_.size() && i < ListSpot::maxOpened; ++i) {
    spot.opened.push_back(expansions_[i].set.id);
  }
  const auto& items = selection_.get();
  if (selectedRowCount() == static_cast<std::int64_t>(items.size()) && items.size() <= ListSpot::maxSelected) {
    for (const auto& item : items) {
      if (item.kind == Item::Kind::set) spot.selectedSets.push_back(item.set().id);
      if (item.kind == Item::Kind::file) spot.selectedFiles.push_back(item.file().id);
    }
  }
  return spot;
}

}  // namespace plimsa::ui
