#include "ui/views/cards/CardImage.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTransform>

#include <cmath>

#include "ui/views/cards/SetCard.h"

namespace plimsa::ui {

bool CardImage::paint(QPainter& painter, QPointF origin, const SetCard& card, bool focused,
                      const std::optional<Bitmap>& picture, const QPalette& palette) {
  const QTransform device = painter.deviceTransform();
  const QPaintEngine* engine = painter.paintEngine();
  const bool blits = engine && engine->type() == QPaintEngine::Raster && painter.device() &&
                     device.type() <= QTransform::TxScale && device.m11() > 0 && device.m11() == device.m22();
  if (!blits) {
    // A printer, a picture recording or a turned painter gains nothing from an image.
    card.paint(painter, origin, focused, picture, palette);
    return false;
  }

  Key key;
  key.focused = focused;
  if (picture && !picture->empty()) {
    key.picture = picture->pixels;
    key.pictureWidth = picture->width;
    key.pictureHeight = picture->height;
  }
  key.palette = palette.cacheKey();
  key.ratio = device.m11();
  key.dpiX = painter.device()->logicalDpiX();
  key.dpiY = painter.device()->logicalDpiY();

  bool drew = false;
  if (image_.isNull() || !(key == key_)) {
    const QSize pixels(static_cast<int>(std::ceil((SetCard::width + 2 * margin) * key.ratio)),
                       static_cast<int>(std::ceil((SetCard::height + 2 * margin) * key.ratio)));
    if (image_.size() != pixels) image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(key.ratio);
    // Texts are measured in points: the image resolves them as the device would.
    image_.setDotsPerMeterX(static_cast<int>(std::lround(key.dpiX / 0.0254)));
    image_.setDotsPerMeterY(static_cast<int>(std::lround(key.dpiY / 0.0254)));
    image_.fill(Qt::transparent);
    QPainter inner(&image_);
    card.paint(inner, QPointF(margin, margin), focused, picture, palette);
    inner.end();
    key_ = std::move(key);
    drew = true;
  }

  // The image stands on whole device pixels, so the blit is a plain copy; the card's own
  // offsets are whole points, so nothing moves when drawn at once.
  const QPointF corner = device.map(origin - QPointF(margin, margin));
  const QPointF snapped(std::round(corner.x()), std::round(corner.y()));
  painter.drawImage(device.inverted().map(snapped), image_);
  return drew;
}

void CardImage::release() {
  image_ = QImage();
  key_ = Key{};
}

}  // namespace plimsa::ui
