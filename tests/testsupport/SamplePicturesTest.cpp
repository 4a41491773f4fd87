/*
 * Draws the sample pictures, decodes the PNG bytes with Qt and compares pixels with colours worked
 * out apart from the drawing code. A table of chosen pixels covers several scenes, and the night
 * sky is checked pixel by pixel against its formula. The remaining tests compare encoded bytes
 * without decoding: equal arguments must give equal files, and a side of zero must still give a
 * PNG.
 */
#include "testsupport/SampleContent.h"
#include "testsupport/Synthetic.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>

namespace plimsa::testsupport::test {
namespace {

namespace SC = SampleContent;

// A failed load is recorded but does not stop the test: the caller then gets a null image, whose
// width and height are 0.
QImage decoded(const Bytes& png) {
  QImage image;
  EXPECT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
  return image;
}

struct PixelCase {
  const char* scene;
  int x;
  int y;
  std::array<int, 3> rgb;
};

// 180 x 120 pictures, worked out by hand from the scenes' rules.
const PixelCase kPixels[] = {
    {"tiles", 0, 0, {245, 245, 240}},     // joints at every multiple of 30, top row and left column included
    {"tiles", 1, 50, {245, 245, 240}},
    {"tiles", 50, 31, {245, 245, 240}},
    {"tiles", 2, 2, {230, 90, 80}},       // colour 0
    {"tiles", 32, 2, {250, 200, 70}},     // colour 1
    {"tiles", 2, 32, {80, 170, 120}},     // colour 2
    {"tiles", 62, 62, {250, 200, 70}},    // (2 * 2 + 2) mod 5 = 1
    {"night", 0, 0, {255, 255, 230}},     // a star where 104729 y + 7919 x is a multiple of 211
    {"night", 1, 0, {10, 20, 60}},
    {"dawn", 5, 0, {120, 140, 220}},
    {"dawn", 5, 60, {180, 175, 200}},
    {"meadow", 7, 0, {150, 200, 245}},    // sky
    {"meadow", 90, 119, {90, 177, 60}},   // grass: 70 + 40 * 0.5, 150 + 50 * (119/120 - 0.45)
    {"rings", 90, 60, {240, 120, 60}},    // the centre
    {"rings", 99, 60, {60, 150, 200}},    // 9 pixels out
    {"rings", 110, 60, {250, 230, 210}},  // 20 pixels out
    {"sunset", 90, 110, {67, 40, 145}},   // water: 40 + 30 f, 40, 90 + 60 f
    {"sunset", 90, 74, {255, 219, 90}},   // in the sun, d = 0.01; 255 stays 255
    {"Sunset", 90, 60, {127, 127, 128}},  // letter case differs: the gradient
    {"unknown", 0, 0, {0, 0, 128}},
};

TEST(SamplePictures, ScenesDrawTheirRules) {
  std::map<std::string, QImage> images;
  for (const auto& c : kPixels) {
    // Each scene is drawn and decoded once, at its first row in the table, and later rows reuse
    // the image. The fixed RGB888 format means the comparison does not depend on the format the
    // PNG decoder picked.
    if (!images.contains(c.scene)) {
      const auto png = SC::picture(c.scene, 180, 120);
      images[c.scene] = decoded(png).convertToFormat(QImage::Format_RGB888);
      EXPECT_EQ(images[c.scene].width(), 180);
      EXPECT_EQ(images[c.scene].height(), 120);
    }
    const QRgb pixel = images[c.scene].pixel(c.x, c.y);
    EXPECT_EQ((std::array<int, 3>{qRed(pixel), qGreen(pixel), qBlue(pixel)}), c.rgb)
        << c.scene << " at " << c.x << "," << c.y;
  }
}

TEST(SamplePictures, EveryStarOfTheNightSkyIsWhereItsRuleSays) {
  const QImage night = decoded(SC::picture("night", 180, 120)).convertToFormat(QImage::Format_RGB888);
  int stars = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 180; ++x) {
      // In row 0 only x = 0 fits: 7919 is no multiple of the prime 211, so the next star would be
      // at x = 211, outside the picture.
      const bool star = (104729LL * y + 7919LL * x) % 211 == 0;
      const QRgb pixel = night.pixel(x, y);
      // Compares both ways, so a missing star fails as well as one drawn where the rule gives
      // none.
      EXPECT_EQ(qRed(pixel) == 255 && qBlue(pixel) == 230, star) << x << "," << y;
      stars += star;
    }
  }
  // About one pixel in 211 is a star, some 102 of the 21600. The floor of 50 guards against a rule
  // that hardly ever matches.
  EXPECT_GT(stars, 50);
}

TEST(SamplePictures, TheSameNameAndSizeGiveTheSameBytes) {
  for (const char* scene : {"sunset", "waves", "tiles", "rings", "dawn", "dunes", "night", "meadow", "other"}) {
    const auto one = SC::picture(scene, 180, 120);
    EXPECT_EQ(one, SC::picture(scene, 180, 120)) << scene;
    // One column fewer must already change the file.
    EXPECT_NE(one, SC::picture(scene, 179, 120)) << scene;
  }
  EXPECT_NE(SC::picture("waves", 180, 120), SC::picture("dunes", 180, 120));
}

// With a width or height of 0 there are no pixels, so the expected file is the one the encoder
// makes from an empty view with the same sides.
TEST(SamplePictures, AnEmptySidePassesAnEmptyBuffer) {
  EXPECT_EQ(SC::picture("sunset", 0, 10), Synthetic::png(0, 10, ByteView{}));
  EXPECT_EQ(SC::picture("tiles", 10, 0), Synthetic::png(10, 0, ByteView{}));
  EXPECT_EQ(SC::picture("night", 0, 0), Synthetic::png(0, 0, ByteView{}));
}

}  // namespace
}  // namespace plimsa::testsupport::test
