#include "core/article/PictureDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "core/article/PictureReading.h"

namespace plimsa::PictureDecoder {
namespace {

// Far enough into a file for every header that states a size.
constexpr std::size_t kHeadBytes = 65'536;

bool exceeds(std::int64_t width, std::int64_t height, std::int64_t maxSide, std::int64_t maxPixels) {
  if (width > maxSide || height > maxSide) return true;
  if (width < 0 || height < 0) return true;  // no picture states such a size
  // Both sides are at most maxSide here, so the product cannot overflow for any sane limit.
  return width * height > maxPixels;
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

// The size a JPEG's decoder makes while reading it at 1/factor: each side rounded up.
std::int64_t reducedSide(std::int64_t side, int factor) { return (side + factor - 1) / factor; }

// What reading a JPEG at 1/factor holds: Qt's decoder makes the picture at the reduction
// libjpeg offers, and, unless that is exactly the size asked for (each side rounded down),
// scales it into a second image of that size.
std::int64_t heldAt(QSize source, int factor) {
  const std::int64_t made = reducedSide(source.width(), factor) * reducedSide(source.height(), factor);
  if (factor == 1 || (source.width() % factor == 0 && source.height() % factor == 0)) return made;
  return made + std::int64_t{source.width() / factor} * (source.height() / factor);
}

// The size (each side divided by 1, 2, 4 or 8, rounded down) a JPEG is read at: the
// smallest reduction that still leaves twice the fitted size, so the final smooth scaling
// stays sharp, then a larger one until the reading holds no more than it may; none when
// even an eighth would hold more, or would leave no pixel.
std::optional<QSize> jpegReading(QSize source, QSize fitted, std::int64_t heldPixels) {
  int factor = 1;
  for (const int k : {8, 4, 2}) {
    if (source.width() / k >= 2 * fitted.width() && source.height() / k >= 2 * fitted.height()) {
      factor = k;
      break;
    }
  }
  for (; factor <= 8; factor *= 2) {
    if (source.width() / factor < 1 || source.height() / factor < 1) return std::nullopt;
    if (heldAt(source, factor) <= heldPixels) return QSize(source.width() / factor, source.height() / factor);
  }
  return std::nullopt;
}

}  // namespace

Outcome decode(ByteView bytes, ImageProbe::Format format, const Limits& limits) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return refused(Outcome::Kind::unreadable);
  const ByteView head = bytes.first(std::min(bytes.size(), kHeadBytes));
  // Only a JPEG decoded a scan at a time can be reduced while it is read; every other
  // decoder makes the whole picture first.
  bool reducible = format == ImageProbe::Format::jpeg && !ImageProbe::heldWhole(head);
  const auto overLimits = [&](std::int64_t width, std::int64_t height) {
    return exceeds(width, height, limits.maxSide, limits.maxPixels) ||
           (!reducible && exceeds(width, height, limits.maxSide, limits.heldPixels));
  };
  const auto stated = ImageProbe::dimensions(head);
  if (stated && overLimits(stated->first, stated->second)) {
    return refused(Outcome::Kind::tooLarge, stated->first, stated->second);
  }
  // A frame's canvas is made whole whatever the format.
  for (const auto& [width, height] : ImageProbe::frames(head)) {
    if (exceeds(width, height, limits.maxSide, limits.heldPixels)) return refused(Outcome::Kind::tooLarge, width, height);
  }

  QImage image;
  QSize source;
  {
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    if (!buffer.open(QIODevice::ReadOnly)) return refused(Outcome::Kind::unreadable);
    QImageReader reader(&buffer);
    PictureReading::prepare(reader, format);
    if (!reader.canRead()) return refused(Outcome::Kind::unreadable);
    // The decoder's own reading of the size, checked before any pixel is decoded.
    source = reader.size();
    if (!source.isValid() || source.width() <= 0 || source.height() <= 0) return refused(Outcome::Kind::unreadable);
    // A decoder that read the header otherwise than the probe did (a damaged segment it
    // steps over differently) may have found another frame, one it holds whole.
    if (reducible && (!stated || *stated != std::pair<std::int64_t, std::int64_t>(source.width(), source.height()))) {
      reducible = false;
    }
    if (overLimits(source.width(), source.height())) return refused(Outcome::Kind::tooLarge, source.width(), source.height());

    reader.setAutoTransform(true);
    if (reducible) {
      const auto reading = jpegReading(source, PictureReading::fitted(source.width(), source.height(), limits.fitSide),
                                       limits.heldPixels);
      if (!reading) return refused(Outcome::Kind::tooLarge, source.width(), source.height());
      if (*reading != source) reader.setScaledSize(*reading);
    }
    image = reader.read();
    // The reader goes here, and with it the decoder's share of the pixels, so the image is
    // scaled and converted without a copy kept alive beside it.
  }
  if (image.isNull()) return refused(Outcome::Kind::failed, source.width(), source.height());
  // What the decoder made, whatever it said before: a canvas larger than the frame it
  // reported is refused too.
  if (exceeds(image.width(), image.height(), limits.maxSide, limits.heldPixels)) {
    return refused(Outcome::Kind::tooLarge, image.width(), image.height());
  }
  const QSize target = PictureReading::fitted(image.width(), image.height(), limits.fitSide);
  if (target != image.size()) {
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return refused(Outcome::Kind::failed, source.width(), source.height());
  }
  // An opaque picture's words already read as premultiplied ARGB; others are converted once,
  // in place where the pixel sizes match.
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) {
      return refused(Outcome::Kind::failed, source.width(), source.height());
    }
  }

  Outcome outcome;
  outcome.kind = Outcome::Kind::decoded;
  outcome.width = source.width();
  outcome.height = source.height();
  outcome.bitmap = wrap(std::move(image));
  return outcome;
}

}  // namespace plimsa::PictureDecoder
