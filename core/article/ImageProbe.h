// ImageProbe: a picture's format and pixel size from its leading bytes alone. It decodes
// nothing, so a file that is no picture, or whose pixels would cost too much memory, is
// refused before any image decoder sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/text/Utf8.h"

namespace plimsa::ImageProbe {

enum class Format { jpeg, png, gif, webp, bmp };

// "jpeg", "png", "gif", "webp", "bmp".
std::string_view rawValue(Format format) noexcept;
// The format of exactly one of those texts (case counts), else none.
std::optional<Format> formatNamed(std::string_view raw) noexcept;
// The uniform type identifier ("public.jpeg", ...).
std::string_view typeIdentifier(Format format) noexcept;

// The longest side a picture may have.
inline constexpr std::int64_t maxSide = 100'000;

std::optional<Format> format(ByteView bytes) noexcept;
// Width and height as the file states them: PNG's header, GIF's logical screen, BMP's
// header, JPEG's frame, WebP's canvas or its one picture; none for anything the header does
// not tell cheaply.
std::optional<std::pair<std::int64_t, std::int64_t>> dimensions(ByteView bytes) noexcept;

// The frames a decoder may make a canvas for besides the stated size, as far as `bytes`
// reach and at most `most` of them: each GIF image, APNG frame and WebP animation frame, as
// the extent from the canvas's corner to its far edge. A GIF whose screen states no size is
// drawn on a canvas as large as its first frame's extent, and a frame is never checked
// against its screen by every decoder, so each extent counts on its own.
std::vector<std::pair<std::int64_t, std::int64_t>> frames(ByteView bytes, std::size_t most = 64);

// Whether a JPEG's decoder holds every coefficient of the whole picture before it makes a
// row (progressive and hierarchical frames, or a first scan of fewer components than the
// frame), so that reducing it while decoding saves nothing; also a JPEG whose frame or first
// scan lies beyond `bytes` or past a segment it cannot walk. False for anything else.
bool heldWhole(ByteView bytes) noexcept;
// A side above maxSide, or more than maxPixels pixels in all.
bool tooLarge(std::int64_t width, std::int64_t height, std::int64_t maxPixels) noexcept;

}  // namespace plimsa::ImageProbe
