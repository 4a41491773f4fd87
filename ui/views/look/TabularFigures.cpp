/*
 * Measures the digits '1' to '9' against '0' in the given font: if all widths match exactly, the
 * font comes back unchanged, otherwise a copy with only its family and style hint replaced.
 */
#include "ui/views/look/TabularFigures.h"

#include <QFontMetricsF>

namespace plimsa::ui::TabularFigures {

bool equalDigits(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
  for (char digit = '1'; digit <= '9'; ++digit)
    if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
  return true;
}

QFont of(const QFont& base) {
  if (equalDigits(base)) return base;
  QFont font = base;
  font.setFamilies({QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace plimsa::ui::TabularFigures
