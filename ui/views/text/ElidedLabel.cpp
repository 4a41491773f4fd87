#include "ui/views/text/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QWidget(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  // The label shows texts from servers and NZB files: whatever it is given is shown as one
  // safe line, and its tool tip as written.
  QString shownLine = qtLine(text);
  if (shownLine == text_) return;
  text_ = std::move(shownLine);
  wholeWidth_.reset();
  setToolTip(plainToolTip(text_));
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void ElidedLabel::setTone(Tone tone) {
  tone_ = tone;
  colour_ = nullptr;
  update();
}

void ElidedLabel::setMode(Qt::TextElideMode mode) {
  mode_ = mode;
  update();
}

void ElidedLabel::setColour(std::function<QColor(const QPalette&)> colour) {
  colour_ = std::move(colour);
  update();
}

void ElidedLabel::setMostLines(int lines) {
  mostLines_ = std::max(1, lines);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(mostLines_ > 1);
  // Over several lines its height is the one its width gives, which a fixed policy would
  // hold to the height of one.
  policy.setVerticalPolicy(mostLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

namespace {

// `text` broken anywhere into lines no wider than `width`, each as long as fits. A line's
// end is found from the characters' advances and then measured whole, so a long path costs
// a pass over its characters, not a measure of every prefix.
QStringList brokenAnywhere(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = start;
    int sum = 0;
    while (end < text.size()) {
      const int advance = metrics.horizontalAdvance(text.at(end));
      if (end > start && sum + advance > width) break;
      sum += advance;
      ++end;
    }
    // The whole line measured: kerning may make it wider or narrower than its sum.
    while (end > start + 1 && metrics.horizontalAdvance(text.mid(start, end - start)) > width) --end;
    while (end < text.size() && metrics.horizontalAdvance(text.mid(start, end + 1 - start)) <= width) ++end;
    lines << text.mid(start, end - start);
    start = end;
  }
  if (lines.isEmpty()) lines << QString();
  return lines;
}

}  // namespace

QStringList ElidedLabel::fitted(const QString& text, const QFontMetrics& metrics, Qt::TextElideMode mode, int width,
                                int most) {
  if (most <= 1) return {elided(text, metrics, mode, width)};
  QStringList whole = brokenAnywhere(text, metrics, width);
  if (whole.size() <= most) return whole;
  // The widest shortening that still breaks into `most` lines.
  int low = 0;
  int high = most * width;
  QStringList best = {elided(text, metrics, mode, width)};
  while (low <= high) {
    const int middle = (low + high) / 2;
    const QStringList lines = brokenAnywhere(elided(text, metrics, mode, middle), metrics, width);
    if (lines.size() <= most) {
      best = lines;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return best;
}

const QStringList& ElidedLabel::fittedAt(int width) const {
  // Layouts ask for the same width again and again: the last answer is kept.
  if (!fit_ || fit_->width != width || fit_->font != font() || fit_->mode != mode_ || fit_->most != mostLines_ ||
      fit_->text != text_)
    fit_ = Fit{width, font(), mode_, mostLines_, text_, fitted(text_, fontMetrics(), mode_, width, mostLines_)};
  return fit_->lines;
}

QString ElidedLabel::shownText() const { return fittedAt(width()).join(QLatin1Char('\n')); }

int ElidedLabel::heightForWidth(int width) const {
  const int lines = static_cast<int>(fittedAt(width).size());
  return lines * fontMetrics().lineSpacing();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Layouts ask often; a long text is measured once for each font it is shown in.
  if (!wholeWidth_ || measuredIn_ != font()) {
    wholeWidth_ = static_cast<int>(std::ceil(metrics.horizontalAdvance(text_)));
    measuredIn_ = font();
  }
  return {*wholeWidth_, static_cast<int>(std::ceil(metrics.height()))};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

QColor ElidedLabel::paintedColour() const {
  return colour_                   ? colour_(palette())
         : tone_ == Tone::secondary ? Palette::secondaryText(palette())
                                    : Palette::text(palette());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(paintedColour());
  if (mostLines_ > 1) {
    painter.drawText(rect(), Qt::AlignTop | Qt::AlignLeft, shownText());
    return;
  }
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace plimsa::ui
