#include "ui/views/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

#include "ui/views/look/Palette.h"

namespace plimsa::ui {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QWidget(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(text);
  setAccessibleName(text);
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

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, mode_, width()); }

QSize ElidedLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height()))};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor colour = colour_                   ? colour_(palette())
                  : tone_ == Tone::secondary ? Palette::secondaryText(palette())
                                             : Palette::text(palette());
  painter.setPen(colour);
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace plimsa::ui
