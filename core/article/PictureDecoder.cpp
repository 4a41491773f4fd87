#include "core/article/PictureDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <limits>
#include <memory>

#include "core/article/PictureReading.h"

namespace plimsa::PictureDecoder {
namespace {

// Far enough into a file for every header that states a size.
constexpr std::size_t kHeadBytes = 65'536;

bool exceeds(std::int64_t width, std::int64_t height, const Limits& limits) {
  if (width > limits.maxSide || height > limits.maxSide) return true;
  // Both sides are at most maxSide here, so the product cannot overflow for any sane limit.
  return width * height > limits.maxPixels;
}

Outcome refused(Outcome::Kind kind, std::int64_t width = 0, std::int64_t height = 0) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.width = width;
  outcome.height = height;
  return outcome;
}

// The image's own buffer becomes the bitmap's pixels: held by the bitmap, never copied.
Bitmap wrap(QImage image) {
  auto owner = std::make_shared<const QImage>(std::move(image));
  Bitmap bitmap;
  bitmap.width = owner->width();
  bitmap.height = owner->height();
  bitmap.bytesPerRow = owner->bytesPerLine();
  bitmap.pixels = std::shared_ptr<const std::uint8_t>(owner, owner->constBits());
  return bitmap;
}

}  // namespace

Outcome decode(ByteView bytes, ImageProbe::Format format, const Limits& limits) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return refused(Outcome::Kind::unreadable);
  if (const auto stated = ImageProbe::dimensions(bytes.first(std::min(bytes.size(), kHeadBytes)))) {
    if (exceeds(stated->first, stated->second, limits)) return refused(Outcome::Kind::tooLarge, stated->first, stated->second);
  }

  QBuffer buffer;
  buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  if (!buffer.open(QIODevice::ReadOnly)) return refused(Outcome::Kind::unreadable);
  QImageReader reader(&buffer);
  PictureReading::prepare(reader, format);
  if (!reader.canRead()) return refused(Outcome::Kind::unreadable);
  // The decoder's own reading of the size, checked before any pixel is decoded.
  const QSize source = reader.size();
  if (!source.isValid() || source.width() <= 0 || source.height() <= 0) return refused(Outcome::Kind::unreadable);
  if (exceeds(source.width(), source.height(), limits)) {
    return refused(Outcome::Kind::tooLarge, source.width(), source.height());
  }

  reader.setAutoTransform(true);
  const QSize target = PictureReading::fitted(source.width(), source.height(), limits.fitSide);
  if (target != source) reader.setScaledSize(target);
  QImage image = reader.read();
  if (image.isNull()) return refused(Outcome::Kind::failed, source.width(), source.height());
  // An opaque picture's words already read as premultiplied ARGB; others are converted once.
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return refused(Outcome::Kind::failed, source.width(), source.height());
  }

  Outcome outcome;
  outcome.kind = Outcome::Kind::decoded;
  outcome.width = source.width();
  outcome.height = source.height();
  outcome.bitmap = wrap(std::move(image));
  return outcome;
}

}  // namespace plimsa::PictureDecoder
