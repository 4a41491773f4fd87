// Thumbnailer: the small JPEG that stands for a set on its card, made from a fetched picture
// with QtGui: at most 640 pixels on its longer side, in the picture's proportions and stored
// orientation, transparent areas white, quality 80. Anything that is not a picture of a known
// format, or that states a size over the limits, is refused before it is decoded. Stateless;
// any thread, no display needed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/Utf8.h"

namespace plimsa::Thumbnailer {

inline constexpr int maxSide = 640;
inline constexpr std::int64_t maxPixels = 64'000'000;

// The card picture's JPEG, or none when the picture is refused or cannot be made.
std::optional<std::vector<std::uint8_t>> jpeg(ByteView picture);

}  // namespace plimsa::Thumbnailer
