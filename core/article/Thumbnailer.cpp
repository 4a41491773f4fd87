/*
 * Turns the bytes of a fetched picture into a small JPEG: the format is recognised from the first
 * bytes, the decoder reduces the picture within the given limits, and the result is painted on
 * white and encoded in memory. A failure at any step gives nullopt, with no reason attached.
 */
#include "core/article/Thumbnailer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

#include "core/article/ImageProbe.h"
#include "core/article/PictureDecoder.h"

namespace plimsa::Thumbnailer {
namespace {

constexpr std::size_t kFormatBytes = 32;
constexpr int kQuality = 80;

std::optional<std::vector<std::uint8_t>> encodeJPEG(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kQuality);
  if (!writer.write(image)) return std::nullopt;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> jpeg(ByteView picture) {
  // The min keeps the view within a picture shorter than 32 bytes.
  const auto format = ImageProbe::format(picture.first(std::min(picture.size(), kFormatBytes)));
  if (!format) return std::nullopt;
  const auto decoded = PictureDecoder::decode(picture, *format, {ImageProbe::maxSide, maxPixels, maxSide, heldPixels});
  if (decoded.kind != PictureDecoder::Outcome::Kind::decoded) return std::nullopt;
  const Bitmap& bitmap = decoded.bitmap;
  // This QImage borrows the bitmap's pixels without copying them, so `decoded` has to outlive it.
  const QImage scaled(bitmap.pixels.get(), bitmap.width, bitmap.height, static_cast<qsizetype>(bitmap.bytesPerRow),
                      QImage::Format_ARGB32_Premultiplied);

  // Transparent areas come out white: the picture is drawn over a white, opaque canvas.
  QImage canvas(scaled.size(), QImage::Format_RGB32);
  if (canvas.isNull()) return std::nullopt;
  canvas.fill(Qt::white);
  {
    // The inner scope ends the painter before the canvas is encoded.
    QPainter painter(&canvas);
    painter.drawImage(0, 0, scaled);
  }
  return encodeJPEG(canvas);
}

}  // namespace plimsa::Thumbnailer
