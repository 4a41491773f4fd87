/*
 * Measures and paints a padded capsule holding one line of text with an optional symbol before it.
 * The size, the text's start and the painting derive from the same font metrics and paddings, so a
 * caller can place the label by its size and the painted box fits it.
 */
#include "ui/views/cards/CapsuleLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/platform/Symbols.h"

namespace plimsa::ui {

double CapsuleLabel::symbolSide() const { return QFontMetricsF(font).height(); }

QSizeF CapsuleLabel::size() const {
  const QFontMetricsF metrics(font);
  return {textX() + metrics.horizontalAdvance(text) + padX, metrics.height() + 2 * padY};
}

// Without a symbol the gap goes too: with padX 6, gap 3 and a line height of 14 the text starts at
// 6 + 14 + 3 = 23, or at 6 alone.
double CapsuleLabel::textX() const { return padX + (symbol ? symbolSide() + gap : 0); }

void CapsuleLabel::paint(QPainter& painter, QPointF at, const QColor& ink, std::optional<QColor> fill,
                         std::optional<QColor> rim) const {
  const QRectF box(at, size());
  const double radius = box.height() / 2;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (fill) {
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, *fill);
  }
  if (rim) {
    // Half a point in, so the whole line lies inside the capsule.
    const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(*rim, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, radius - 0.5, radius - 0.5);
  }
  const QFontMetricsF metrics(font);
  if (symbol) {
    const double side = symbolSide();
    Symbols::draw(painter, QRectF(box.left() + padX, box.top() + padY, side, side), *symbol, ink);
  }
  painter.setFont(font);
  painter.setPen(ink);
  // drawText takes the baseline at this point, not the top, so the ascent is added.
  painter.drawText(QPointF(box.left() + textX(), box.top() + padY + metrics.ascent()), text);
  painter.restore();
}

}  // namespace plimsa::ui
