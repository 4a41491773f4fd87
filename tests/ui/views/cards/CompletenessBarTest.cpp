// The completeness bar's fill colour, fill width, percentage and spoken value, how a narrow
// row shortens only the bar, and the badge's symbol gap.
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>

#include "ui/views/cards/CardsPaint.h"
#include "ui/views/cards/CompletenessBar.h"
#include "ui/views/cards/PictureStyles.h"

namespace plimsa::ui::test {
namespace {

// Runs one table through the bar's four answers (fill colour, filled share, percentage, spoken
// value), then checks the track and percentage colours. The palette is the fixed light one, so the
// expected colours come from the same source the bar is given.
TEST(CompletenessBarTest, FillColourPercentAndSpokenValue) {
  widgetApplication();
  const QPalette palette = Palette::snapshotLight();
  enum class Ink { red, orange, green, white };
  struct Case {
    double fraction;
    bool complete, onPicture;
    Ink ink;
    double filled;
    const char* percent;
    const char* spoken;
  };
  // The rows pin the order of the colour choice. Being on a picture gives white whatever the rest
  // (0.9 and complete is white, not green), complete gives green even at 0.2, and otherwise 0.5 is
  // the first orange value. Out-of-range fractions are clamped for the fill and the text: 1.4
  // gives 1.0 and -0.2 gives 0.0. NaN fills nothing yet is orange rather than red, so a change to
  // how the threshold is compared can show up in that row alone.
  const Case cases[] = {
      {0.49, false, false, Ink::red, 0.49, "49 %", "49 %, not complete"},
      {0.5, false, false, Ink::orange, 0.5, "50 %", "50 %, not complete"},
      {0.85, false, false, Ink::orange, 0.85, "85 %", "85 %, not complete"},
      {0.2, true, false, Ink::green, 0.2, "20 %", "complete"},
      {1.0, true, false, Ink::green, 1.0, "100 %", "complete"},
      {0.3, false, true, Ink::white, 0.3, "30 %", "30 %, not complete"},
      {0.9, true, true, Ink::white, 0.9, "90 %", "complete"},
      {1.4, false, false, Ink::orange, 1.0, "100 %", "100 %, not complete"},
      {-0.2, false, false, Ink::red, 0.0, "0 %", "0 %, not complete"},
      {std::nan(""), false, false, Ink::orange, 0.0, "0 %", "0 %, not complete"},
  };
  for (const auto& c : cases) {
    const CompletenessBar bar{c.fraction, c.complete, c.onPicture};
    QColor expected;
    switch (c.ink) {
      case Ink::red: expected = Palette::red(palette); break;
      case Ink::orange: expected = Palette::orange(palette); break;
      case Ink::green: expected = Palette::green(palette); break;
      case Ink::white: expected = QColor(255, 255, 255); break;
    }
    EXPECT_EQ(bar.fillColour(palette), expected) << c.fraction << " " << c.complete << c.onPicture;
    // For the NaN row this also proves that a real zero comes back, since NaN compares equal to
    // nothing, itself included.
    EXPECT_DOUBLE_EQ(bar.filled(), c.filled) << c.fraction;
    EXPECT_EQ(bar.percent(), c.percent) << c.fraction;
    EXPECT_EQ(bar.accessibleValue(), c.spoken) << c.fraction;
  }
  EXPECT_STREQ(CompletenessBar::accessibleLabel, "Complete");
  // These two bars differ only in the on-picture flag, so each colour difference below comes from
  // that flag.
  const CompletenessBar over{0.5, false, true};
  const CompletenessBar plain{0.5, false, false};
  EXPECT_EQ(over.trackColour(palette), QColor::fromRgbF(1, 1, 1, 0.28f));
  EXPECT_EQ(over.percentColour(palette), QColor(255, 255, 255));
  EXPECT_EQ(plain.percentColour(palette), Palette::secondaryText(palette));
  EXPECT_EQ(plain.trackColour(palette), Palette::fill(palette));
}

TEST(CompletenessBarTest, TheFillIsDrawnToItsShareAndNothingBelowZero) {
  const QPalette palette = Palette::snapshotLight();
  const QFont base = widgetApplication().font();
  // Paints a bar of the given fraction over a 200 by 20 transparent picture, so y = 10 in the
  // checks below is the middle of the row.
  const auto draw = [&](double fraction) {
    return painted(200, 20, [&](QPainter& p) {
      CompletenessBar{fraction, false, false}.paint(p, QRectF(0, 0, 200, 20), palette, base);
    });
  };
  const CompletenessBar full{1.4, false, false};
  // The width left for the bar once the percentage has its room. It depends on the font, so the
  // sample points are worked out from it and not written as fixed pixels.
  const double width = full.barWidth(200, base);
  // Stops the test if the font leaves too little bar, because the samples at a quarter and three
  // quarters would then sit too close to the ends and to the fill's edge.
  ASSERT_GT(width, 100);
  const QColor orange = Palette::orange(palette);
  const QImage over = draw(1.4);
  EXPECT_TRUE(near(pixelAt(over, static_cast<int>(width) - 4, 10), orange)) << "1.4 fills the whole track";
  const QImage below = draw(-0.2);
  // The slack of 40 makes this a strong check: at least one channel has to be more than 40 away
  // from red, so a faint trace of antialiasing cannot decide it.
  EXPECT_FALSE(near(pixelAt(below, 4, 10), Palette::red(palette), 40)) << "below zero draws no fill";
  EXPECT_TRUE(near(pixelAt(below, 4, 10), Palette::fill(palette), 4)) << "only the track";
  const QImage half = draw(0.5);
  // At one half the fill ends at 0.5 of the width, so the sample at 0.25 lies inside it and the
  // one at 0.75 on bare track.
  EXPECT_TRUE(near(pixelAt(half, static_cast<int>(width * 0.25), 10), orange));
  EXPECT_FALSE(near(pixelAt(half, static_cast<int>(width * 0.75), 10), orange, 40));
}

TEST(CompletenessBarTest, NarrowingShortensTheBarNeverThePercentage) {
  const QFont base = widgetApplication().font();
  const CompletenessBar bar{0.85, false, false};
  // The text's advance rounded up to a whole unit, which is the width the percentage must keep in
  // every row.
  const double natural = std::ceil(QFontMetricsF(CompletenessBar::font(base)).horizontalAdvance("85 %"));
  // The last rows are narrower than the gap and the text together. There the bar's width stops at
  // zero instead of turning negative, while the percentage still asks for its natural width.
  for (const double row : {300.0, 120.0, 60.0, 20.0, 0.0}) {
    EXPECT_DOUBLE_EQ(bar.percentWidth(base), natural) << row;
    EXPECT_DOUBLE_EQ(bar.barWidth(row, base), std::max(0.0, row - CompletenessBar::gap - natural)) << row;
  }
}

TEST(CompletenessBarTest, ABadgesTextFollowsThePaddingOrTheSymbolAndItsGap) {
  const QFont base = widgetApplication().font();
  const auto plain = Badge::of("12 files", std::nullopt, base);
  EXPECT_DOUBLE_EQ(plain.textX(), 9);
  const auto marked = Badge::of("12 files", std::string("doc.text"), base);
  EXPECT_DOUBLE_EQ(marked.textX(), 9 + marked.symbolSide() + 4);
  // The whole growth of the badge is the symbol and its gap, so the padding at the far end must be
  // the same with and without a symbol.
  EXPECT_DOUBLE_EQ(marked.size().width() - plain.size().width(), marked.symbolSide() + 4);

  const auto picture = PictureBadge::of("Pictures", std::nullopt, base);
  EXPECT_DOUBLE_EQ(picture.textX(), 6);
  const auto pictureMarked = PictureBadge::of("Pictures", std::string("photo"), base);
  EXPECT_DOUBLE_EQ(pictureMarked.textX(), 6 + pictureMarked.symbolSide() + 3);
  EXPECT_EQ(PictureBadge::fill(), QColor::fromRgbF(0, 0, 0, 0.66f));

  const QPalette palette = Palette::snapshotLight();
  EXPECT_EQ(Badge::ink(true, palette), pictureInk());
  EXPECT_EQ(Badge::rim(true, palette), pictureInkSoft());
  EXPECT_EQ(Badge::ink(false, palette), Palette::text(palette));
  EXPECT_EQ(Badge::rim(false, palette), Palette::tertiaryText(palette));
}

}  // namespace
}  // namespace plimsa::ui::test
