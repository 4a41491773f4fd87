/*
 * Sets the minimum width of each line edit in the toolbar from its prompt. The event filter only
 * queues a pass through adjustLater(), and adjust() does the measuring once control is back in the
 * event loop.
 */
#include "ui/views/window/WindowSeam.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QTimer>
#include <QToolBar>

#include <cmath>

namespace plimsa::ui {
namespace {

// QLineEdit's size hint is seventeen "x" widths plus its frame, margins and side icons.
constexpr int hintLetters = 17;

}  // namespace

WindowSeam::WindowSeam(QToolBar* toolbar) : QObject(toolbar), toolbar_(toolbar) {
  toolbar_->installEventFilter(this);
  adjust();
  adjustLater();
}

int WindowSeam::promptWidth(const QLineEdit& field) {
  const QFontMetricsF metrics(field.font());
  const int prompt = static_cast<int>(std::ceil(metrics.horizontalAdvance(field.placeholderText())));
  const int letters = field.fontMetrics().horizontalAdvance(QLatin1Char('x')) * hintLetters;
  // What remains of the size hint without its letters is the frame, margins and icons. With a hint
  // of 200 and an "x" of 7, that is 200 - 119 = 81; a prompt of 110.2 then needs 111 + 81 + 6 =
  // 198.
  const int chrome = field.sizeHint().width() - letters;
  return prompt + chrome + 6;
}

void WindowSeam::adjust() {
  queued_ = false;
  for (QLineEdit* field : toolbar_->findChildren<QLineEdit*>()) {
    // Repeating this on every pass is harmless, as Qt keeps a filter object only once per watched
    // object.
    field->installEventFilter(this);
    const int width = promptWidth(*field);
    if (field->minimumWidth() != width) {
      field->setMinimumWidth(width);
      ++changes_;
    }
  }
}

void WindowSeam::adjustLater() {
  if (queued_) return;
  queued_ = true;
  QTimer::singleShot(0, this, [this] { adjust(); });
}

bool WindowSeam::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (watched == toolbar_) {
    if (type == QEvent::ActionAdded || type == QEvent::ChildAdded) adjustLater();
  } else if (type == QEvent::FontChange || type == QEvent::StyleChange) {
    adjustLater();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace plimsa::ui
