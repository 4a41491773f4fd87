// Selection: set rows are kept as ranges of set indices (and, outside the band, of list
// positions), so that selecting a whole list of millions of sets costs its runs, not its
// rows; only rows whose records are at hand (loaded pages, opened sets) become items.
#include <algorithm>
#include <map>
#include <set>

#include "core/net/PlimsaMessage.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

std::int64_t BrowserModel::displayOfItem(const Item& item) const {
  if (item.kind == Item::Kind::set) return displayIndex(item.index);
  return displayIndex(item.index) + item.offset + 1;
}

void BrowserModel::select(const IndexRanges& displayRows, bool keepingFar) {
  IndexRanges sets;
  std::vector<Item> items;
  std::int64_t extra = 0;
  std::int64_t next = 0;
  for (const auto& e : expansions_) {
    const std::int64_t own = e.setIndex + extra;
    if (own >= next) sets.insert(displayRows.within(next, own + 1).shifted(-extra));
    const std::int64_t n = e.rows();
    displayRows.forEachWithin(own + 1, own + 1 + n, [&](std::int64_t r) {
      const std::int64_t k = r - own - 1;
      const auto at = static_cast<std::size_t>(k);
      if (!e.title) {
        items.push_back(Item::ofFile(e.files[at], e.setIndex, k));
      } else if (e.lines[at].isPost) {
        items.push_back(Item::ofPost(e.lines[at].post, e.setIndex, k));
      } else {
        items.push_back(Item::ofFile(e.lines[at].file, e.setIndex, k));
      }
    });
    extra += n;
    next = e.setIndex + extra + 1;
  }
  const std::int64_t rows = rowCount();
  if (next < rows) sets.insert(displayRows.within(next, rows).shifted(-extra));

  // Records at hand: the loaded pages, then the opened sets, which win for their index.
  std::map<std::int64_t, SetRow> records;
  for (const auto& [page, list] : pages_) {
    const std::int64_t first = page * pageSize;
    sets.forEachWithin(first, first + static_cast<std::int64_t>(list.size()),
                       [&](std::int64_t i) { records[i] = list[static_cast<std::size_t>(i - first)]; });
  }
  for (const auto& e : expansions_) {
    if (sets.contains(e.setIndex)) records[e.setIndex] = e.set;
  }
  for (auto& [index, record] : records) items.push_back(Item::ofSet(std::move(record), index));
  std::stable_sort(items.begin(), items.end(),
                   [this](const Item& a, const Item& b) { return displayOfItem(a) < displayOfItem(b); });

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
  if (expansions_.empty()) {
    rows = selectedSetIndices_;
  } else {
    // Between two opened sets every set index moves by the same number of rows, so the
    // ranges move piece by piece.
    std::int64_t extra = 0;
    std::int64_t from = 0;
    for (const auto& e : expansions_) {
      rows.insert(selectedSetIndices_.within(from, e.setIndex + 1).shifted(extra));
      extra += e.rows();
      from = e.setIndex + 1;
    }
    const auto last = selectedSetIndices_.last();
    if (last && *last >= from) rows.insert(selectedSetIndices_.within(from, *last + 1).shifted(extra));
  }
  for (const auto& item : selection_.get()) {
    if (item.kind == Item::Kind::set) {
      rows.insert(displayIndex(item.index));
    } else if (item.offset < rowsUnder(item.index)) {
      rows.insert(displayIndex(item.index) + item.offset + 1);
    }
  }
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
  Targets out;
  std::set<std::int64_t> taken;
  const auto take = [&](std::int64_t id) {
    if (taken.insert(id).second) out.sets.push_back(id);
  };
  std::map<std::int64_t, std::int64_t> single;
  for (const auto& item : selection_.get()) {
    if (item.kind == Item::Kind::set && item.set.posts <= 1) single[item.index] = item.set.id;
  }
  for (const auto& [index, id] : single) take(id);

  if (selectedSetCount_.get() != static_cast<std::int64_t>(single.size()) && engine_ && handle_) {
    const auto self = shared_from_this();
    auto source = engine_;
    const auto handle = *handle_;
    IndexRanges remaining = selectedSetIndices_;
    for (const auto& [index, id] : single) remaining.erase(index);
    const IndexRanges far = farSelected_;
    std::exception_ptr failure;
    try {
      for (const auto id : co_await source->setIDs(handle, remaining.toIndexSet())) take(id);
      if (!far.empty()) {
        for (const auto id : co_await source->listIDs(handle, far.toIndexSet())) take(id);
      }
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      errorText_.set("The selected sets could not be read. " + plimsaMessage(failure));
      co_return Targets{};
    }
  }
  for (const auto& item : selection_.get()) {
    if (item.kind == Item::Kind::post && !selectedSetIndices_.contains(item.index)) take(item.set.id);
  }
  for (const auto id : farPosts_) take(id);
  std::set<std::int64_t> files;
  for (const auto& item : selection_.get()) {
    if (item.kind == Item::Kind::file && taken.count(item.file.setID) == 0 && files.insert(item.file.id).second) {
      out.files.push_back(item.file.id);
    }
  }
  for (const auto id : farFiles_) {
    if (files.insert(id).second) out.files.push_back(id);
  }
  co_return out;
}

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
      if (item.kind == Item::Kind::set) spot.selectedSets.push_back(item.set.id);
      if (item.kind == Item::Kind::file) spot.selectedFiles.push_back(item.file.id);
    }
  }
  return spot;
}

}  // namespace plimsa::ui
