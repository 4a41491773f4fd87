/*
 * Measures, places, hit-tests and draws push buttons that exist only as rectangles. One font
 * derived from the list's feeds the height, the widths, the reported text and the painting, so a
 * title is drawn at the size it was measured. No state is kept between calls: the rectangles the
 * layout returns are what callers hand back for hit testing and painting.
 */
#include "ui/views/downloads/RowButtons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

namespace plimsa::ui {

QFont RowButtons::font(const QFont& base) {
  QFont small = base;
  // A font sized in pixels reports a point size of -1 and is returned unchanged. Otherwise 12 pt
  // gives 11, and 7.5 pt stops at the floor of 7.
  if (base.pointSizeF() > 0) small.setPointSizeF(std::max(7.0, base.pointSizeF() - 1));
  return small;
}

int RowButtons::height(const QFont& base) { return QFontMetrics(font(base)).height() + 2 * padY + 4; }

std::vector<QRect> RowButtons::layout(const std::vector<QString>& titles, const QFont& base, int right,
                                      int centreY) {
  const QFontMetrics metrics(font(base));
  const int side = height(base);
  std::vector<QRect> rects(titles.size());
  int x = right;
  // Placed from the last title back, since only the right edge is fixed. With right 300 and widths
  // 50 and 40, the last starts at 260 and the first at 204.
  for (std::size_t i = titles.size(); i-- > 0;) {
    const int width = metrics.horizontalAdvance(titles[i]) + 2 * padX + 4;
    rects[i] = QRect(x - width, centreY - side / 2, width, side);
    x -= width + gap;
  }
  return rects;
}

PaintedTexts::Text RowButtons::text(const QRect& rect, const QString& title, const QFont& base) {
  return {title, title, rect.adjusted(padX + 2, 0, -(padX + 2), 0), font(base)};
}

std::optional<std::size_t> RowButtons::hit(const std::vector<QRect>& rects, const QPoint& point) {
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(point)) return i;
  }
  return std::nullopt;
}

void RowButtons::paint(QPainter& painter, const QRect& rect, const QString& title, const QFont& base, bool down,
                       const QWidget* widget) {
  QStyleOptionButton option;
  option.rect = rect;
  option.text = title;
  option.state = QStyle::State_Enabled | (down ? QStyle::State_Sunken : QStyle::State_Raised);
  if (widget) option.palette = widget->palette();
  option.fontMetrics = QFontMetrics(font(base));
  QStyle* style = widget ? widget->style() : QApplication::style();
  painter.save();
  painter.setFont(font(base));
  style->drawControl(QStyle::CE_PushButton, &option, &painter, widget);
  painter.restore();
}

}  // namespace plimsa::ui
