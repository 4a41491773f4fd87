/*
 * Computes colours on request from the palette passed in and keeps no state between calls. The
 * label colour is the root of most of them: text shades, line and fills scale its alpha, while a
 * status colour first picks its hue through isDark and is then mixed toward the label. The picture
 * palettes are built separately from fixed colours, and work with the same functions.
 */
#include "ui/views/look/Palette.h"

#include <QGuiApplication>

#include <cmath>

namespace plimsa::ui {
namespace {

// Scales the alpha the colour already has instead of replacing it: a label at 216 of 255 gives a
// line (0.16) at about 35.
QColor withAlphaTimes(QColor colour, double factor) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * factor));
  return colour;
}

// The status hues of the two looks.
struct Hues {
  QColor green, orange, red;
};
const Hues lightHues{QColor(52, 199, 89), QColor(255, 149, 0), QColor(255, 59, 48)};
const Hues darkHues{QColor(48, 209, 88), QColor(255, 159, 10), QColor(255, 69, 58)};

const Hues& huesOf(const QPalette& palette) { return Palette::isDark(palette) ? darkHues : lightHues; }

// Undoes the sRGB curve, since the luminance weights apply to linear light: 0.5 becomes about
// 0.214.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

double relativeLuminance(double red, double green, double blue, double) {
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

// As a default argument this runs again at each call, so it follows the application's palette but
// not one set on a single widget.
QPalette Palette::current() { return QGuiApplication::palette(); }

bool Palette::isDark(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window).toRgb();
  // The limit is in linear luminance: grey 123 (about 0.198) counts as dark, grey 124 (about
  // 0.202) as light.
  return relativeLuminance(window.redF(), window.greenF(), window.blueF()) < 0.2;
}

QColor Palette::text(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor Palette::secondaryText(const QPalette& palette) { return withAlphaTimes(text(palette), secondaryAlpha); }
QColor Palette::tertiaryText(const QPalette& palette) { return withAlphaTimes(text(palette), tertiaryAlpha); }
QColor Palette::line(const QPalette& palette) { return withAlphaTimes(text(palette), lineAlpha); }
QColor Palette::surface(const QPalette& palette) { return palette.color(QPalette::Base); }
QColor Palette::fill(const QPalette& palette) { return withAlphaTimes(text(palette), fillAlpha); }
QColor Palette::placeholderTop(const QPalette& palette) { return withAlphaTimes(text(palette), placeholderTopAlpha); }
// Shares fillAlpha, so a change to the fill's strength changes this colour too.
QColor Palette::placeholderBottom(const QPalette& palette) { return withAlphaTimes(text(palette), fillAlpha); }
QColor Palette::green(const QPalette& palette) { return blendedTowardLabel(huesOf(palette).green, palette); }
QColor Palette::orange(const QPalette& palette) { return blendedTowardLabel(huesOf(palette).orange, palette); }
QColor Palette::red(const QPalette& palette) { return blendedTowardLabel(huesOf(palette).red, palette); }
// Neither of these two takes a palette: they stay white in both looks.
QColor Palette::onPicture() { return QColor(255, 255, 255); }
QColor Palette::onPictureSoft() { return QColor::fromRgbF(1, 1, 1, 0.86f); }

QColor Palette::blendedTowardLabel(const QColor& base, const QPalette& palette) {
  const QColor from = base.toRgb();
  const QColor to = text(palette).toRgb();
  // Only the label's red, green and blue enter the mix; its alpha is ignored and the base's is
  // kept. The light look's red (255, 59, 48) toward a black label comes out near (140, 32, 26).
  const auto mix = [](float a, float b) { return static_cast<float>(a + (b - a) * statusBlend); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                          from.alphaF());
}

namespace {

// Text of disabled controls at a quarter of the label's strength.
void dimDisabled(QPalette& palette, const QColor& label) {
  QColor dim = label;
  dim.setAlphaF(0.25f);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, dim);
  }
}

}  // namespace

namespace {

// A fixed palette for pictures: `ink` is the text's colour, drawn at 216 of 255; `link` reads
// at 4.5:1 or better on the window and on the base colour (Qt's own pure blue does not on dark).
QPalette snapshotPalette(QColor window, QColor button, QColor base, QColor highlight, QColor ink, QColor link) {
  QPalette palette(window, button);
  QColor text = ink;
  text.setAlpha(216);
  // Set without a colour group, so active and inactive widgets get the same text and a picture
  // does not change with window focus.
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  palette.setColor(QPalette::Link, link);
  palette.setColor(QPalette::LinkVisited, link);
  QColor placeholder = ink;
  placeholder.setAlpha(64);
  palette.setColor(QPalette::PlaceholderText, placeholder);
  // Must follow the colours above: setting a role without a group also writes the disabled one,
  // and would undo the dimming.
  dimDisabled(palette, ink);
  return palette;
}

}  // namespace

QPalette Palette::snapshotLight() {
  return snapshotPalette(QColor(236, 236, 236), QColor(246, 246, 246), QColor(255, 255, 255), QColor(0, 100, 225),
                         QColor(0, 0, 0), QColor(0, 84, 196));
}

QPalette Palette::snapshotDark() {
  return snapshotPalette(QColor(60, 60, 60), QColor(40, 40, 40), QColor(30, 30, 30), QColor(10, 95, 200),
                         QColor(255, 255, 255), QColor(120, 180, 255));
}

}  // namespace plimsa::ui
