#include "core/article/ImageProbe.h"

#include <array>
#include <cstring>

namespace plimsa::ImageProbe {
namespace {

constexpr std::array<std::uint8_t, 8> kPNG = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool startsWith(ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool isPNG(ByteView bytes) {
  return bytes.size() >= kPNG.size() && std::memcmp(bytes.data(), kPNG.data(), kPNG.size()) == 0;
}

std::int64_t bigEndian16(ByteView b, std::size_t at) { return (std::int64_t{b[at]} << 8) | b[at + 1]; }
std::int64_t littleEndian16(ByteView b, std::size_t at) { return (std::int64_t{b[at + 1]} << 8) | b[at]; }
std::int64_t bigEndian32(ByteView b, std::size_t at) {
  return (std::int64_t{b[at]} << 24) | (std::int64_t{b[at + 1]} << 16) | (std::int64_t{b[at + 2]} << 8) | b[at + 3];
}
// A signed 32-bit number's size; a top-down BMP stores its height below zero. Taken in 64
// bits, so the lowest 32-bit number has a size too.
std::int64_t littleEndianMagnitude32(ByteView b, std::size_t at) {
  const std::uint32_t raw = std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
                            (std::uint32_t{b[at + 3]} << 24);
  const auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
  return value < 0 ? -value : value;
}

bool isStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::string_view rawValue(Format format) noexcept {
  switch (format) {
    case Format::jpeg: return "jpeg";
    case Format::png: return "png";
    case Format::gif: return "gif";
    case Format::webp: return "webp";
    case Format::bmp: return "bmp";
  }
  return {};
}

std::optional<Format> formatNamed(std::string_view raw) noexcept {
  for (const Format f : {Format::jpeg, Format::png, Format::gif, Format::webp, Format::bmp})
    if (rawValue(f) == raw) return f;
  return std::nullopt;
}

std::string_view typeIdentifier(Format format) noexcept {
  switch (format) {
    case Format::jpeg: return "public.jpeg";
    case Format::png: return "public.png";
    case Format::gif: return "com.compuserve.gif";
    case Format::webp: return "org.webmproject.webp";
    case Format::bmp: return "com.microsoft.bmp";
  }
  return {};
}

std::optional<Format> format(ByteView bytes) noexcept {
  const std::size_t n = bytes.size();
  if (isPNG(bytes)) return Format::png;
  if (n < 3) return std::nullopt;
  if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return Format::jpeg;
  if (n < 6) return std::nullopt;
  if (startsWith(bytes, "GIF8") && (bytes[4] == '9' || bytes[4] == '7') && bytes[5] == 'a') return Format::gif;
  if (n < 12) return std::nullopt;
  if (startsWith(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) return Format::webp;
  if (n > 25 && startsWith(bytes, "BM")) return Format::bmp;
  return std::nullopt;
}

std::optional<std::pair<std::int64_t, std::int64_t>> dimensions(ByteView bytes) noexcept {
  const std::size_t n = bytes.size();
  if (n >= 24 && isPNG(bytes)) return std::pair{bigEndian32(bytes, 16), bigEndian32(bytes, 20)};
  if (n >= 10 && startsWith(bytes, "GIF8")) return std::pair{littleEndian16(bytes, 6), littleEndian16(bytes, 8)};
  if (n >= 26 && startsWith(bytes, "BM"))
    return std::pair{littleEndianMagnitude32(bytes, 18), littleEndianMagnitude32(bytes, 22)};
  if (n < 12 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  // JPEG: walk the marker segments to the first start-of-frame. Every position reached
  // leaves at least ten bytes to read.
  std::size_t i = 2;
  for (;;) {
    std::size_t next = 0;
    if (bytes[i] != 0xFF) {
      next = i + 1;
    } else {
      const std::uint8_t marker = bytes[i + 1];
      if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
        next = i + 2;
      } else if (marker == 0xFF) {
        next = i + 1;
      } else if (isStartOfFrame(marker)) {
        return std::pair{bigEndian16(bytes, i + 7), bigEndian16(bytes, i + 5)};
      } else {
        const std::int64_t length = bigEndian16(bytes, i + 2);
        if (length < 2) return std::nullopt;
        next = i + 2 + static_cast<std::size_t>(length);
      }
    }
    if (next + 9 >= n) return std::nullopt;
    i = next;
  }
}

bool tooLarge(std::int64_t width, std::int64_t height, std::int64_t maxPixels) noexcept {
  if (width > maxSide || height > maxSide) return true;
  if (width < 0 || height < 0) return true;  // no picture states such a size
  // Both sides are at most maxSide here, so the product cannot overflow.
  return width * height > maxPixels;
}

}  // namespace plimsa::ImageProbe
