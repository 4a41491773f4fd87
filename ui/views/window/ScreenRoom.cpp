/*
 * Measures a window's frame, takes it off the screen's free area, and fits the window to what is
 * left. frameOf feeds of, and keepInside uses both: it shrinks the window first and moves it
 * afterwards, since the places allowed depend on the final size.
 */
#include "ui/views/window/ScreenRoom.h"

#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace plimsa::ui::ScreenRoom {

QSize assumedFrame(const QWidget* window) {
  if (!window || (window->windowFlags() & Qt::FramelessWindowHint)) return {0, 0};
  // The style's title bar, and never less than the 24 points window managers commonly draw.
  const int titleBar = std::max(24, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
  return {0, titleBar};
}

QSize frameOf(const QWidget* window) {
  if (!window) return {0, 0};
  const QSize frame = window->frameGeometry().size() - window->size();
  if (frame.width() > 0 || frame.height() > 0) return frame;
  return assumedFrame(window);
}

std::optional<QSize> of(const QWidget* window) {
  if (!window || window->testAttribute(Qt::WA_DontShowOnScreen)) return std::nullopt;
  const QScreen* on = window->screen();
  if (!on) return std::nullopt;
  // A free area of 1280 by 720 and an assumed title bar of 24 leave 1280 by 696. The floor of 1 by
  // 1 keeps the room from being empty or negative.
  return (on->availableGeometry().size() - frameOf(window)).expandedTo(QSize(1, 1));
}

void keepInside(QWidget* window) {
  const auto room = of(window);
  if (!room || window->isMaximized() || window->isFullScreen()) return;
  const QSize fitted = window->size().boundedTo(*room);
  if (fitted != window->size()) window->resize(fitted);
  const QRect free = window->screen()->availableGeometry();
  // The frame as it will be: a frame not known yet is taken to stand above the window.
  const QSize frame = frameOf(window);
  const QRect known = window->frameGeometry();
  const QRect outer = known.size() == window->size()
                          ? QRect(known.topLeft(), window->size() + frame)
                          : known;
  if (free.contains(outer)) return;
  // Bounding by the free size keeps each upper limit at or above its lower one, as std::clamp
  // requires. A window still too large lands at the top left.
  const QSize bounded = outer.size().boundedTo(free.size());
  const int x = std::clamp(outer.x(), free.left(), free.left() + free.width() - bounded.width());
  const int y = std::clamp(outer.y(), free.top(), free.top() + free.height() - bounded.height());
  window->move(x, y);
}

}  // namespace plimsa::ui::ScreenRoom
