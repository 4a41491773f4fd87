// A From header in any encoding: its parts and the fold keys that group posters.
#include "core/base/text/Utf8.h"
#include "core/headers/PosterParts.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto poster = fuzz::text(data, size);
  const auto parts = PosterParts::parse(poster);
  fuzz::require(PosterParts::parse(poster) == parts, "splitting is deterministic");
  fuzz::require(isValidUtf8(parts.name) && isValidUtf8(parts.email), "the parts are UTF-8");
  const auto keys = PosterParts::keys(poster);
  fuzz::require(PosterParts::keys(poster) == keys, "keys are deterministic");
  PosterParts::nameSortKey(poster);
  PosterParts::emailSortKey(poster);
  PosterParts::emailKey(poster);
  return 0;
}
