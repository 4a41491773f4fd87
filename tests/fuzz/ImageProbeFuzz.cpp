// libFuzzer target: any bytes as the leading bytes of a picture (format, stated size, the
// size limit), and as the one body of a picture file joined and probed as a preview is.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/article/ImageProbe.h"
#include "core/article/PictureFetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const ByteView bytes(data, size);
  (void)ImageProbe::format(bytes);
  if (const auto stated = ImageProbe::dimensions(bytes))
    (void)ImageProbe::tooLarge(stated->first, stated->second, PictureFetch::maxPixels);
  FileRow file;
  file.name = "fuzz";
  try {
    (void)PictureFetch::assemble(file, {std::vector<std::uint8_t>(data, data + size)}, 1 << 20);
  } catch (const std::exception&) {
    // Not a picture, damaged, or too large: all expected.
  }
  return 0;
}
