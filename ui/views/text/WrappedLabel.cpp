/*
 * Derives a wrapped label's width from its longest unwrapped line; the minimum width and the
 * height are both capped by that same hint, so the three answers agree.
 */
#include "ui/views/text/WrappedLabel.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

#include "ui/views/text/PlainText.h"

namespace plimsa::ui {

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  keepPlain(this);
  setWordWrap(true);
  setText(text);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize WrappedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int extra = margins.left() + margins.right() + 2 * margin();
  // Each line of the text on one line of its own, then no wider than the maximum.
  int widest = 0;
  for (const QString& line : text().split(QLatin1Char('\n')))
    widest = std::max(widest, fontMetrics().horizontalAdvance(line));
  // With no margins and a maximum of 300, a 120 line gives 121, a 500 line gives 300 and wraps,
  // and empty text gives 1.
  const int width = std::min(maximumWidth(), widest + extra + 1);
  return {width, QLabel::heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const {
  const QSize least = QLabel::minimumSizeHint();
  return {std::min(least.width(), sizeHint().width()), least.height()};
}

int WrappedLabel::heightForWidth(int width) const {
  return QLabel::heightForWidth(std::min(width, sizeHint().width()));
}

}  // namespace plimsa::ui
