// The completeness cell: what it shows and tells for every kind of figure, and its bar drawn
// offscreen in the colour of the figure.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <cmath>
#include <limits>

#include "ui/views/WidgetApp.h"
#include "ui/views/center/CompleteCell.h"
#include "ui/views/center/TextCell.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::test {
namespace {

using BarTone = CompleteCell::Tone;

// The tone turns from red to orange at exactly 0.5, and a complete set is green whatever its
// fraction: 0.3 with complete set gives a green bar filled to 0.3, told as "complete" and not as a
// percentage.
TEST(CompleteCellTest, EachFigureHasItsBarTextAndValue) {
  struct Case {
    std::optional<double> fraction;
    bool complete;
    bool drawn;
    double fill;
    BarTone tone;
    const char* text;
    const char* value;
  };
  // Percentages are cut down, not rounded, so 0.999 reads 99 %. Figures outside 0 to 1 are held at
  // the ends: 1.3 fills 1.0 and reads 100 %, while -0.2 and NaN fill nothing and read 0 %.
  const Case cases[] = {
      {std::nullopt, false, false, 0, BarTone::orange, "", "not known yet"},
      {0.0, false, true, 0, BarTone::red, "0 %", "0 %, not complete"},
      {0.499, false, true, 0.499, BarTone::red, "49 %", "49 %, not complete"},
      {0.5, false, true, 0.5, BarTone::orange, "50 %", "50 %, not complete"},
      {0.999, false, true, 0.999, BarTone::orange, "99 %", "99 %, not complete"},
      {0.3, true, true, 0.3, BarTone::green, "30 %", "complete"},
      {1.3, false, true, 1.0, BarTone::orange, "100 %", "100 %, not complete"},
      {-0.2, false, true, 0.0, BarTone::red, "0 %", "0 %, not complete"},
      {std::numeric_limits<double>::quiet_NaN(), false, true, 0.0, BarTone::red, "0 %", "0 %, not complete"},
  };
  for (const auto& c : cases) {
    const auto look = CompleteCell::look(c.fraction, c.complete);
    const std::string why = c.fraction ? std::to_string(*c.fraction) : "none";
    EXPECT_EQ(look.drawn, c.drawn) << why;
    EXPECT_DOUBLE_EQ(look.fillShare, c.fill) << why;
    // The orange in the row without a figure is only a filler, as a bar that is not drawn has no
    // tone to compare.
    if (c.drawn) EXPECT_EQ(look.tone, c.tone) << why;
    EXPECT_EQ(look.text, c.text) << why;
    EXPECT_EQ(look.accessibleValue, c.value) << why;
  }
  // A narrow cell still draws a bar 10 points long, under the percentage.
  EXPECT_EQ(CompleteCell::barWidth(40), 10);
  EXPECT_EQ(CompleteCell::barWidth(100), 48);
}

// The cell painted at 100 × 24 for a fraction; the colour at the bar's start.
QColor barColourOf(std::optional<double> fraction, bool complete, QImage* picture = nullptr) {
  widgetApplication();
  QStandardItemModel model(1, 1);
  CellFill fill;
  fill.fraction = fraction;
  fill.complete = complete;
  // paint() gets only the option and the index, so the figure has to travel through the model
  // under fillRole.
  model.setData(model.index(0, 0), QVariant::fromValue(fill), TextCell::fillRole);
  QImage image(100, 24, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; white gives the test without a figure a known ground to
  // compare with.
  image.fill(Qt::white);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 100, 24);
  option.palette = Palette::snapshotLight();
  {
    // The inner block ends the painter before the image is copied or read.
    QPainter painter(&image);
    CompleteCell().paint(&painter, option, model.index(0, 0));
  }
  if (picture) *picture = image;
  // Near the left edge and half way down, so even a short fill covers it: 0.2 of a 48-point bar is
  // about 9.6 points.
  return image.pixelColor(4, 12);
}

TEST(CompleteCellTest, TheBarIsDrawnInTheColourOfItsFigure) {
  const QPalette light = Palette::snapshotLight();
  EXPECT_EQ(barColourOf(0.499, false).rgb(), Palette::red(light).rgb());
  EXPECT_EQ(barColourOf(0.5, false).rgb(), Palette::orange(light).rgb());
  EXPECT_EQ(barColourOf(0.2, true).rgb(), Palette::green(light).rgb());
  // No figure draws nothing at all.
  QImage empty;
  barColourOf(std::nullopt, false, &empty);
  // The whole middle row is read, so a mark anywhere across it fails, with its x in the message.
  for (int x = 0; x < empty.width(); ++x) EXPECT_EQ(empty.pixelColor(x, 12), QColor(Qt::white)) << x;
}

}  // namespace
}  // namespace plimsa::ui::test
