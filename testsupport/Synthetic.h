// Synthetic: pure, deterministic producers of made-up content: reproducible pseudo-random
// bytes, RFC 5322 date lines, uncompressed PNG pictures and overview lines. Same arguments,
// same bytes, on every machine.
#pragma once

#include "core/base/text/Utf8.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plimsa::testsupport {

using Bytes = std::vector<std::uint8_t>;

namespace Synthetic {

// `count` bytes of a 64-bit xorshift generator started from `seed`.
Bytes bytes(std::size_t count, std::uint64_t seed);

// "Thu, 01 Jan 1970 00:00:00 +0000" for 0 seconds since 1970, in UTC.
std::string rfcDate(std::int64_t seconds);

// A PNG of RGB pixels (3 bytes a pixel, rows top to bottom), stored without compression.
// Missing pixel bytes are taken as black.
Bytes png(std::uint32_t width, std::uint32_t height, ByteView pixels);
// A noise picture whose pixels are bytes(width * height * 3, seed).
Bytes png(std::uint32_t width, std::uint32_t height, std::uint64_t seed);
// A light checkerboard of 20-pixel squares that brightens slightly towards the bottom.
Bytes brightPNG(std::uint32_t width, std::uint32_t height);

// The overview line of one post: number, subject, poster, date, <message-id>, references,
// byte count and line count joined by TAB, without line end.
Bytes overviewLine(std::int64_t number, ByteView subject, ByteView from, std::int64_t date,
                   const std::string& messageID, std::int64_t bytes,
                   const std::string& references);

// A word of letters only for `n` ("a" for 0, "ba" for 26, ...), so that names made from it
// are each their own and no run of digits in them makes posts one series.
std::string letters(std::int64_t n);

}  // namespace Synthetic

}  // namespace plimsa::testsupport
