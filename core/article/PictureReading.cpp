#include "core/article/PictureReading.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace plimsa::PictureReading {

void limitAllocations() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::int64_t bytes = largestPixels * 4;
    QImageReader::setAllocationLimit(static_cast<int>((bytes + (1 << 20) - 1) >> 20));
  });
}

const char* qtFormat(ImageProbe::Format format) {
  switch (format) {
    case ImageProbe::Format::jpeg: return "jpeg";
    case ImageProbe::Format::png: return "png";
    case ImageProbe::Format::gif: return "gif";
    case ImageProbe::Format::webp: return "webp";
    case ImageProbe::Format::bmp: return "bmp";
  }
  return "";
}

void prepare(QImageReader& reader, ImageProbe::Format format) {
  limitAllocations();
  reader.setFormat(qtFormat(format));
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
}

QSize fitted(int width, int height, int side) {
  const int longer = std::max(width, height);
  if (longer <= side) return {width, height};
  const double scale = static_cast<double>(side) / longer;
  return {std::max(1, static_cast<int>(std::lround(width * scale))), std::max(1, static_cast<int>(std::lround(height * scale)))};
}

}  // namespace plimsa::PictureReading
