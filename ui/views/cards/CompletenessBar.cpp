/*
 * Paints a completeness row, a track with its fill on the left and the percentage at the right
 * edge, and builds and paints outlined badges. The bar takes what the percentage's measured width
 * leaves over, so measuring and painting go through the same font and text. Colours depend first
 * on whether the row lies on a picture.
 */
#include "ui/views/cards/CompletenessBar.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/model/base/Formatting.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/PictureStyles.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

double CompletenessBar::filled() const {
  // Written as a negation so that NaN is caught too: comparing NaN gives false, and std::min would
  // pass it on as the fill's share.
  if (!(fraction > 0)) return 0;
  return std::min(fraction, 1.0);
}

// The order of the tests matters: on a picture the state has no colour of its own, and green needs
// the flag, not a full fraction. So a fraction of 1.0 with complete false is orange.
QColor CompletenessBar::fillColour(const QPalette& palette) const {
  if (onPicture) return pictureInk();
  if (complete) return Palette::green(palette);
  if (fraction < 0.5) return Palette::red(palette);
  return Palette::orange(palette);
}

QColor CompletenessBar::trackColour(const QPalette& palette) const {
  if (onPicture) return QColor::fromRgbF(1, 1, 1, 0.28f);
  return Palette::fill(palette);
}

QColor CompletenessBar::percentColour(const QPalette& palette) const {
  return onPicture ? pictureInk() : Palette::secondaryText(palette);
}

std::string CompletenessBar::percent() const { return percentText(fraction); }

std::string CompletenessBar::accessibleValue() const {
  return complete ? std::string("complete") : percent() + ", not complete";
}

QFont CompletenessBar::font(const QFont& base) { return textFont(TextStyle::caption, base); }

double CompletenessBar::percentWidth(const QFont& base) const {
  return std::ceil(QFontMetricsF(font(base)).horizontalAdvance(qt(percent())));
}

// With a row of 200 and a percentage 31 wide the bar gets 200 - 6 - 31 = 163; a row of 30 would
// give -7 and so gets 0, and paint then draws the percentage alone.
double CompletenessBar::barWidth(double rowWidth, const QFont& base) const {
  return std::max(0.0, rowWidth - gap - percentWidth(base));
}

double CompletenessBar::height(const QFont& base) { return std::ceil(QFontMetricsF(font(base)).height()); }

void CompletenessBar::paint(QPainter& painter, const QRectF& row, const QPalette& palette, const QFont& base) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double width = barWidth(row.width(), base);
  const QRectF track(row.left(), row.center().y() - barHeight / 2, width, barHeight);
  const double radius = barHeight / 2;
  if (width > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour(palette));
    painter.drawRoundedRect(track, radius, radius);
    const double fillWidth = width * filled();
    if (fillWidth > 0) {
      painter.setBrush(fillColour(palette));
      // A fill narrower than the bar's height cannot hold the full radius across: at 2 wide it
      // takes 1 across and 2.5 down.
      painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(fillWidth, barHeight)), std::min(radius, fillWidth / 2),
                              radius);
    }
  }
  const QFont shown = font(base);
  const QFontMetricsF metrics(shown);
  painter.setFont(shown);
  painter.setPen(percentColour(palette));
  const double x = row.right() - percentWidth(base);
  painter.drawText(QPointF(x, row.center().y() - metrics.height() / 2 + metrics.ascent()),
                   qt(percent()));
  painter.restore();
}

namespace Badge {

CapsuleLabel of(const QString& text, std::optional<std::string> symbol, const QFont& base) {
  // The values follow the order of CapsuleLabel's members, ending in padX, padY and gap;
  // reordering those doubles there would swap the distances here without an error.
  return {text, std::move(symbol), textFont(TextStyle::callout, base, QFont::Medium), 9, 3, 4};
}

QColor ink(bool onPicture, const QPalette& palette) { return onPicture ? pictureInk() : Palette::text(palette); }
QColor rim(bool onPicture, const QPalette& palette) {
  return onPicture ? pictureInkSoft() : Palette::tertiaryText(palette);
}

void paint(QPainter& painter, const CapsuleLabel& label, QPointF at, bool onPicture, const QPalette& palette) {
  label.paint(painter, at, ink(onPicture, palette), std::nullopt, rim(onPicture, palette));
}

}  // namespace Badge

}  // namespace plimsa::ui
