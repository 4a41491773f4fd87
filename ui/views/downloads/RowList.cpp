/*
 * Turns Qt's mouse, key, resize and selection events into calls on the callbacks, and translates
 * between view rows and ids through idAt and rowOf. Callbacks may be left unset: each is tested
 * before it is called. The showing_ flag separates selection changes made by the program from the
 * user's: while it is set, selectionChanged still updates the view but reports nothing.
 */
#include "ui/views/downloads/RowList.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace plimsa::ui {

RowList::RowList(QWidget* parent) : QListView(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

// Without idAt no row can be named, so the result is the same as for a click outside the rows.
RowList::Ids RowList::menuIds(const QPoint& point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid() || !idAt) return {};
  if (selectionModel() && selectionModel()->isSelected(index)) return selectedIds();
  return {idAt(index.row())};
}

QMenu* RowList::menuAt(const QPoint& point) {
  // The list is the menu's parent, so a menu nobody deletes goes with the list.
  auto* menu = new QMenu(this);
  if (fillMenu) fillMenu(*menu, menuIds(point));
  return menu;
}

RowList::Ids RowList::selectedIds() const {
  Ids ids;
  if (!selectionModel() || !idAt) return ids;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) ids.insert(idAt(index.row()));
  return ids;
}

void RowList::showSelection(const Ids& ids) {
  if (!selectionModel() || !rowOf) return;
  // An unchanged selection is left alone, which keeps a page that echoes back what onSelection
  // reported from disturbing the view.
  if (ids == selectedIds()) return;
  showing_ = true;
  QItemSelection selection;
  // Ids without a row are skipped; if none has one, the selection ends up empty.
  for (const auto id : ids) {
    if (const auto row = rowOf(id)) {
      const QModelIndex index = model()->index(*row, 0);
      selection.select(index, index);
    }
  }
  // One ClearAndSelect replaces the old selection in a single step. selectionChanged runs inside
  // this call, so showing_ must stay set until it returns.
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  showing_ = false;
}

void RowList::withoutReports(const std::function<void()>& change) {
  // The earlier value is put back instead of false, so a nested call does not switch reporting on
  // while the outer change is still running.
  const bool before = showing_;
  showing_ = true;
  change();
  showing_ = before;
}

void RowList::mousePressEvent(QMouseEvent* event) {
  // The menu decides what a right click applies to; the selection stays as it is.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void RowList::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = menuAt(event->pos());
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void RowList::keyPressEvent(QKeyEvent* event) {
  // A key the page does not take falls through to the list's own handling below.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && onSpace && onSpace()) {
    event->accept();
    return;
  }
  if ((event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) && onDelete && onDelete()) {
    event->accept();
    return;
  }
  // With nothing selected, a move key selects a row to start from: Qt would only move its
  // current row, which it puts on the first row unselected, so in a list of one row the
  // keys did nothing at all.
  const bool moveKey = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up || event->key() == Qt::Key_Home ||
                       event->key() == Qt::Key_End || event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp;
  // With Shift or Control held, Qt's own range and current-row handling stays in charge.
  if (moveKey && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) && model() &&
      model()->rowCount() > 0 && selectionModel() && !selectionModel()->hasSelection()) {
    // Keys that move up or to the end start from the last row: of five rows, Up selects row 4 and
    // Down row 0.
    const bool last = event->key() == Qt::Key_Up || event->key() == Qt::Key_End || event->key() == Qt::Key_PageUp;
    const QModelIndex index = model()->index(last ? model()->rowCount() - 1 : 0, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void RowList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  if (onWidth) onWidth(viewport()->width());
}

void RowList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QListView::selectionChanged(selected, deselected);
  if (!showing_ && onSelection) onSelection(selectedIds());
}

}  // namespace plimsa::ui
