/*
 * Paints a picture so that it covers a frame, or the kind placeholder when there is no picture or
 * an empty one. The bitmap is wrapped as an image over its own pixels, cropped to the frame's
 * proportions and scaled in one draw.
 */
#include "ui/views/cards/CardPictureView.h"

#include <QPainter>

#include <memory>

#include "ui/views/cards/KindPlaceholder.h"

namespace plimsa::ui::CardPictureView {
namespace {

// Runs when the last QImage sharing the pixels goes; deleting the heap-held pointer drops one
// reference to them.
void releasePixels(void* held) { delete static_cast<std::shared_ptr<const std::uint8_t>*>(held); }

}  // namespace

QRectF cropOf(QSizeF image, QSizeF frame) {
  // An empty side would make a ratio divide by zero.
  if (image.isEmpty() || frame.isEmpty()) return {QPointF(0, 0), image};
  const double imageRatio = image.width() / image.height();
  const double frameRatio = frame.width() / frame.height();
  // A 200 × 100 picture in a square frame has ratio 2 against 1: the width shown is 100, starting
  // at x = 50.
  if (imageRatio > frameRatio) {
    const double width = image.height() * frameRatio;
    return {(image.width() - width) / 2, 0, width, image.height()};
  }
  const double height = image.width() / frameRatio;
  return {0, (image.height() - height) / 2, image.width(), height};
}

QImage imageOf(const Bitmap& bitmap) {
  if (bitmap.empty()) return {};
  return QImage(bitmap.pixels.get(), bitmap.width, bitmap.height, static_cast<qsizetype>(bitmap.bytesPerRow),
                QImage::Format_ARGB32_Premultiplied, releasePixels,
                new std::shared_ptr<const std::uint8_t>(bitmap.pixels));
}

void paint(QPainter& painter, const QRectF& frame, const std::optional<Bitmap>& picture, FileKind kind,
           const QPalette& palette) {
  if (picture && !picture->empty()) {
    const QImage image = imageOf(*picture);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setClipRect(frame, Qt::IntersectClip);
    painter.drawImage(frame, image, cropOf(QSizeF(image.size()), frame.size()));
    painter.restore();
    return;
  }
  KindPlaceholder::paint(painter, frame, kind, placeholderScale, palette);
}

}  // namespace plimsa::ui::CardPictureView
