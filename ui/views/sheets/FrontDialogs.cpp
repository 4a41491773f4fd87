#include "ui/views/sheets/FrontDialogs.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>

namespace plimsa::ui {

FrontDialogs& FrontDialogs::instance() {
  // One for the application's life, gone with it.
  static QPointer<FrontDialogs> made;
  if (!made) {
    made = new FrontDialogs(qApp);
    qApp->installEventFilter(made);
  }
  return *made;
}

void FrontDialogs::keep(QWidget* box) {
  FrontDialogs& self = instance();
  std::erase_if(self.boxes_, [](const QPointer<QWidget>& kept) { return kept.isNull(); });
  self.boxes_.emplace_back(box);
  self.schedule();
}

std::vector<QWidget*> FrontDialogs::shown() {
  std::vector<QWidget*> on;
  for (const auto& box : instance().boxes_) {
    if (box && box->isVisible()) on.push_back(box);
  }
  return on;
}

void FrontDialogs::bringForward() {
  for (QWidget* box : shown()) {
    box->raise();
    box->activateWindow();
  }
}

void FrontDialogs::schedule() {
  // After the window that was shown has taken its own place and focus.
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    bringForward();
  });
}

bool FrontDialogs::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
      std::any_of(boxes_.begin(), boxes_.end(), [](const QPointer<QWidget>& box) { return box && box->isVisible(); })) {
    schedule();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace plimsa::ui
