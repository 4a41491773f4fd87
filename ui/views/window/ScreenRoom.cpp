#include "ui/views/window/ScreenRoom.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace plimsa::ui::ScreenRoom {

std::optional<QSize> of(const QWidget* window) {
  if (!window || window->testAttribute(Qt::WA_DontShowOnScreen)) return std::nullopt;
  const QScreen* on = window->screen();
  if (!on) return std::nullopt;
  // The frame the window manager adds, once it is known.
  const QSize frame = window->frameGeometry().size() - window->size();
  return (on->availableGeometry().size() - frame).expandedTo(QSize(1, 1));
}

void keepInside(QWidget* window) {
  const auto room = of(window);
  if (!room || window->isMaximized() || window->isFullScreen()) return;
  const QSize fitted = window->size().boundedTo(*room);
  if (fitted != window->size()) window->resize(fitted);
  const QRect free = window->screen()->availableGeometry();
  const QRect frame = window->frameGeometry();
  if (free.contains(frame)) return;
  const QSize outer = frame.size().boundedTo(free.size());
  const int x = std::clamp(frame.x(), free.left(), free.left() + free.width() - outer.width());
  const int y = std::clamp(frame.y(), free.top(), free.top() + free.height() - outer.height());
  window->move(x, y);
}

}  // namespace plimsa::ui::ScreenRoom
