// The palette and the glass look: relative luminance, the text tones' alphas and the status
// colours' blend in the light and dark palettes, and the glass's fill and outline on screen
// and in pictures.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/views/WidgetApp.h"
#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::test {
namespace {

TEST(PaletteTest, RelativeLuminance) {
  struct Case {
    double r, g, b, expected;
  };
  const Case cases[] = {
      {1, 1, 1, 1.0},           {0, 0, 0, 0.0},          {1, 0, 0, 0.2126},
      {0, 1, 0, 0.7152},        {0, 0, 1, 0.0722},       {0.38, 0.38, 0.38, 0.11928},
      {0.34, 0.34, 0.34, 0.09463}, {0.04045, 0.04045, 0.04045, 0.04045 / 12.92},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(relativeLuminance(c.r, c.g, c.b), c.expected, 5e-6) << c.r << " " << c.g << " " << c.b;
  }
  EXPECT_EQ(relativeLuminance(0.5, 0.2, 0.7, 0.0), relativeLuminance(0.5, 0.2, 0.7, 1.0)) << "alpha is not used";
}

TEST(PaletteTest, TextTonesAndStatusColoursInBothLooks) {
  widgetApplication();
  for (const bool dark : {false, true}) {
    const QPalette palette = dark ? Palette::snapshotDark() : Palette::snapshotLight();
    const char* look = dark ? "dark" : "light";
    EXPECT_EQ(Palette::isDark(palette), dark) << look;
    const QColor label = Palette::text(palette);
    for (const auto& [tone, factor] : {std::pair{Palette::secondaryText(palette), 0.74},
                                       std::pair{Palette::tertiaryText(palette), 0.62}}) {
      EXPECT_NEAR(tone.alphaF(), label.alphaF() * factor, 1.0 / 255) << look << " " << factor;
      EXPECT_EQ(tone.rgb(), label.rgb()) << look << ": the label's own colour";
    }
    EXPECT_EQ(Palette::fill(palette), Palette::placeholderBottom(palette)) << look;
    EXPECT_EQ(Palette::surface(palette), palette.color(QPalette::Base)) << look;

    // Each status colour lies 45 % of the way from its hue to the opaque label colour:
    // darker in the light look, lighter in the dark one.
    const QColor opaqueLabel = QColor(label.red(), label.green(), label.blue());
    const QColor hue = dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
    const QColor green = Palette::green(palette);
    EXPECT_NEAR(green.redF(), hue.redF() + (opaqueLabel.redF() - hue.redF()) * 0.45, 1.0 / 255) << look;
    EXPECT_NEAR(green.greenF(), hue.greenF() + (opaqueLabel.greenF() - hue.greenF()) * 0.45, 1.0 / 255) << look;
    for (const QColor& status : {Palette::green(palette), Palette::orange(palette), Palette::red(palette)}) {
      const double luminance = relativeLuminance(status.redF(), status.greenF(), status.blueF());
      if (dark) {
        EXPECT_GT(luminance, 0.3) << look << " " << status.name().toStdString();
      } else {
        EXPECT_LT(luminance, 0.2) << look << " " << status.name().toStdString();
      }
    }
  }
}

// The glass drawn over a red ground, inside a 40 by 40 square's middle and at its edge.
QImage glassOverRed(const QPalette& palette, bool snapshot) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::red);
  QPainter painter(&image);
  QPainterPath shape;
  shape.addRect(QRectF(4.5, 4.5, 31, 31));
  Glass::paint(painter, shape, palette, snapshot);
  return image;
}

TEST(GlassTest, OpaqueInPicturesTranslucentOnScreenOutlinedInBoth) {
  widgetApplication();
  for (const bool dark : {false, true}) {
    const QPalette palette = dark ? Palette::snapshotDark() : Palette::snapshotLight();
    const QImage picture = glassOverRed(palette, true);
    EXPECT_EQ(picture.pixelColor(20, 20), Palette::surface(palette)) << "an opaque fill of the surface colour";
    EXPECT_NE(picture.pixelColor(4, 20), Palette::surface(palette)) << "the outline is drawn along the edge";
    const QImage screen = glassOverRed(palette, false);
    EXPECT_NE(screen.pixelColor(20, 20), Palette::surface(palette)) << "on screen the ground shows through";
    EXPECT_GT(screen.pixelColor(20, 20).red(), picture.pixelColor(20, 20).red() - 1);
  }
  QWidget outer;
  auto* inner = new QWidget(&outer);
  EXPECT_FALSE(Glass::isSnapshot(inner));
  Glass::setSnapshot(&outer, true);
  EXPECT_TRUE(Glass::isSnapshot(inner)) << "a picture's mark holds for everything inside it";
}

}  // namespace
}  // namespace plimsa::ui::test
