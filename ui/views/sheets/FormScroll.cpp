/*
 * Wraps a form in a scroll area whose size follows its content. The constructor sets up the column
 * the sheet fills, the size methods report what the content needs plus the margins, and the event
 * filter has the outer layout ask again when those needs change.
 */
#include "ui/views/sheets/FormScroll.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace plimsa::ui {

FormScroll::FormScroll(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("formScroll"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("formContent"));
  content->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  setWidget(content);
  viewport()->setAutoFillBackground(false);
  content->installEventFilter(this);
}

int FormScroll::heightForWidth(int width) const {
  const QMargins frame = contentsMargins();
  QLayout* layout = widget()->layout();
  // The margins come off the width before the content is measured; a width smaller than the
  // margins counts as 0.
  const int inside = std::max(0, width - frame.left() - frame.right());
  const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(inside) : layout->totalSizeHint().height();
  return std::max(height, layout->totalMinimumSize().height()) + frame.top() + frame.bottom();
}

QSize FormScroll::sizeHint() const {
  const QMargins frame = contentsMargins();
  const int width = widget()->sizeHint().width() + frame.left() + frame.right();
  // A widget already wider than its hint is measured at its real width: with a hint of 300 and a
  // width of 500, the height is the one for 500.
  return {width, heightForWidth(std::max(width, this->width()))};
}

QSize FormScroll::minimumSizeHint() const {
  // A few lines and the scroll bar beside them.
  const int line = fontMetrics().height();
  return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(), 4 * line};
}

bool FormScroll::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace plimsa::ui
