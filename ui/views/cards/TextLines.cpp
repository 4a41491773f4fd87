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

// Two lines that break a word: the break moves back to the word's last dot, dash, underscore
// or plus ("holiday.vol00+01." over "par2", not "…par" over "2"), or else far enough that at
// least three of its letters go down, wherever the second line still holds what it gets.
QStringList unbroken(QStringList lines, const QFont& font, double width) {
  if (lines.size() != 2) return lines;
  const QString first = lines[0];
  const QString second = lines[1];
  if (first.isEmpty() || second.isEmpty() || first.back().isSpace() || second.front().isSpace() ||
      !first.back().isLetterOrNumber() || !second.front().isLetterOrNumber())
    return lines;
  const QFontMetricsF metrics(font);
  const auto fits = [&](const QString& down) { return metrics.horizontalAdvance(down) <= width; };
  const qsizetype wordStart = first.lastIndexOf(QLatin1Char(' ')) + 1;
  for (qsizetype at = first.size() - 1; at > wordStart; --at) {
    if (!QStringLiteral(".-_+").contains(first[at])) continue;
    const QString down = first.mid(at + 1) + second;
    if (fits(down)) return {first.left(at + 1), down};
    break;
  }
  constexpr qsizetype least = 3;
  const qsizetype word = second.indexOf(QLatin1Char(' ')) < 0 ? second.size() : second.indexOf(QLatin1Char(' '));
  if (word >= least) return lines;
  const qsizetype moved = least - word;
  if (first.size() - moved <= wordStart) return lines;
  const QString down = first.right(moved) + second;
  if (!fits(down)) return lines;
  return {first.left(first.size() - moved), down};
}

}  // namespace

QStringList twoLines(const QString& raw, const QFont& font, double width, Qt::TextElideMode elide) {
  const QFontMetricsF metrics(font);
  // Laid out, a name of thousands of characters would cost as much as a page of text: only
  // what two lines can hold is.
  const QString text = fitted(qtLine(raw), metrics, width, 2, elide);
  if (width <= 0 || text.isEmpty()) return {};
  QStringList lines = linesOf(text, font, width);
  if (lines.size() <= 2) return unbroken(lines, font, width);
  if (elide == Qt::ElideRight) {
    // The first line as it broke; the rest cut at the end of the second.
    const QString first = lines.front();
    const QString rest = text.mid(text.indexOf(first) + first.size()).trimmed();
    return {first, elided(rest, metrics, Qt::ElideRight, width)};
  }
  // Loses the middle: the budget shrinks until the cut text fits two lines.
  for (double budget = 2 * width; budget > 0; budget -= std::max(1.0, metrics.averageCharWidth())) {
    lines = linesOf(elided(text, metrics, Qt::ElideMiddle, budget), font, width);
    if (lines.size() <= 2) return unbroken(lines, font, width);
  }
  return {elided(text, metrics, Qt::ElideMiddle, width)};
}

}  // namespace plimsa::ui
