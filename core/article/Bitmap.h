// Bitmap: decoded pixels as a plain value, so that code without the platform's image types
// (the interface's models) can hold a picture and a view can draw it without a copy. The
// rows are 32-bit premultiplied ARGB words in the machine's byte order, `bytesPerRow` apart;
// the pixels are shared and never change once made.
#pragma once

#include <cstdint>
#include <memory>

namespace plimsa {

struct Bitmap {
  std::shared_ptr<const std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  std::int64_t bytesPerRow = 0;

  // The memory the pixels take.
  std::int64_t bytes() const noexcept { return bytesPerRow * height; }
  bool empty() const noexcept { return !pixels || width <= 0 || height <= 0; }

  // The same pixels: copies of one decoded picture are equal, two decodings never are.
  friend bool operator==(const Bitmap& a, const Bitmap& b) noexcept {
    return a.pixels == b.pixels && a.width == b.width && a.height == b.height && a.bytesPerRow == b.bytesPerRow;
  }
};

}  // namespace plimsa
