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

bool isWebP(ByteView bytes) {
  return bytes.size() >= 12 && startsWith(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

std::int64_t littleEndian24(ByteView b, std::size_t at) {
  return std::int64_t{b[at]} | (std::int64_t{b[at + 1]} << 8) | (std::int64_t{b[at + 2]} << 16);
}
std::int64_t littleEndian32(ByteView b, std::size_t at) { return littleEndian24(b, at) | (std::int64_t{b[at + 3]} << 24); }

// The position of the first JPEG marker segment whose marker `wanted` accepts, walking the
// segments from the start; none when the bytes end first. Every position reached leaves at
// least ten bytes to read.
template <typename Wanted>
std::optional<std::size_t> jpegSegment(ByteView bytes, Wanted wanted) noexcept {
  const std::size_t n = bytes.size();
  if (n < 12 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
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
      } else if (wanted(marker)) {
        return i;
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

// A WebP's canvas (an extended file's header) or the size of its one picture (lossy or
// lossless), from the first chunk.
std::optional<std::pair<std::int64_t, std::int64_t>> webpSize(ByteView b) noexcept {
  if (b.size() < 30) return std::nullopt;
  if (std::memcmp(b.data() + 12, "VP8X", 4) == 0) return std::pair{littleEndian24(b, 24) + 1, littleEndian24(b, 27) + 1};
  if (std::memcmp(b.data() + 12, "VP8 ", 4) == 0) {
    if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
    return std::pair{littleEndian16(b, 26) & 0x3FFF, littleEndian16(b, 28) & 0x3FFF};
  }
  if (std::memcmp(b.data() + 12, "VP8L", 4) == 0) {
    if (b[20] != 0x2F) return std::nullopt;
    const std::int64_t bits = littleEndian32(b, 21);
    return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  return std::nullopt;
}

using Frames = std::vector<std::pair<std::int64_t, std::int64_t>>;

// GIF: the blocks after the screen and its colour table; an image descriptor states where
// the image lies and its size, extensions and image data are runs of sub-blocks.
void gifFrames(ByteView b, std::size_t most, Frames& found) {
  const std::size_t n = b.size();
  if (n < 13) return;
  std::size_t i = 13;
  if (b[10] & 0x80) i += 3 * (std::size_t{2} << (b[10] & 0x07));
  const auto skipSubBlocks = [&](std::size_t at) {
    while (at < n && b[at] != 0) at += std::size_t{b[at]} + 1;
    return at + 1;
  };
  while (i < n && found.size() < most) {
    if (b[i] == 0x21) {
      if (i + 2 > n) return;
      i = skipSubBlocks(i + 2);
    } else if (b[i] == 0x2C) {
      if (i + 10 > n) return;
      found.emplace_back(littleEndian16(b, i + 1) + littleEndian16(b, i + 5), littleEndian16(b, i + 3) + littleEndian16(b, i + 7));
      std::size_t at = i + 10;
      if (b[i + 9] & 0x80) at += 3 * (std::size_t{2} << (b[i + 9] & 0x07));
      i = skipSubBlocks(at + 1);  // past the code size
    } else {
      return;  // the trailer, or bytes no decoder goes past
    }
  }
}

// APNG: each frame control chunk states a frame's size and where it lies.
void pngFrames(ByteView b, std::size_t most, Frames& found) {
  const std::size_t n = b.size();
  std::size_t i = 8;
  while (i + 8 <= n && found.size() < most) {
    const auto length = static_cast<std::size_t>(bigEndian32(b, i));
    if (std::memcmp(b.data() + i + 4, "fcTL", 4) == 0) {
      if (i + 8 + 20 > n) return;
      found.emplace_back(bigEndian32(b, i + 20) + bigEndian32(b, i + 12), bigEndian32(b, i + 24) + bigEndian32(b, i + 16));
    }
    if (std::memcmp(b.data() + i + 4, "IDAT", 4) == 0 || length > n) return;
    i += length + 12;
  }
}

// WebP: each animation frame chunk states a frame's size and where it lies.
void webpFrames(ByteView b, std::size_t most, Frames& found) {
  const std::size_t n = b.size();
  std::size_t i = 12;
  while (i + 8 <= n && found.size() < most) {
    const auto length = static_cast<std::size_t>(littleEndian32(b, i + 4));
    if (std::memcmp(b.data() + i, "ANMF", 4) == 0) {
      if (i + 8 + 12 > n) return;
      found.emplace_back(2 * littleEndian24(b, i + 8) + littleEndian24(b, i + 14) + 1,
                         2 * littleEndian24(b, i + 11) + littleEndian24(b, i + 17) + 1);
    }
    if (length > n) return;
    i += 8 + length + (length & 1);
  }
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
  if (isWebP(bytes)) return webpSize(bytes);
  if (const auto frame = jpegSegment(bytes, isStartOfFrame))
    return std::pair{bigEndian16(bytes, *frame + 7), bigEndian16(bytes, *frame + 5)};
  return std::nullopt;
}

std::vector<std::pair<std::int64_t, std::int64_t>> frames(ByteView bytes, std::size_t most) {
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  if (startsWith(bytes, "GIF8")) {
    gifFrames(bytes, most, found);
  } else if (isPNG(bytes)) {
    pngFrames(bytes, most, found);
  } else if (isWebP(bytes)) {
    webpFrames(bytes, most, found);
  }
  return found;
}

bool heldWhole(ByteView bytes) noexcept {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  // A frame the walk does not reach may be any frame the decoder finds.
  const auto frame = jpegSegment(bytes, isStartOfFrame);
  if (!frame) return true;
  const std::uint8_t marker = bytes[*frame + 1];
  if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) return true;
  // A sequential picture whose first scan carries fewer components than the frame is
  // decoded scan by scan, so the decoder keeps the whole picture too. One whose first scan
  // lies beyond the bytes at hand is taken to be held whole as well.
  const auto scan = jpegSegment(bytes, [](std::uint8_t m) { return m == 0xDA; });
  return !scan || bytes[*scan + 4] < bytes[*frame + 9];
}

bool tooLarge(std::int64_t width, std::int64_t height, std::int64_t maxPixels) noexcept {
  if (width > maxSide || height > maxSide) return true;
  if (width < 0 || height < 0) return true;  // no picture states such a size
  // Both sides are at most maxSide here, so the product cannot overflow.
  return width * height > maxPixels;
}

}  // namespace plimsa::ImageProbe
