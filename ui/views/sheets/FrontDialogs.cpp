#include "ui/views/sheets/FrontDialogs.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace plimsa::ui {
namespace {

// A window of the program a box may stand over: not a menu, a tool tip or a splash.
bool standsAlone(const QWidget* widget) {
  if (!widget->isWindow()) return false;
  const Qt::WindowType type = widget->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// Makes `box` stand over `over`, the window whose keys it takes. A box not on show yet
// becomes a dialog of that window; one on show becomes its transient where it is, never
// hidden and shown again (a window manager takes a window mapped anew for a new one, and
// may keep it under the one that has the focus).
void standOver(QWidget* box, QWidget* over) {
  if (!over || over == box) return;
  // A box a part of a window owns lives and goes with that part: it stays where it is.
  if (box->parentWidget() && !box->parentWidget()->isWindow()) return;
  if (box->isVisible()) {
    QWindow* boxWindow = box->windowHandle();
    QWindow* overWindow = over->windowHandle();
    if (boxWindow && overWindow && boxWindow->transientParent() != overWindow) boxWindow->setTransientParent(overWindow);
    return;
  }
  QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
  if (owner == over) return;
  const Qt::WindowModality modality = box->windowModality();
  box->setParent(over, box->windowFlags());
  box->setWindowModality(modality);
}

}  // namespace

FrontDialogs& FrontDialogs::instance() {
  // One for the application's life, gone with it.
  static QPointer<FrontDialogs> made;
  if (!made) {
    made = new FrontDialogs(qApp);
    qApp->installEventFilter(made);
    // The windows already on show, the active one last.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible() && standsAlone(window)) made->noteWindow(window);
    }
    if (QWidget* active = QApplication::activeWindow()) made->noteWindow(active);
  }
  return *made;
}

void FrontDialogs::watch() { instance(); }

void FrontDialogs::keep(QWidget* box) {
  FrontDialogs& self = instance();
  std::erase_if(self.boxes_, [](const QPointer<QWidget>& kept) { return kept.isNull(); });
  // Over the window the user is in from its first show on: made the transient of the window
  // that owns it, the box would raise that one with it.
  QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
  standOver(box, top(owner));
  self.boxes_.emplace_back(box);
  self.schedule();
}

bool FrontDialogs::isBox(const QWidget* widget) const {
  return std::any_of(boxes_.begin(), boxes_.end(), [widget](const QPointer<QWidget>& box) { return box == widget; });
}

std::vector<QWidget*> FrontDialogs::shown() {
  std::vector<QWidget*> on;
  for (const auto& box : instance().boxes_) {
    if (box && box->isVisible()) on.push_back(box);
  }
  return on;
}

QWidget* FrontDialogs::top(QWidget* fallback) {
  const FrontDialogs& self = instance();
  for (auto it = self.windows_.rbegin(); it != self.windows_.rend(); ++it) {
    QWidget* window = *it;
    if (window && window->isVisible() && !self.isBox(window)) return window;
  }
  return fallback;
}

void FrontDialogs::stand() {
  for (QWidget* box : shown()) {
    QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    standOver(box, top(owner));
  }
}

void FrontDialogs::bringForward() {
  instance().stand();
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

void FrontDialogs::noteWindow(QWidget* window) {
  std::erase_if(windows_, [window](const QPointer<QWidget>& kept) { return kept.isNull() || kept == window; });
  windows_.emplace_back(window);
}

bool FrontDialogs::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowActivate) && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (standsAlone(widget)) {
      const bool box = isBox(widget);
      const bool boxesUp =
          std::any_of(boxes_.begin(), boxes_.end(), [](const QPointer<QWidget>& kept) { return kept && kept->isVisible(); });
      // A window the user went to. While a box is up, activation follows the boxes' moves and
      // the window manager (a window told it is active because a dialog of its own is), not
      // the user, who cannot reach the windows under a box.
      const bool wentTo = type == QEvent::Show ||
                          (type == QEvent::WindowActivate && !boxesUp && QApplication::activeWindow() == widget);
      if (!box && wentTo) noteWindow(widget);
      // A window shown over the boxes, or gone from under them: they stand over the top one
      // at once, and come to the front once it has taken its place.
      if (boxesUp && (type == QEvent::Show || (type == QEvent::Hide && !box))) {
        stand();
        schedule();
      }
      // An answered box hands the keys back to the window it stood over, where the user was.
      if (box && type == QEvent::Hide) {
        QWidget* owner = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
        const QWidget* active = QApplication::activeWindow();
        if (owner && owner->isVisible() && (!active || active == widget)) owner->activateWindow();
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace plimsa::ui
