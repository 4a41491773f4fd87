/*
 * Keeps column titles that have no sort key from reacting to the mouse, in behaviour and in looks.
 * Clicks on them are accepted here, while dividers, sortable titles and the empty area go on to
 * QHeaderView.
 */
#include "ui/views/center/BrowserHeader.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionHeader>

#include "ui/views/center/BrowserCells.h"

namespace plimsa::ui {

BrowserHeader::BrowserHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

bool BrowserHeader::offersSort(int column) {
  // The range is tested first because the table lookup clamps, and would answer for a neighbouring
  // column.
  return column >= 0 && column < BrowserColumns::count && BrowserColumns::at(column).sortKey != nullptr;
}

bool BrowserHeader::onTitleThatDoesNotSort(const QPoint& point) const {
  const int column = logicalIndexAt(point);
  if (column < 0 || offersSort(column)) return false;
  // The grip of a divider reaches this far into the sections on either side of it.
  const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
  // With a grip of 4, a section starting at 240 and 84 wide claims x from 244 to 319; the rest
  // stays free for resizing.
  const int start = sectionViewportPosition(column);
  const int end = start + sectionSize(column);
  return point.x() >= start + grip && point.x() < end - grip;
}

void BrowserHeader::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onTitleThatDoesNotSort(event->position().toPoint())) {
    pressedThere_ = true;
    event->accept();
    return;
  }
  QHeaderView::mousePressEvent(event);
}

void BrowserHeader::mouseReleaseEvent(QMouseEvent* event) {
  // The release belongs to the swallowed press wherever the pointer is now, so the base class
  // never gets it without its press.
  if (pressedThere_) {
    pressedThere_ = false;
    event->accept();
    return;
  }
  QHeaderView::mouseReleaseEvent(event);
}

void BrowserHeader::mouseDoubleClickEvent(QMouseEvent* event) {
  if (onTitleThatDoesNotSort(event->position().toPoint())) {
    event->accept();
    return;
  }
  QHeaderView::mouseDoubleClickEvent(event);
}

void BrowserHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
  // The base class fills the option first; the hover, pressed and arrow marks are then removed
  // from it.
  QHeaderView::initStyleOptionForIndex(option, logicalIndex);
  if (offersSort(logicalIndex)) return;
  option->state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken);
  option->sortIndicator = QStyleOptionHeader::None;
}

}  // namespace plimsa::ui
