// The picture inks, the two picture buttons (only the fill changes when pressed; the whole
// capsule takes clicks) and the kind placeholder's symbol and size.
#include <gtest/gtest.h>

#include <QMouseEvent>

#include "ui/views/cards/CardsPaint.h"
#include "ui/views/cards/KindPlaceholder.h"
#include "ui/views/cards/PictureStyles.h"

namespace plimsa::ui::test {
namespace {

// Checks the fixed inks and the table of looks first, then uses one real button to show that being
// down changes the picture and that a click on its padding counts.
TEST(PictureStylesTest, InksAndPressedFills) {
  widgetApplication();
  EXPECT_EQ(pictureInk(), QColor(255, 255, 255));
  EXPECT_EQ(pictureInkSoft(), QColor::fromRgbF(1, 1, 1, 0.86f));
  using Look = PictureButton::Look;
  struct Case {
    Look look;
    double up, down;
    QColor text;
    bool rim;
  };
  // Pressing makes the secondary look more opaque (0.20 to 0.34) but the primary one less opaque
  // (0.96 to 0.80). Only the secondary look has a rim.
  const Case cases[] = {
      {Look::secondary, 0.20, 0.34, pictureInk(), true},
      {Look::primary, 0.96, 0.80, QColor::fromRgbF(0, 0, 0, 0.88f), false},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(PictureButton::fillAlpha(c.look, false), c.up);
    EXPECT_DOUBLE_EQ(PictureButton::fillAlpha(c.look, true), c.down);
    EXPECT_EQ(PictureButton::textColour(c.look), c.text);
    EXPECT_EQ(PictureButton::rimColour(c.look).has_value(), c.rim);
  }

  PictureButton secondary("Preview", Look::secondary);
  // No layout holds this button, so it gets its size by hand. The grabs and the click position
  // below depend on that size.
  secondary.resize(secondary.sizeHint());
  const QImage up = secondary.grab().toImage();
  // Sets only the down state and emits no click, so the two pictures differ by the pressed look
  // alone.
  secondary.setDown(true);
  const QImage down = secondary.grab().toImage();
  EXPECT_NE(up, down) << "pressing changes the fill";
  const QSize size = secondary.sizeHint();
  EXPECT_EQ(size.height(), static_cast<int>(std::ceil(secondary.label().size().height())));

  // A click on the capsule's padding, near its left end, presses it.
  int clicked = 0;
  QObject::connect(&secondary, &QAbstractButton::clicked, [&] { ++clicked; });
  // Lifts the button again, so that the click below starts from the up state and the count comes
  // from the mouse events alone.
  secondary.setDown(false);
  const QPointF at(8, size.height() / 2.0);
  for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // A release reports the left button as the one that changed but no button as still held, as Qt
    // does for real mouse input. Qt emits clicked on the release, when it falls inside the button,
    // so both events are needed for a count of one.
    QMouseEvent event(type, at, secondary.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&secondary, &event);
  }
  EXPECT_EQ(clicked, 1);
}

TEST(KindPlaceholderTest, SymbolByKindAndItsSize) {
  struct Case {
    FileKind kind;
    const char* symbol;
  };
  const Case cases[] = {{FileKind::other, "shippingbox"}, {FileKind::picture, "photo"},
                        {FileKind::archive, "archivebox"}, {FileKind::par2, "archivebox"},
                        {FileKind::audio, "waveform"},     {FileKind::video, "film"},
                        {FileKind::text, "doc.text"}};
  for (const auto& c : cases) EXPECT_STREQ(KindPlaceholder::symbolOf(c.kind), c.symbol);

  // The side is the share of the frame's shorter edge, never under 12: 0.4 of 135 is 54, while 0.4
  // of 20 would be 8 and becomes 12.
  EXPECT_DOUBLE_EQ(KindPlaceholder::symbolSide(0.4, QSizeF(180, 135)), 54);
  EXPECT_DOUBLE_EQ(KindPlaceholder::symbolSide(0.4, QSizeF(20, 20)), 12);
  EXPECT_DOUBLE_EQ(KindPlaceholder::symbolSide(0.4, QSizeF(0, 0)), 12);
  // An empty frame at (10, 10) still gets the least side of 12, set half a side back from its
  // centre: 10 - 6 = 4.
  EXPECT_EQ(KindPlaceholder::symbolBox(QRectF(10, 10, 0, 0), 0.4), QRectF(4, 4, 12, 12)) << "centred on the frame";
}

TEST(KindPlaceholderTest, TheWashAndSymbolFollowLightAndDark) {
  const auto draw = [](const QPalette& palette) {
    return painted(90, 60, [&](QPainter& p) {
      KindPlaceholder::paint(p, QRectF(0, 0, 90, 60), FileKind::picture, 0.4, palette);
    });
  };
  const QImage light = draw(Palette::snapshotLight());
  const QImage dark = draw(Palette::snapshotDark());
  EXPECT_NE(light, dark);
  EXPECT_TRUE(near(pixelAt(light, 1, 1), Palette::placeholderTop(Palette::snapshotLight()), 6));
  for (const QImage* image : {&light, &dark}) {
    // The samples are one pixel in from the top and from the bottom of the 60 pixel picture. They
    // stay at the left edge, clear of the symbol, which is 24 wide and centred.
    EXPECT_GT(pixelAt(*image, 1, 1).alpha(), pixelAt(*image, 1, 58).alpha()) << "the wash fades toward the bottom";
  }
}

}  // namespace
}  // namespace plimsa::ui::test
