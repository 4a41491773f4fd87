#include "core/article/Thumbnailer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <limits>

#include "core/article/ImageProbe.h"
#include "core/article/PictureReading.h"

namespace plimsa::Thumbnailer {
namespace {

constexpr std::size_t kHeadBytes = 65'536;
constexpr std::size_t kFormatBytes = 32;
constexpr int kQuality = 80;

// For a JPEG, the decoder can reduce by 2, 4 or 8 while decoding; the smallest reduction that
// still leaves twice the target keeps the final smooth scaling sharp.
QSize decodeSize(QSize source, QSize target) {
  int factor = 1;
  for (int k : {8, 4, 2}) {
    if (source.width() / k >= 2 * target.width() && source.height() / k >= 2 * target.height()) {
      factor = k;
      break;
    }
  }
  return {source.width() / factor, source.height() / factor};
}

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
  const ByteView head = picture.first(std::min(picture.size(), kHeadBytes));
  const auto format = ImageProbe::format(head.first(std::min(head.size(), kFormatBytes)));
  if (!format) return std::nullopt;
  if (const auto stated = ImageProbe::dimensions(head))
    if (ImageProbe::tooLarge(stated->first, stated->second, maxPixels)) return std::nullopt;
  if (picture.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;

  PictureReading::limitAllocations();
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(picture.data()), static_cast<qsizetype>(picture.size()));
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer, PictureReading::qtFormat(*format));
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return std::nullopt;
  // The decoder's own reading of the size, checked again before any pixel is decoded.
  const QSize source = reader.size();
  if (!source.isValid() || source.width() <= 0 || source.height() <= 0) return std::nullopt;
  if (ImageProbe::tooLarge(source.width(), source.height(), maxPixels)) return std::nullopt;

  const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
  const QSize stored = PictureReading::fitted(source.width(), source.height(), maxSide);
  const QSize target = turned ? stored.transposed() : stored;
  if (*format == ImageProbe::Format::jpeg) reader.setScaledSize(decodeSize(source, stored));

  const QImage decoded = reader.read();
  if (decoded.isNull()) return std::nullopt;
  const QImage scaled = decoded.size() == target
                            ? decoded
                            : decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled.isNull()) return std::nullopt;

  // Transparent areas come out white: the picture is drawn over a white, opaque canvas.
  QImage canvas(scaled.size(), QImage::Format_RGB32);
  if (canvas.isNull()) return std::nullopt;
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    painter.drawImage(0, 0, scaled);
  }
  return encodeJPEG(canvas);
}

}  // namespace plimsa::Thumbnailer
