// Card pictures: any bytes as a fetched picture turned into its thumbnail with the
// platform's image decoders. A thumbnail that is made is a JPEG of at most maxSide pixels on
// its longer side; anything else is refused without a crash. A decoder that makes more than
// the thumbnailer's decoding may hold shows as one allocation over the target's
// -malloc_limit_mb (Thumbnailer.flags).
#include <algorithm>
#include <cstdint>

#include "FuzzInput.h"
#include "core/article/ImageProbe.h"
#include "core/article/Thumbnailer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  const auto made = Thumbnailer::jpeg(ByteView(data, size));
  if (!made) return 0;
  require(ImageProbe::format(*made) == ImageProbe::Format::jpeg, "a thumbnail is a JPEG");
  const auto stated = ImageProbe::dimensions(*made);
  require(stated.has_value(), "a thumbnail states its size");
  require(stated->first >= 1 && stated->second >= 1 &&
              std::max(stated->first, stated->second) <= Thumbnailer::maxSide,
          "a thumbnail is at most maxSide pixels on its longer side");
  return 0;
}
