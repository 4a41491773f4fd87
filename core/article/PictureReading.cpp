#include "core/article/PictureReading.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace plimsa::PictureReading {
namespace {

// Without an application object, Qt takes the first thread that makes one of its objects (a
// decoder's buffer) as its main thread, and the decoder plugins it loads live in that thread
// until the process exits. Pictures are decoded on pools, whose threads end when their pool
// stops; the plugins, destroyed at exit, then release the ended thread's bookkeeping once more
// after it was freed and corrupt the heap. So the process's own main thread, which lives to
// the end, is made Qt's main thread as the program starts, before any pool exists.
[[maybe_unused]] const bool mainThreadAdopted = QThread::currentThread() != nullptr;

}  // namespace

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
