#include "ui/views/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

#include "ui/views/PlainText.h"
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

QString ElidedLabel::shownText() const { return elided(text_, fontMetrics(), mode_, width()); }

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
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace plimsa::ui
