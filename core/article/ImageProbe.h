// ImageProbe: a picture's format and pixel size from its leading bytes alone. It decodes
// nothing, so a file that is no picture, or whose pixels would cost too much memory, is
// refused before any image decoder sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/Utf8.h"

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
// Width and height as the file states them (PNG, GIF, BMP, JPEG); none for WebP and for
// anything the header does not tell cheaply.
std::optional<std::pair<std::int64_t, std::int64_t>> dimensions(ByteView bytes) noexcept;
// A side above maxSide, or more than maxPixels pixels in all.
bool tooLarge(std::int64_t width, std::int64_t height, std::int64_t maxPixels) noexcept;

}  // namespace plimsa::ImageProbe
