/*
 * Provides the inks, capsule buttons and small badges that are drawn over pictures, with
 * CapsuleLabel doing the measuring and painting. A button builds its label from its look, text and
 * font, and uses it both for its size hint and for painting.
 */
#include "ui/views/cards/PictureStyles.h"

#include <QPainter>

#include <cmath>

#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

QColor pictureInk() { return Palette::onPicture(); }
QColor pictureInkSoft() { return Palette::onPictureSoft(); }

PictureButton::PictureButton(const QString& text, Look look, QWidget* parent) : QAbstractButton(parent), look_(look) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
}

double PictureButton::fillAlpha(Look look, bool pressed) {
  // The main button grows more transparent when pressed, the secondary one less.
  if (look == Look::primary) return pressed ? 0.80 : 0.96;
  return pressed ? 0.34 : 0.20;
}

QColor PictureButton::textColour(Look look) {
  return look == Look::primary ? QColor::fromRgbF(0, 0, 0, 0.88f) : pictureInk();
}

// No value makes CapsuleLabel::paint leave the outline out.
std::optional<QColor> PictureButton::rimColour(Look look) {
  if (look == Look::primary) return std::nullopt;
  return pictureInkSoft();
}

// Built afresh at each call, so a changed text or font reaches the size hint and the painting
// alike. The gap stays 0, since there is no symbol.
CapsuleLabel PictureButton::label() const {
  CapsuleLabel label;
  label.text = text();
  if (look_ == Look::primary) {
    label.font = textFont(TextStyle::title3, font(), QFont::DemiBold);
    label.padX = 20;
    label.padY = 11;
  } else {
    label.font = textFont(TextStyle::body, font(), QFont::Medium);
    label.padX = 14;
    label.padY = 7;
  }
  return label;
}

// Rounded up, since a widget has whole sizes: a label 83.2 wide asks for 84 and is not cut.
QSize PictureButton::sizeHint() const {
  const QSizeF size = label().size();
  return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void PictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const CapsuleLabel shown = label();
  QColor fill(255, 255, 255);
  // The pressed state is read while painting, so the button keeps no copy of it.
  fill.setAlphaF(static_cast<float>(fillAlpha(look_, isDown())));
  // Centred in the widget, which may be larger than the label needs.
  const QSizeF size = shown.size();
  // A label 100 wide in a widget of 120 starts at 10; in a widget of 90 it starts at -5 and loses
  // the same at both sides.
  const QPointF at((width() - size.width()) / 2, (height() - size.height()) / 2);
  shown.paint(painter, at, textColour(look_), fill, rimColour(look_));
}

namespace PictureBadge {

CapsuleLabel of(const QString& text, std::optional<std::string> symbol, const QFont& base) {
  return {text, std::move(symbol), textFont(TextStyle::caption2, base, QFont::DemiBold), 6, 2, 3};
}

QColor fill() { return QColor::fromRgbF(0, 0, 0, 0.66f); }

void paint(QPainter& painter, const CapsuleLabel& label, QPointF at) {
  label.paint(painter, at, pictureInk(), fill(), std::nullopt);
}

}  // namespace PictureBadge

}  // namespace plimsa::ui
