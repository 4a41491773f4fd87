// Palette: the interface's colours by name, resolved from the Qt palette a widget paints with,
// so each follows the light or dark look at paint time without being told of a change. The
// label is the window text, the surface the base colour, the line and the fills the window
// text at fixed alphas; the status colours have one hue per look, blended 45 % toward the
// opaque label colour so that they read on either background. Whether a palette is dark is
// judged from its window colour.
#pragma once

#include <QColor>
#include <QPalette>

namespace plimsa::ui {

class Palette {
 public:
  static constexpr double secondaryAlpha = 0.74;
  static constexpr double tertiaryAlpha = 0.62;
  static constexpr double lineAlpha = 0.16;
  static constexpr double fillAlpha = 0.07;
  static constexpr double placeholderTopAlpha = 0.11;
  static constexpr double statusBlend = 0.45;

  // Each takes the palette it is drawn with; the application's when none is given.
  static QColor text(const QPalette& palette = current());
  static QColor secondaryText(const QPalette& palette = current());
  static QColor tertiaryText(const QPalette& palette = current());
  static QColor line(const QPalette& palette = current());
  static QColor surface(const QPalette& palette = current());
  static QColor fill(const QPalette& palette = current());
  static QColor placeholderTop(const QPalette& palette = current());
  static QColor placeholderBottom(const QPalette& palette = current());
  static QColor green(const QPalette& palette = current());
  static QColor orange(const QPalette& palette = current());
  static QColor red(const QPalette& palette = current());
  static QColor onPicture();
  static QColor onPictureSoft();

  // A palette is dark when its window colour is darker than mid-grey.
  static bool isDark(const QPalette& palette);
  // `base` 45 % of the way toward the palette's label colour made opaque.
  static QColor blendedTowardLabel(const QColor& base, const QPalette& palette);
  // The application's palette now.
  static QPalette current();

  // The fixed light and dark palettes of the pictures the tests and the self-check take, so
  // that a picture does not depend on the desktop it was taken on.
  static QPalette snapshotLight();
  static QPalette snapshotDark();
};

// The relative luminance of an sRGB colour (components 0 to 1); the alpha is not used.
double relativeLuminance(double red, double green, double blue, double alpha = 1.0);

}  // namespace plimsa::ui
