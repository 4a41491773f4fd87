#include "ui/views/center/PlimsaTableView.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace plimsa::ui {

void PlimsaTableView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Ctrl+Home and Ctrl+End are Qt's keys for a table's first and last row; Shift extends the
  // selection within the rows the table holds, as Qt does.
  if ((key == Qt::Key_Home || key == Qt::Key_End) &&
      !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) && onEnds &&
      onEnds(key == Qt::Key_End)) {
    event->accept();
    return;
  }
  // Shift and the keypad flag do not count: Shift-Return still downloads.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    QTableView::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (onReturn) onReturn();
      event->accept();
      return;
    case Qt::Key_Space:
      if (onSpace) onSpace();
      event->accept();
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (onArrow && onArrow(event->key() == Qt::Key_Right)) {
        event->accept();
        return;
      }
      break;
    default: break;
  }
  QTableView::keyPressEvent(event);
}

void PlimsaTableView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onPress && onPress(event->position().toPoint())) {
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

}  // namespace plimsa::ui
