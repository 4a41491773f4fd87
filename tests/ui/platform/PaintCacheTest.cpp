// The pictures kept of symbols and glass shapes (ui/platform/PaintCache): a drawing repeated
// at the same size is blitted from one kept picture, lands on the pixels straight drawing
// gives at scale 1 and 2 and at a fraction of a pixel, and a painter it cannot mimic (a
// rotation, a fade) or a recording draws straight and keeps nothing.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QPalette>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "ui/platform/PaintCache.h"
#include "ui/platform/Symbols.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/look/Glass.h"

namespace plimsa::ui::test {
namespace {

QImage canvas(double scale) {
  QImage image(static_cast<int>(120 * scale), static_cast<int>(60 * scale), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::white);
  return image;
}

// The largest difference of any channel of any pixel.
int difference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                       std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return most;
}

// A transform that maps as the identity does but is not a plain scale, so the cache draws
// straight under it.
QTransform straight() { return QTransform(1, 1e-12, 1e-12, 1, 0, 0); }

struct Drawing {
  const char* name;
  std::function<void(QPainter&, QPointF at)> draw;
};

const Drawing drawings[] = {
    {"a symbol", [](QPainter& p, QPointF at) { Symbols::draw(p, QRectF(at, QSizeF(17, 17)), "photo", QColor(90, 90, 90)); }},
    {"a glass capsule", [](QPainter& p, QPointF at) {
       QPainterPath shape;
       shape.addRoundedRect(QRectF(at, QSizeF(80, 24)), 12, 12);
       Glass::paint(p, shape, QPalette(), false);
     }},
};

TEST(PaintCacheTest, ARepeatedDrawingIsKeptOnceAndLandsWhereStraightDrawingWould) {
  widgetApplication();
  for (const auto& drawing : drawings) {
    for (const double scale : {1.0, 2.0}) {
      for (const QPointF at : {QPointF(10, 10), QPointF(10.25, 10.5)}) {
        SCOPED_TRACE(std::string(drawing.name) + " at scale " + std::to_string(scale) + " at x " + std::to_string(at.x()));
        PaintCache::clear();
        QImage kept = canvas(scale);
        {
          QPainter painter(&kept);
          drawing.draw(painter, at);
          drawing.draw(painter, at);
        }
        EXPECT_EQ(PaintCache::pictures(), 1u) << "drawn twice, kept once";
        QImage once = canvas(scale);
        {
          QPainter painter(&once);
          drawing.draw(painter, at);
        }
        QImage direct = canvas(scale);
        {
          QPainter painter(&direct);
          painter.setTransform(straight());
          drawing.draw(painter, at);
        }
        EXPECT_EQ(PaintCache::pictures(), 1u) << "a painter it cannot mimic keeps nothing";
        // Twice over the same pixels is darker than once; once is what straight drawing gives.
        EXPECT_LE(difference(once, direct), 3);
        EXPECT_GT(difference(kept, once), 0);
      }
    }
  }
}

TEST(PaintCacheTest, TheSameDrawingElsewhereOnWholePixelsIsTheSamePicture) {
  widgetApplication();
  PaintCache::clear();
  QImage image = canvas(1);
  {
    QPainter painter(&image);
    drawings[0].draw(painter, QPointF(5, 5));
    drawings[0].draw(painter, QPointF(60, 30));
  }
  EXPECT_EQ(PaintCache::pictures(), 1u);
  EXPECT_EQ(image.copy(3, 3, 21, 21), image.copy(58, 28, 21, 21));
  // Another colour or size is another picture.
  {
    QPainter painter(&image);
    Symbols::draw(painter, QRectF(30, 5, 17, 17), "photo", Qt::red);
    Symbols::draw(painter, QRectF(30, 30, 20, 20), "photo", QColor(90, 90, 90));
  }
  EXPECT_EQ(PaintCache::pictures(), 3u);
}

TEST(PaintCacheTest, AFadedOrRotatedPainterDrawsStraight) {
  widgetApplication();
  PaintCache::clear();
  QImage image = canvas(1);
  QPainter painter(&image);
  painter.setOpacity(0.5);
  drawings[0].draw(painter, QPointF(5, 5));
  painter.setOpacity(1);
  painter.rotate(10);
  drawings[0].draw(painter, QPointF(5, 5));
  EXPECT_EQ(PaintCache::pictures(), 0u);
  EXPECT_EQ(PaintCache::bytes(), 0u);
}

TEST(PaintCacheTest, ARecordingKeepsItsVectors) {
  widgetApplication();
  PaintCache::clear();
  QPicture recording;
  {
    QPainter painter(&recording);
    for (const auto& drawing : drawings) drawing.draw(painter, QPointF(5, 5));
  }
  EXPECT_EQ(PaintCache::pictures(), 0u);
  EXPECT_GT(recording.size(), 0u);
}

}  // namespace
}  // namespace plimsa::ui::test
