#include "ui/views/text/DateField.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace plimsa::ui {

DateField::DateField(const QDate& day, QWidget* parent) : QDateEdit(day, parent) { lineEdit()->installEventFilter(this); }

bool DateField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Once the field has placed its caret; a part dragged over stays as selected.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!lineEdit()->hasSelectedText()) setSelectedSection(currentSection());
        },
        Qt::QueuedConnection);
  }
  return QDateEdit::eventFilter(watched, event);
}

}  // namespace plimsa::ui
