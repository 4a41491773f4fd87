// BrowserTable: what the user does in the set list and how it reaches the models: the
// selection, sorting by the headers, the place the model remembers, the knob and page clicks
// of a windowed list, the arrow keys, the disclosure arrow, double-click and the context menu.
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

#include <algorithm>
#include <string_view>

#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/views/ViewTask.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/BrowserTableModel.h"
#include "ui/views/center/ListScroller.h"
#include "ui/views/center/PlimsaTableView.h"

namespace plimsa::ui {

void BrowserTable::selectionChanged() {
  if (settingSelection_ || !browser_) return;
  const bool extending = QGuiApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
  const IndexRanges rows = selectedRows();
  if (onSelectionChanged) {
    onSelectionChanged(rows, extending);
  } else if (const auto model = model_.lock()) {
    // The application model takes the selection and has the preview follow it.
    model->selectionChanged(rows, extending);
  } else {
    browser_->select(rows, extending);
  }
}

void BrowserTable::sortRequested(int column, Qt::SortOrder order) {
  if (settingSort_ || !browser_) return;
  const char* key = BrowserColumns::at(column).sortKey;
  if (!key) {
    // A column that does not sort: the header goes back to the sort on its way or in force.
    settingSort_ = true;
    table_->horizontalHeader()->setSortIndicator(shownSortColumn_, shownSortOrder_);
    settingSort_ = false;
    return;
  }
  shownSortColumn_ = column;
  shownSortOrder_ = order;
  const std::string_view name(key);
  SetSort sort = SetSort::date;
  if (name == "name") {
    sort = SetSort::name;
  } else if (name == "size") {
    sort = SetSort::size;
  } else if (name == "complete") {
    sort = SetSort::completeness;
  } else if (name == "poster") {
    sort = isPosterSort(browser_->sort()) ? browser_->sort() : SetSort::posterName;
  }
  const auto model = model_.lock();
  if (!model) return;
  ++sortOnItsWay_;
  QPointer<BrowserTable> self(this);
  startTask(*model, [](std::shared_ptr<BrowserModel> browser, QPointer<BrowserTable> self, SetSort sort,
                       bool ascending) -> Task<void> {
    try {
      co_await browser->setSort(sort, ascending);
    } catch (...) {
      // The model reports its own failures; the header still comes back in line below.
    }
    if (!self) co_return;
    --self->sortOnItsWay_;
    self->showModelSort();
  }(browser_, self, sort, order == Qt::AscendingOrder));
}

void BrowserTable::reportTop() {
  if (!browser_ || table_->viewport()->height() <= 0) return;
  const int topY = table_->verticalScrollBar()->value();
  const int row = table_->rowAt(0);
  const auto [first, length] = visibleRows();
  const std::optional<std::int64_t> last =
      length > 0 ? std::optional<std::int64_t>(first + length - 1) : std::nullopt;
  if (row >= 0) {
    browser_->noteTop(row, topY - table_->verticalHeader()->sectionPosition(row), last);
    browser_->tableScrolled(row, length);
  } else if (topY <= 0) {
    browser_->noteTop(0, 0, last);
  }
}

std::optional<std::pair<double, double>> BrowserTable::knobPosition() const {
  if (!browser_) return std::nullopt;
  const auto paging = browser_->paging();
  if (!paging || !paging->isPaged()) return std::nullopt;
  const std::int64_t visible = std::max(visibleRows().second, 1);
  const std::int64_t count = browser_->rowCount();
  std::int64_t setIndex = 0;
  if (count > 0) {
    const std::int64_t row = std::clamp<std::int64_t>(table_->rowAt(0), 0, count - 1);
    setIndex = browser_->row(row, false).index;
  }
  const std::int64_t room = paging->total - visible;
  const double share =
      room > 0 ? std::clamp(static_cast<double>(std::max<std::int64_t>(paging->start + setIndex, 0)) / room, 0.0, 1.0)
               : 0.0;
  const double proportion =
      paging->total > 0 ? std::min(1.0, static_cast<double>(visible) / static_cast<double>(paging->total)) : 1.0;
  return std::make_pair(share, proportion);
}

bool BrowserTable::knobMoved(double value) {
  if (!windowed()) return false;
  browser_->scrollerMoved(value, std::max(visibleRows().second, 1));
  return true;
}

bool BrowserTable::pageClicked(bool down) {
  if (!windowed()) return false;
  const int page = std::max(table_->viewport()->height() - rowHeight, rowHeight);
  QScrollBar* bar = table_->verticalScrollBar();
  // The table's own bar is hidden but still scrolls; the move reaches the model as a scroll.
  bar->setValue(std::clamp(bar->value() + (down ? page : -page), bar->minimum(), bar->maximum()));
  return true;
}

bool BrowserTable::arrowPressed(bool right) {
  const auto model = model_.lock();
  if (!browser_ || !model) return false;
  const QModelIndex current = table_->selectionModel()->currentIndex();
  const auto selected = table_->selectionModel()->selectedRows();
  // The row the selection leads with: the current one when selected, else the first selected.
  int at = -1;
  if (current.isValid() && table_->selectionModel()->isRowSelected(current.row(), {})) {
    at = current.row();
  } else if (!selected.isEmpty()) {
    at = selected.front().row();
  }
  if (at < 0) return false;
  const BrowserRow row = browser_->row(at, true);
  const auto collapseToParent = [&](bool clearPreview) {
    const auto parent = browser_->setRow(row.index, true);
    if (!parent) return false;
    browser_->collapse(row.index);
    browser_->select(std::vector<BrowserItem>{BrowserItem::ofSet(*parent, row.index)});
    if (clearPreview) model->preview()->clear();
    return true;
  };
  switch (row.kind) {
    case BrowserRow::Kind::set:
      if (right) {
        if (row.expanded || !row.set) return false;
        startTask(*model, browser_->expand(row.index));
        return true;
      }
      if (!row.expanded) return false;
      browser_->collapse(row.index);
      return true;
    case BrowserRow::Kind::file:
      if (right) return false;
      return collapseToParent(true);
    case BrowserRow::Kind::post:
      if (right != row.expanded) {
        startTask(*model, browser_->togglePost(row.index, row.offset));
        return true;
      }
      if (right) return false;
      return collapseToParent(false);
  }
  return false;
}

bool BrowserTable::endPressed(bool end) {
  const auto model = model_.lock();
  if (!browser_ || !model) return false;
  if (!windowed()) {
    // The whole list is in the table: its first or last row is selected and shown, with or
    // without Ctrl (Qt's own keys only move the current cell, or its column).
    const int rows = rows_->rowCount();
    if (rows == 0) return true;
    const int display = end ? rows - 1 : 0;
    browser_->selectStepped(display);
    table_->selectionModel()->setCurrentIndex(rows_->index(display, 0), QItemSelectionModel::NoUpdate);
    table_->scrollTo(rows_->index(display, 0));
    return true;
  }
  const auto paging = browser_->paging();
  const std::int64_t target = end ? std::max<std::int64_t>(paging->total - 1, 0) : 0;
  const std::int64_t visible = std::max(visibleRows().second, 1);
  browser_->jump(target, visible);
  startTask(*model, [](std::shared_ptr<BrowserModel> browser, std::int64_t target) -> Task<void> {
    co_await browser->pageSettled();
    const auto paging = browser->paging();
    if (!paging) co_return;
    const std::int64_t at = target - paging->start;
    // A list rebuilt or moved elsewhere meanwhile keeps its own selection.
    if (at < 0 || at >= browser->setCount()) co_return;
    browser->selectStepped(browser->displayIndex(at));
  }(browser_, target));
  return true;
}

void BrowserTable::toggleRow(int display) {
  const auto model = model_.lock();
  if (!browser_ || !model || display < 0 || display >= rows_->rowCount()) return;
  const BrowserRow row = browser_->row(display, true);
  if (row.kind == BrowserRow::Kind::set) {
    if (browser_->isExpanded(row.index)) {
      browser_->collapse(row.index);
    } else {
      startTask(*model, browser_->expand(row.index));
    }
  } else if (row.kind == BrowserRow::Kind::post) {
    startTask(*model, browser_->togglePost(row.index, row.offset));
  }
}

void BrowserTable::menuRequested(const QPoint& viewportPoint) { clickedRow_ = table_->rowAt(viewportPoint.y()); }

void BrowserTable::selectClickedRow() {
  if (clickedRow_ < 0 || clickedRow_ >= rows_->rowCount()) return;
  if (table_->selectionModel()->isRowSelected(clickedRow_, {})) return;
  // The user's own choice: it reaches the model through the selection report.
  table_->selectionModel()->select(rows_->index(clickedRow_, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void BrowserTable::menuOpen() {
  selectClickedRow();
  if (const auto model = model_.lock()) model->openCurrent();
}

void BrowserTable::menuDownload() {
  selectClickedRow();
  if (const auto model = model_.lock()) startTask(*model, model->downloadSelection());
}

void BrowserTable::menuPreview() {
  selectClickedRow();
  if (const auto model = model_.lock()) startTask(*model, model->previewSelection());
}

void BrowserTable::menuRead() {
  selectClickedRow();
  if (const auto model = model_.lock()) startTask(*model, model->readArticle());
}

}  // namespace plimsa::ui
