// ScreenRoom: the room a top-level window has on the screen it is on: the screen's free room
// (without panels and docks) less the frame the window manager adds, in points, so a larger
// scale factor gives less. A window keeps to it: no larger, and placed wholly inside it.
// Until the window manager has framed a decorated window (on X11 it says so only after the
// window is first shown), a title bar is assumed, so that a window made to fit at its first
// showing does not end below the screen once its title bar comes; a window then fits again
// when its frame changes. A window drawn only as a picture is on no screen and has no room.
#pragma once

#include <QSize>

#include <optional>

class QWidget;

namespace plimsa::ui::ScreenRoom {

// The frame around `window`: the window manager's, or the assumed title bar before it is known.
QSize frameOf(const QWidget* window);
// The title bar assumed around a decorated window whose frame is not known yet.
QSize assumedFrame(const QWidget* window);
// The room for `window`'s own content (its frame taken off); none off screen.
std::optional<QSize> of(const QWidget* window);
// Makes `window` no larger than its room and moves it wholly inside the screen's free room.
void keepInside(QWidget* window);

}  // namespace plimsa::ui::ScreenRoom
