// A card drawn once into an image and blitted: the same pixels as the card drawn straight
// (light and dark, focused, gone, with a picture, at two pixel ratios); the image drawn again
// only when what the card shows changes; and a strip that draws each card once while it
// scrolls, keeps its images within its budget (the farthest out of view go first) and lets
// them all go on request. Within the card, its surface, picture and ring are one picture kept
// by PaintCache: the same pixels as drawn straight, kept once, drawn anew for another picture
// (even one at a freed picture's address), focus, look or scale.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/PaintCache.h"
#include "ui/views/cards/CardImage.h"
#include "ui/views/cards/CardsPaint.h"
#include "ui/views/cards/SetCard.h"
#include "ui/views/cards/ShelfStrip.h"

namespace plimsa::ui::test {
namespace {

SetRow imageSetOf(std::int64_t id, std::string name) {
  SetRow set;
  set.id = id;
  set.name = std::move(name);
  set.bytes = 1'288'490'189;
  set.filesSeen = set.fileTotal = set.filesComplete = 12;
  set.partsSeen = 85;
  set.partsTotal = 100;
  set.kind = FileKind::picture;
  return set;
}

// A picture of two colours side by side, so a wrong crop or offset shows.
Bitmap imageHalves(int width, int height) {
  auto* pixels = new std::uint32_t[static_cast<std::size_t>(width * height)];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[y * width + x] = x < width / 2 ? qRgb(200, 40, 10) : qRgb(10, 90, 220);
  }
  Bitmap bitmap;
  bitmap.pixels = std::shared_ptr<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pixels),
                                                      [](const std::uint8_t* p) {
                                                        delete[] reinterpret_cast<const std::uint32_t*>(p);
                                                      });
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bytesPerRow = width * 4;
  return bitmap;
}

// A page's worth of background in the window colour, with a card at (11, 7), drawn by `draw`.
QImage imageOnPage(double ratio, const QPalette& palette, const std::function<void(QPainter&)>& draw) {
  widgetApplication();
  QImage page(static_cast<int>(210 * ratio), static_cast<int>(260 * ratio), QImage::Format_ARGB32_Premultiplied);
  page.setDevicePixelRatio(ratio);
  page.fill(palette.color(QPalette::Window));
  QPainter painter(&page);
  draw(painter);
  painter.end();
  return page;
}

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return most;
}

// Cards as a shelf shows them: light and dark, focused, gone, with a picture, at two pixel ratios.
struct CardCase {
  const char* what;
  SetRow set;
  bool focused;
  bool picture;
  bool dark;
  double ratio;
};

std::vector<CardCase> cardCases() {
  SetRow gone = imageSetOf(2, "Partly gone, with repair files and a name that takes two lines");
  gone.goneParts = 3;
  gone.goneFiles = 1;
  gone.par2Files = 2;
  return {
      {"plain", imageSetOf(1, "Holiday pictures"), false, false, false, 1},
      {"focused", imageSetOf(1, "Holiday pictures"), true, false, false, 1},
      {"gone with repair files", gone, false, false, false, 1},
      {"with its picture", imageSetOf(1, "Holiday pictures"), false, true, false, 1},
      {"dark, focused, picture", gone, true, true, true, 1},
      {"twice the pixels", gone, true, true, false, 2},
  };
}

// The card at (11, 7) as drawn without its own kept picture (the symbols on it are kept).
QImage cardStraight(const SetCard& card, bool focused, const std::optional<Bitmap>& shown, const QPalette& palette,
                    double ratio) {
  PaintCache::setStraight("setcard:");
  QImage page = imageOnPage(ratio, palette, [&](QPainter& p) { card.paint(p, {11, 7}, focused, shown, palette); });
  PaintCache::setStraight("");
  return page;
}

QImage cardKept(const SetCard& card, bool focused, const std::optional<Bitmap>& shown, const QPalette& palette,
                double ratio) {
  return imageOnPage(ratio, palette, [&](QPainter& p) { card.paint(p, {11, 7}, focused, shown, palette); });
}

// The bytes of the card's own kept picture: its bounds and ring room at the scale, and two
// pixels around.
std::size_t cardPictureBytes(double ratio) {
  const auto side = [&](double points) { return static_cast<std::size_t>(std::ceil((points + 4) * ratio)) + 4; };
  return side(SetCard::width) * side(SetCard::height) * 4;
}

TEST(CardImageTest, ACardsSurfacePictureAndRingAreKeptOnceAndShowWhatStraightDrawingDoes) {
  const QFont base = widgetApplication().font();
  const std::vector<CardCase> cases = cardCases();
  const Bitmap picture = imageHalves(400, 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QPalette palette = c.dark ? Palette::snapshotDark() : Palette::snapshotLight();
    const SetCard card(c.set, base);
    const std::optional<Bitmap> shown = c.picture ? std::optional<Bitmap>(picture) : std::nullopt;
    const QImage straight = cardStraight(card, c.focused, shown, palette, c.ratio);
    PaintCache::clear();
    cardKept(card, c.focused, shown, palette, c.ratio);
    const std::size_t pictures = PaintCache::pictures();
    EXPECT_GE(PaintCache::bytes(), cardPictureBytes(c.ratio)) << "the card's picture is among those kept";
    const QImage kept = cardKept(card, c.focused, shown, palette, c.ratio);
    EXPECT_EQ(PaintCache::pictures(), pictures) << "drawn again from what was kept";
    // Along the rounded, smoothed edge the kept picture's translucent pixels are stored
    // premultiplied and blended once more, which may round them two levels apart.
    EXPECT_LE(largestDifference(straight, kept), 2);
    EXPECT_EQ(straight.copy(QRect(QPoint(20, 20) * c.ratio, QSize(160, 200) * c.ratio)),
              kept.copy(QRect(QPoint(20, 20) * c.ratio, QSize(160, 200) * c.ratio)))
        << "inside the edge every pixel is the same";
  }
}

TEST(CardImageTest, ACardsKeptPictureIsDrawnAnewWhenWhatItShowsChanges) {
  const QFont base = widgetApplication().font();
  const SetCard card(imageSetOf(1, "Holiday pictures"), base);
  const QPalette light = Palette::snapshotLight();
  const QPalette dark = Palette::snapshotDark();
  const Bitmap picture = imageHalves(40, 30);
  // One buffer shown by two owners in turn: a later picture decoded where a freed one lay.
  std::vector<std::uint32_t> buffer(40 * 30, qRgb(200, 40, 10));
  const auto atBuffer = [&] {
    Bitmap bitmap;
    bitmap.pixels = std::shared_ptr<const std::uint8_t>(std::make_shared<int>(0),
                                                        reinterpret_cast<const std::uint8_t*>(buffer.data()));
    bitmap.width = 40;
    bitmap.height = 30;
    bitmap.bytesPerRow = 40 * 4;
    return bitmap;
  };
  struct Step {
    const char* what;
    bool focused;
    std::function<std::optional<Bitmap>()> shown;
    const QPalette* palette;
    double ratio;
    // Whether the drawing adds a kept picture (a picture at a reused address takes the old one's place).
    bool more;
  };
  const auto none = [] { return std::optional<Bitmap>(); };
  const auto same = [&] { return std::optional<Bitmap>(picture); };
  const Step steps[] = {
      {"first", false, none, &light, 1, true},
      {"the focus ring", true, none, &light, 1, true},
      {"the picture arrived", true, same, &light, 1, true},
      {"a copy of the same picture", true, [&] { return std::optional<Bitmap>(Bitmap(picture)); }, &light, 1, false},
      {"another decoding", true, [] { return std::optional<Bitmap>(imageHalves(40, 30)); }, &light, 1, true},
      {"the look", true, same, &dark, 1, true},
      {"the scale", true, same, &dark, 2, true},
      {"a picture at a buffer", false, atBuffer, &light, 1, true},
      {"a later picture at that buffer", false,
       [&] {
         std::fill(buffer.begin(), buffer.end(), qRgb(10, 90, 220));
         return std::optional<Bitmap>(atBuffer());
       },
       &light, 1, false},
  };
  PaintCache::clear();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::optional<Bitmap> shown = step.shown();
    const std::size_t before = PaintCache::pictures();
    const QImage kept = cardKept(card, step.focused, shown, *step.palette, step.ratio);
    if (step.more) {
      EXPECT_GT(PaintCache::pictures(), before);
    } else {
      EXPECT_EQ(PaintCache::pictures(), before);
    }
    EXPECT_LE(largestDifference(cardStraight(card, step.focused, shown, *step.palette, step.ratio), kept), 2);
  }
}

TEST(CardImageTest, ABlittedCardShowsWhatTheCardDrawsStraight) {
  const QFont base = widgetApplication().font();
  const std::vector<CardCase> cases = cardCases();
  const Bitmap picture = imageHalves(400, 300);
  for (const auto& c : cases) {
    const QPalette palette = c.dark ? Palette::snapshotDark() : Palette::snapshotLight();
    const SetCard card(c.set, base);
    const std::optional<Bitmap> shown = c.picture ? std::optional<Bitmap>(picture) : std::nullopt;
    const QPointF at(11, 7);
    const QImage straight = cardStraight(card, c.focused, shown, palette, c.ratio);
    CardImage image;
    const QImage blitted = imageOnPage(c.ratio, palette, [&](QPainter& p) {
      EXPECT_TRUE(image.paint(p, at, card, c.focused, shown, palette)) << c.what << ": drawn once";
    });
    // Where the card is opaque the pixels are the same; along its rounded, smoothed edge the
    // image's translucent pixels are stored premultiplied and blended once more, which may
    // round them two levels apart.
    EXPECT_LE(largestDifference(straight, blitted), 2) << c.what;
    EXPECT_EQ(straight.copy(QRect(QPoint(20, 20) * c.ratio, QSize(160, 200) * c.ratio)),
              blitted.copy(QRect(QPoint(20, 20) * c.ratio, QSize(160, 200) * c.ratio)))
        << c.what << ": inside the edge every pixel is the same";
    EXPECT_GT(image.bytes(), 0u);
  }
}

TEST(CardImageTest, TheImageIsDrawnAgainOnlyWhenWhatTheCardShowsChanges) {
  const QFont base = widgetApplication().font();
  const SetCard card(imageSetOf(1, "Holiday pictures"), base);
  const QPalette light = Palette::snapshotLight();
  const QPalette dark = Palette::snapshotDark();
  const Bitmap picture = imageHalves(40, 30);
  CardImage image;
  const auto drawn = [&](QPointF at, bool focused, std::optional<Bitmap> shown, const QPalette& palette,
                         double ratio = 1) {
    bool drew = false;
    imageOnPage(ratio, palette, [&](QPainter& p) { drew = image.paint(p, at, card, focused, shown, palette); });
    return drew;
  };
  EXPECT_TRUE(drawn({0, 0}, false, std::nullopt, light));
  EXPECT_FALSE(drawn({5, 3}, false, std::nullopt, light)) << "moved only: blitted";
  EXPECT_TRUE(drawn({5, 3}, true, std::nullopt, light)) << "the focus ring";
  EXPECT_TRUE(drawn({5, 3}, true, picture, light)) << "the picture arrived";
  EXPECT_FALSE(drawn({5, 3}, true, Bitmap(picture), light)) << "a copy of the same picture";
  EXPECT_TRUE(drawn({5, 3}, true, imageHalves(40, 30), light)) << "another decoding";
  EXPECT_TRUE(drawn({5, 3}, true, picture, dark)) << "the palette";
  EXPECT_TRUE(drawn({5, 3}, true, picture, dark, 2)) << "the pixel ratio";
  EXPECT_FALSE(drawn({5, 3}, true, picture, dark, 2));
  image.release();
  EXPECT_EQ(image.bytes(), 0u);
  EXPECT_TRUE(drawn({5, 3}, true, picture, dark, 2)) << "let go, drawn again";
}

TEST(CardImageTest, AShelfBlittedFromImagesShowsWhatTheShelfDrawsStraight) {
  widgetApplication();
  std::vector<SetRow> rows;
  for (int i = 1; i <= 30; ++i) {
    SetRow set = imageSetOf(i, "Set " + std::to_string(i) + (i % 2 ? " with a name that takes two lines" : ""));
    set.goneParts = i % 5 == 0 ? 100 : i % 5 == 1 ? 3 : 0;
    set.par2Files = i % 3 == 0 ? 1 : 0;
    set.kind = static_cast<FileKind>(i % 7);
    rows.push_back(std::move(set));
  }
  const Bitmap picture = imageHalves(120, 60);
  ShelfStrip strip;
  strip.setPalette(Palette::snapshotLight());
  strip.resize(900, ShelfStrip::stripHeight);
  strip.setCards(rows, QStringLiteral("12 more – show all"));
  strip.picture = [&](std::int64_t set) { return set % 2 ? std::optional<Bitmap>(picture) : std::nullopt; };
  strip.setFocused(3);
  const auto shown = [&](bool images) {
    strip.setDrawsImages(images);
    QImage frame(900, ShelfStrip::stripHeight, QImage::Format_ARGB32_Premultiplied);
    strip.render(&frame);
    return frame;
  };
  for (const double x : {0.0, 3 * ShelfStrip::step - 70, strip.maxOffset()}) {
    strip.scrollTo(x);
    const QImage straight = shown(false);
    const QImage blitted = shown(true);
    EXPECT_LE(largestDifference(straight, blitted), 2) << "at " << x;
    int apart = 0;
    for (int y = 0; y < straight.height(); ++y) {
      for (int px = 0; px < straight.width(); ++px) apart += straight.pixel(px, y) != blitted.pixel(px, y) ? 1 : 0;
    }
    EXPECT_LT(apart, straight.width() * straight.height() / 100) << "only a few pixels along the cards' edges";
  }
}

TEST(CardImageTest, AStripDrawsEachCardOnceAndKeepsItsImagesWithinItsBudget) {
  widgetApplication();
  std::vector<SetRow> rows;
  for (int i = 1; i <= 200; ++i) rows.push_back(imageSetOf(i, "Set " + std::to_string(i)));
  ShelfStrip strip;
  strip.setPalette(Palette::snapshotLight());
  strip.resize(800, ShelfStrip::stripHeight);
  strip.setCards(rows, std::nullopt);
  QImage frame(800, ShelfStrip::stripHeight, QImage::Format_ARGB32_Premultiplied);

  strip.render(&frame);
  const auto [first, end] = strip.visibleRange();
  EXPECT_EQ(strip.imagesDrawn(), end - first);
  const QImage once = frame.copy();
  strip.render(&frame);
  EXPECT_EQ(frame, once) << "the second frame blits the same pixels";
  EXPECT_EQ(strip.imagesDrawn(), end - first) << "and draws no card again";

  // Card by card to the end: each card's image is drawn once as it comes into view.
  for (double x = 0; x < strip.maxOffset(); x += ShelfStrip::step) {
    strip.scrollTo(x + ShelfStrip::step);
    strip.render(&frame);
  }
  EXPECT_EQ(strip.imagesDrawn(), 200);
  EXPECT_LE(strip.imageBytes(), ShelfStrip::imageBudget);
  EXPECT_GT(strip.imageBytes(), 0u);

  strip.releaseImages();
  EXPECT_EQ(strip.imageBytes(), 0u);
  EXPECT_GT(strip.cardsHeld(), 0u) << "the layouts stay";
  const std::int64_t before = strip.imagesDrawn();
  strip.render(&frame);
  const auto [lastFirst, lastEnd] = strip.visibleRange();
  EXPECT_EQ(strip.imagesDrawn(), before + (lastEnd - lastFirst)) << "let go, the cards in view are drawn again";
}

TEST(CardImageTest, BeyondItsBudgetAStripLetsGoTheImagesOfCardsOutOfViewFarthestFirst) {
  widgetApplication();
  std::vector<SetRow> rows;
  for (int i = 1; i <= 40; ++i) rows.push_back(imageSetOf(i, "Set " + std::to_string(i)));
  ShelfStrip strip;
  strip.setPalette(Palette::snapshotLight());
  strip.resize(800, ShelfStrip::stripHeight);
  strip.setCards(rows, std::nullopt);
  QImage frame(800, ShelfStrip::stripHeight, QImage::Format_ARGB32_Premultiplied);
  strip.render(&frame);
  const auto [first, end] = strip.visibleRange();
  const std::size_t one = strip.imageBytes() / static_cast<std::size_t>(end - first);
  ASSERT_GT(one, 0u);

  // Room for the cards in view and one more.
  strip.setImageBudget(one * static_cast<std::size_t>(end - first + 1));
  strip.scrollTo(ShelfStrip::cardX(2));
  strip.render(&frame);
  const auto [nowFirst, nowEnd] = strip.visibleRange();
  EXPECT_EQ(strip.imageBytes(), one * static_cast<std::size_t>(nowEnd - nowFirst + 1))
      << "card 1, next to the view, keeps its image; card 0 lets it go";
  const std::int64_t drawn = strip.imagesDrawn();
  strip.scrollTo(ShelfStrip::cardX(1));
  strip.render(&frame);
  EXPECT_EQ(strip.imagesDrawn(), drawn) << "card 1 comes back from its image";
  strip.scrollTo(ShelfStrip::cardX(0));
  strip.render(&frame);
  EXPECT_EQ(strip.imagesDrawn(), drawn + 1) << "card 0 is drawn again";

  // Less room than the view takes: the cards in view keep theirs all the same.
  strip.setImageBudget(one);
  strip.render(&frame);
  const auto [lastFirst, lastEnd] = strip.visibleRange();
  EXPECT_EQ(strip.imageBytes(), one * static_cast<std::size_t>(lastEnd - lastFirst));
}

}  // namespace
}  // namespace plimsa::ui::test
