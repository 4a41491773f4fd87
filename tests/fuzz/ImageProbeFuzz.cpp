// libFuzzer target: any bytes as the leading bytes of a picture (format, stated size, the
// size limit, frames, whether a JPEG is held whole), and as the one body of a picture file joined and probed as a preview is.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "FuzzInput.h"
#include "core/article/ImageProbe.h"
#include "core/article/PictureFetch.h"
#include "core/base/PlimsaError.h"
#include "core/download/YEnc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  const ByteView bytes(data, size);
  const auto format = ImageProbe::format(bytes);
  if (format) require(ImageProbe::formatNamed(ImageProbe::rawValue(*format)) == format, "formats name themselves");
  if (const auto stated = ImageProbe::dimensions(bytes)) {
    require(stated->first >= 0 && stated->second >= 0, "stated sizes are not negative");
    (void)ImageProbe::tooLarge(stated->first, stated->second, PictureFetch::maxPixels);
  }
  const auto frames = ImageProbe::frames(bytes, 8);
  require(frames.size() <= 8, "no more frames than asked for");
  for (const auto& [width, height] : frames) require(width >= 0 && height >= 0, "frame extents are not negative");
  if (ImageProbe::heldWhole(bytes)) require(size >= 2 && data[0] == 0xFF && data[1] == 0xD8, "only a JPEG is held whole");
  FileRow file;
  file.name = "fuzz";
  constexpr std::int64_t limit = 1 << 20;
  try {
    const auto image = PictureFetch::assemble(file, {std::vector<std::uint8_t>(data, data + size)}, limit);
    require(!image.data.empty() && static_cast<std::int64_t>(image.data.size()) <= limit, "pictures are within the limit");
    require(ImageProbe::format(image.data) == image.format, "a preview has the format its bytes say");
    require(!image.pixelWidth || !ImageProbe::tooLarge(*image.pixelWidth, *image.pixelHeight, PictureFetch::maxPixels),
            "no preview is over the pixel limit");
    require(!image.name.empty() && image.name.find('/') == std::string::npos, "preview names are one path component");
  } catch (const PlimsaError&) {
    // Not a picture, damaged, or too large.
  } catch (const YEncError&) {
    // A broken yEnc part.
  }
  return 0;
}
