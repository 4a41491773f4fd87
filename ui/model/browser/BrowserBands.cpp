// Scrolling and jumping over a list of any length: the engine shows one band of it; the
// band moves when scrolling comes within ListPaging::edge sets of one of its ends, and any
// list position can be brought into view. One move runs at a time: scroll events during it
// are dropped, and of the jumps that arrive meanwhile only the last is served. A jump that
// meets a rebuild (the window it was moving closed, or a new one still opening) is served
// on the rebuilt list. Pages, opened sets and the selection are carried across each move.
#include <algorithm>

#include "core/net/PlimsaMessage.h"
#include "ui/model/browser/BrowserBusy.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

std::optional<ListPaging> BrowserModel::paging() const {
  const auto& b = band_.peek();
  if (!b) return std::nullopt;
  return ListPaging(b->total, b->start, setCount_.peek());
}

std::optional<std::int64_t> BrowserModel::takeRevealRequest() {
  auto request = revealRequest_;
  revealRequest_.reset();
  return request;
}

void BrowserModel::startMove(Task<void> body) {
  auto task = std::make_shared<BrowserTask>();
  moving_ = task;
  task->start(main_, [](std::weak_ptr<BrowserModel> weak, std::shared_ptr<BrowserTask> task,
                        Task<void> body) -> Task<void> {
    try {
      co_await std::move(body);
    } catch (const std::exception&) {
      // A move fails quietly: nothing was applied.
    }
    if (const auto model = weak.lock()) {
      if (model->moving_ == task) model->moving_.reset();
      model->startWantedJump();
    }
  }(weak_from_this(), task, std::move(body)));
}

void BrowserModel::tableScrolled(std::int64_t firstRow, std::int64_t visibleRows) {
  if (moving_ || isOpening_.peek() || !band_.peek()) return;
  const auto page = paging();
  if (!page || !page->isPaged()) return;
  const std::int64_t first = setIndexOfRow(firstRow);
  const auto start = page->moved(first, visibleRows, band_.peek()->size);
  if (!start) return;
  startMove([](std::shared_ptr<BrowserModel> model, std::int64_t start) -> Task<void> {
    co_await model->moveBand(start, 0, true);
  }(shared_from_this(), *start));
}

void BrowserModel::scrollerMoved(double share, std::int64_t visibleRows) {
  const auto& b = band_.peek();
  if (!b) return;
  jump(ListPaging::row(share, b->total, visibleRows), visibleRows);
}

void BrowserModel::jump(std::int64_t listRow, std::int64_t visibleRows) {
  wantedRow_ = listRow;
  wantedVisible_ = visibleRows;
  if (moving_) return;
  wantedRow_.reset();
  startMove([](std::shared_ptr<BrowserModel> model, std::int64_t row) -> Task<void> {
    co_await model->runJump(row, nullptr);
  }(shared_from_this(), listRow));
}

void BrowserModel::startWantedJump() {
  // While a rebuild opens, its end starts the jump.
  if (moving_ || !wantedRow_ || isOpening_.peek()) return;
  const std::int64_t row = *wantedRow_;
  wantedRow_.reset();
  startMove([](std::shared_ptr<BrowserModel> model, std::int64_t row) -> Task<void> {
    co_await model->runJump(row, nullptr);
  }(shared_from_this(), row));
}

void BrowserModel::jumpAfterRebuild(std::int64_t row) {
  // A newer jump wins.
  if (!wantedRow_) wantedRow_ = row;
}

Task<void> BrowserModel::runJump(std::int64_t row, std::shared_ptr<BrowserTask>) {
  const std::int64_t visible = wantedVisible_;
  if (isOpening_.peek()) {
    jumpAfterRebuild(row);
    co_return;
  }
  const auto& b = band_.peek();
  if (!b || b->total < 1) co_return;
  const ListBand band = *b;
  const std::int64_t target = std::clamp<std::int64_t>(row, 0, band.total - 1);
  std::int64_t start = band.start;
  const bool outside = target < band.start || target >= band.start + setCount_.peek();
  if (outside || paging()->moved(target - band.start, visible, band.size)) {
    start = ListPaging::pageStart(target, band.total, band.size);
  }
  co_await moveBand(start, target, false);
}

Task<void> BrowserModel::pageSettled() {
  while (const auto task = moving_) co_await task->ended();
}

Task<void> BrowserModel::moveBand(std::int64_t start, std::int64_t target, bool following) {
  auto source = engine_;
  if (!source || !handle_ || !band_.peek()) co_return;
  const std::int64_t g = generation_;
  const std::int64_t id = handle_->id;
  const std::int64_t startBefore = band_.peek()->start;
  const auto stillSame = [&] { return generation_ == g && handle_ && handle_->id == id; };

  // The user's jump outlives a rebuild that closed its window meanwhile; a scroll does not.
  const auto replaced = [&] {
    if (!following && !stillSame()) jumpAfterRebuild(target);
  };
  RowWindowHandle moved = *handle_;
  if (startBefore != start) {
    try {
      moved = co_await source->moveWindow(*handle_, start);
    } catch (const std::exception&) {
      replaced();
      co_return;
    }
    if (!stillSame()) {
      replaced();
      co_return;
    }
  }
  const std::int64_t newStart = moved.band ? moved.band->start : start;

  // A jump reads the page of its target and the one 60 rows further, so the table can draw
  // the target at once.
  std::vector<std::pair<std::int64_t, std::vector<SetRow>>> preloaded;
  if (!following && moved.count > 0) {
    const std::int64_t off = std::max<std::int64_t>(target - newStart, 0);
    std::vector<std::int64_t> wanted{off / pageSize};
    const std::int64_t second = std::min(off + 60, moved.count - 1) / pageSize;
    if (second != wanted.front()) wanted.push_back(second);
    for (const auto page : wanted) {
      try {
        preloaded.emplace_back(page,
                               co_await rowsRetryingBusy(clock_, source, moved, page * pageSize, page * pageSize + pageSize));
      } catch (const std::exception& error) {
        // Records a store error in the engine's log; the table loads the page later.
        (void)plimsaMessage(error);
      }
    }
    if (!stillSame()) {
      replaced();
      co_return;
    }
  }

  const std::int64_t oldStart = band_.peek() ? band_.peek()->start : startBefore;
  const std::int64_t shift = newStart - oldStart;
  struct Anchor {
    std::int64_t set = 0;
    std::int64_t depth = 0;
    double inset = 0;
  };
  std::optional<Anchor> anchor;
  if (following) {
    if (shownTop_ && !awaitingTable_) {
      const auto top = row(shownTop_->row, false);
      anchor = Anchor{top.index - shift, top.kind == Row::Kind::set ? 0 : top.offset + 1, shownTop_->inset};
    }
  } else {
    anchor = Anchor{target - newStart, 0, 0};
  }
  shiftHeld(shift, moved.count, oldStart);
  for (auto& [page, rows] : preloaded) storePage(page, std::move(rows));
  handle_ = moved;
  syncBand();
  setCount_.set(moved.count);
  if (anchor) {
    const std::int64_t i = std::clamp<std::int64_t>(anchor->set, 0, std::max<std::int64_t>(setCount_.peek() - 1, 0));
    topRequest_ = TopRow{displayIndex(i) + std::min(rowsUnder(i), anchor->depth), anchor->inset};
  }
  ++pageMoves_;
  raiseStructure();
  if (onPageMoved) onPageMoved();
}

void BrowserModel::shiftHeld(std::int64_t shift, std::int64_t count, std::int64_t oldStart) {
  if (shift == 0) return;
  ++pageEpoch_;
  loading_.clear();

  if (shift % pageSize == 0) {
    // Whole pages keep their rows under new numbers.
    std::map<std::int64_t, std::vector<SetRow>> kept;
    for (auto& [page, rows] : pages_) {
      const std::int64_t q = page - shift / pageSize;
      if (static_cast<std::int64_t>(rows.size()) == pageSize && q >= 0 && q * pageSize < count) {
        kept.emplace(q, std::move(rows));
      }
    }
    std::vector<std::int64_t> order;
    for (const auto page : pageOrder_) {
      const std::int64_t q = page - shift / pageSize;
      if (kept.count(q) != 0) order.push_back(q);
    }
    pages_ = std::move(kept);
    pageOrder_ = std::move(order);
  } else {
    pages_.clear();
    pageOrder_.clear();
  }

  std::vector<Expansion> expansions;
  for (auto& e : expansions_) {
    e.setIndex -= shift;
    if (e.setIndex >= 0 && e.setIndex < count) expansions.push_back(std::move(e));
  }
  expansions_ = std::move(expansions);

  // Selected sets as list positions: those inside the new band are its set indices, the
  // others stay selected far away.
  IndexRanges all = farSelected_;
  all.insert(selectedSetIndices_.shifted(oldStart));
  const std::int64_t newStart = oldStart + shift;
  const auto inside = all.within(newStart, newStart + count);
  for (const auto& [lo, hi] : inside.ranges()) all.erase(lo, hi);
  farSelected_ = std::move(all);
  selectedSetIndices_ = inside.shifted(-newStart);

  std::vector<Item> items;
  for (auto item : selection_.peek()) {
    const std::int64_t index = item.index - shift;
    if (item.kind == Item::Kind::set) {
      if (index < 0 || index >= count) continue;
    } else if (!isExpanded(index)) {
      if (item.kind == Item::Kind::file) {
        farFiles_.push_back(item.file().id);
      } else {
        farPosts_.push_back(item.set().id);
      }
      continue;
    }
    item.index = index;
    items.push_back(std::move(item));
  }
  setSelection(std::move(items));
  countSelected();
}

}  // namespace plimsa::ui
