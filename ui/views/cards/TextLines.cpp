#include "ui/views/cards/TextLines.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

#include "ui/views/text/PlainText.h"

namespace plimsa::ui {
namespace {

// The text broken into lines of `width`, at word boundaries where it can.
QStringList linesOf(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

}  // namespace

QStringList twoLines(const QString& raw, const QFont& font, double width, Qt::TextElideMode elide) {
  const QFontMetricsF metrics(font);
  // Laid out, a name of thousands of characters would cost as much as a page of text: only
  // what two lines can hold is.
  const QString text = fitted(qtLine(raw), metrics, width, 2, elide);
  if (width <= 0 || text.isEmpty()) return {};
  QStringList lines = linesOf(text, font, width);
  if (lines.size() <= 2) return lines;
  if (elide == Qt::ElideRight) {
    // The first line as it broke; the rest cut at the end of the second.
    const QString first = lines.front();
    const QString rest = text.mid(text.indexOf(first) + first.size()).trimmed();
    return {first, elided(rest, metrics, Qt::ElideRight, width)};
  }
  // Loses the middle: the budget shrinks until the cut text fits two lines.
  for (double budget = 2 * width; budget > 0; budget -= std::max(1.0, metrics.averageCharWidth())) {
    lines = linesOf(elided(text, metrics, Qt::ElideMiddle, budget), font, width);
    if (lines.size() <= 2) return lines;
  }
  return {elided(text, metrics, Qt::ElideMiddle, width)};
}

}  // namespace plimsa::ui
