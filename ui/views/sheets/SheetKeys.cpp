#include "ui/views/sheets/SheetKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace plimsa::ui {

SheetKeys::SheetKeys(std::function<void()> closeWindow, std::function<void()> quit, QObject* parent)
    : QObject(parent), closeWindow_(std::move(closeWindow)), quit_(std::move(quit)) {
  qApp->installEventFilter(this);
}

SheetKeys::~SheetKeys() {
  if (qApp) qApp->removeEventFilter(this);
}

bool SheetKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !QApplication::activeModalWidget()) return false;
  // The window's own object hands the key on to a widget, which is where it is taken; taken
  // there, it goes no further.
  if (!watched->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() != Qt::ControlModifier) return false;
  if (key->key() == Qt::Key_W && closeWindow_) {
    closeWindow_();
    return true;
  }
  if (key->key() == Qt::Key_Q && quit_) {
    quit_();
    return true;
  }
  return false;
}

}  // namespace plimsa::ui
