/*
 * Paints one named symbol in a fixed square, looking up the colour at each paint so that palette
 * and enabled changes need no stored state.
 */
#include "ui/views/text/SymbolLabel.h"

#include <QPainter>

#include "ui/platform/Symbols.h"

namespace plimsa::ui {

SymbolLabel::SymbolLabel(std::string name, int side, QWidget* parent, double alpha)
    : QWidget(parent), name_(std::move(name)), side_(side), alpha_(alpha) {
  setFixedSize(side, side);
}

void SymbolLabel::setSymbol(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor colour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  // Scales the palette's own alpha: 0.5 on a half-transparent colour gives about 0.25.
  colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha_));
  Symbols::draw(painter, QRectF(rect()), name_, colour);
}

}  // namespace plimsa::ui
