// RowButtons: the small push buttons the painted rows of the Downloads and Saved lists draw
// on their top line. A row has no widgets: the delegate lays its buttons out from the right
// edge, paints them with the style and finds the one under the pointer by the same layout.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

#include "ui/views/drawing/LayoutCheck.h"

class QPainter;
class QStyle;
class QStyleOptionViewItem;
class QWidget;

namespace plimsa::ui {

class RowButtons {
 public:
  static constexpr int gap = 6;
  static constexpr int padX = 8;
  static constexpr int padY = 2;

  // The buttons' font: the small control size, a point below the list's.
  static QFont font(const QFont& base);
  static int height(const QFont& base);
  // The buttons' rectangles, left to right, ending at `right`, centred on `centreY`.
  static std::vector<QRect> layout(const std::vector<QString>& titles, const QFont& base, int right, int centreY);
  // The title of a button at `rect` as the layout check weighs it: the room inside its margins.
  static PaintedTexts::Text text(const QRect& rect, const QString& title, const QFont& base);
  // The index of the title whose rectangle holds `point`.
  static std::optional<std::size_t> hit(const std::vector<QRect>& rects, const QPoint& point);
  // Draws one button; `down` while the pointer presses it.
  static void paint(QPainter& painter, const QRect& rect, const QString& title, const QFont& base, bool down,
                    const QWidget* widget);
};

}  // namespace plimsa::ui
