/*
 * Paints a text in a limited number of lines and reports the height they need. linesAt does the
 * cutting for both heightForWidth and paintEvent, so the height asked for matches the lines
 * painted at that width.
 */
#include "ui/views/center/ClippedText.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "ui/views/text/PlainText.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

ClippedText::ClippedText(int lines, QWidget* parent) : QWidget(parent), lines_(std::max(lines, 1)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ClippedText::setText(const QString& text) {
  // An unchanged text skips the new layout pass, so callers may set it as often as they like.
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void ClippedText::setSecondary(bool secondary) {
  secondary_ = secondary;
  update();
}

QStringList ClippedText::linesAt(int width) const {
  if (text_.isEmpty()) return {};
  if (lines_ == 1) {
    return {elided(qtLine(text_), fontMetrics(), Qt::ElideRight, std::max(width, 1))};
  }
  // Two lines are the most any of the notes shows.
  QStringList lines = twoLines(text_, font(), std::max(width, 1), Qt::ElideRight);
  while (lines.size() > lines_) lines.removeLast();
  return lines;
}

// An empty text still counts as one line, so the row keeps its height.
int ClippedText::heightForWidth(int width) const {
  const int count = std::max<int>(1, static_cast<int>(linesAt(width).size()));
  return count * QFontMetrics(font()).lineSpacing();
}

// Asks for the text's width on one line plus 2, at most 600; a text measuring 150 asks for 152.
QSize ClippedText::sizeHint() const {
  const QFontMetrics metrics(font());
  const int width = std::min(metrics.horizontalAdvance(fitted(text_, QFontMetricsF(font()), 600, 1, Qt::ElideRight)) + 2, 600);
  return {width, heightForWidth(width)};
}

// A minimum width of 0 lets a layout squeeze the text, which then loses its end.
QSize ClippedText::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void ClippedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(secondary_ ? Palette::secondaryText(palette()) : Palette::text(palette()));
  const QFontMetrics metrics(font());
  // drawText takes the baseline, so the first line starts one ascent down.
  int y = metrics.ascent();
  for (const QString& line : linesAt(width())) {
    painter.drawText(0, y, line);
    y += metrics.lineSpacing();
  }
}

}  // namespace plimsa::ui
