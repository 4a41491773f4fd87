// Symbols: the interface's icons, one table of our own drawings keyed by the symbol names the
// views use ("magnifyingglass", "tray.full", ...). They are drawn, not taken from the
// desktop's icon theme, so every machine shows the same pictures; each is drawn at paint
// time in the text colour of the palette it is painted with, so it follows light and dark.
#pragma once

#include <QColor>
#include <QIcon>

#include <string_view>
#include <vector>

class QPainter;
class QRectF;

namespace plimsa::ui::Symbols {

// Every name the table draws, in table order.
std::vector<std::string_view> names();
bool has(std::string_view name);

// Draws the symbol into `box` (kept square, centred) in `colour`; an unknown name draws nothing.
void draw(QPainter& painter, const QRectF& box, std::string_view name, const QColor& colour);

// The symbol as an icon: drawn in the application palette's window-text colour, dimmed when
// disabled. An unknown name gives a null icon.
QIcon icon(std::string_view name);

}  // namespace plimsa::ui::Symbols
