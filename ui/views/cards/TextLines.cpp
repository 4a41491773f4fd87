#include "ui/views/cards/TextLines.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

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

// The text as one line, with no breaks a server may have put in.
QString flattened(QString text) {
  for (QChar& c : text) {
    if (c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph || c == u'\n' ||
        c == u'\r' || c == u'\t') {
      c = u' ';
    }
  }
  return text;
}

}  // namespace

QStringList twoLines(const QString& raw, const QFont& font, double width, Qt::TextElideMode elide) {
  const QString text = flattened(raw);
  if (width <= 0 || text.isEmpty()) return {};
  QStringList lines = linesOf(text, font, width);
  if (lines.size() <= 2) return lines;
  const QFontMetricsF metrics(font);
  if (elide == Qt::ElideRight) {
    // The first line as it broke; the rest cut at the end of the second.
    const QString first = lines.front();
    const QString rest = text.mid(text.indexOf(first) + first.size()).trimmed();
    return {first, metrics.elidedText(rest, Qt::ElideRight, width)};
  }
  // Loses the middle: the budget shrinks until the cut text fits two lines.
  for (double budget = 2 * width; budget > 0; budget -= std::max(1.0, metrics.averageCharWidth())) {
    lines = linesOf(metrics.elidedText(text, Qt::ElideMiddle, budget), font, width);
    if (lines.size() <= 2) return lines;
  }
  return {metrics.elidedText(text, Qt::ElideMiddle, width)};
}

}  // namespace plimsa::ui
