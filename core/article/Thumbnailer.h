// Thumbnailer: the small JPEG that stands for a set on its card, made from a fetched picture
// with QtGui: at most 640 pixels on its longer side, in the picture's proportions and stored
// orientation, transparent areas white, quality 80. Anything that is not a picture of a known
// format, or that states a size over the limits (its own, a canvas's or a frame's), is refused
// before it is decoded. Stateless; any thread, no display needed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/text/Utf8.h"

namespace plimsa::Thumbnailer {

inline constexpr int maxSide = 640;
inline constexpr std::int64_t maxPixels = 64'000'000;
// Most pixels its decoding may hold at once (a JPEG is reduced while it is decoded to stay
// within them; any other picture must fit whole).
inline constexpr std::int64_t heldPixels = std::int64_t{4096} * 4096;

// The card picture's JPEG, or none when the picture is refused or cannot be made.
std::optional<std::vector<std::uint8_t>> jpeg(ByteView picture);

}  // namespace plimsa::Thumbnailer
