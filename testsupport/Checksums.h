// CRC-32 (the zlib and PNG polynomial, seed 0) and Adler-32 of byte ranges, for the
// producers that must write them byte-exact.
#pragma once

#include "core/base/Utf8.h"

#include <cstdint>

namespace plimsa::testsupport {

std::uint32_t crc32Of(ByteView bytes, std::uint32_t seed = 0);
std::uint32_t adler32Of(ByteView bytes);

}  // namespace plimsa::testsupport
