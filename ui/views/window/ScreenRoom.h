// ScreenRoom: the room a top-level window has on the screen it is on: the screen's free room
// (without panels and docks) less the frame the window manager adds, in points, so a larger
// scale factor gives less. A window keeps to it: no larger, and placed wholly inside it.
// A window drawn only as a picture is on no screen and has no room.
#pragma once

#include <QSize>

#include <optional>

class QWidget;

namespace plimsa::ui::ScreenRoom {

// The room for `window`'s own content (its frame taken off); none off screen.
std::optional<QSize> of(const QWidget* window);
// Makes `window` no larger than its room and moves it wholly inside the screen's free room.
void keepInside(QWidget* window);

}  // namespace plimsa::ui::ScreenRoom
