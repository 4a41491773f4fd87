/*
 * Runs zlib's CRC-32 and Adler-32 over byte ranges, carrying the running value from slice to
 * slice.
 */
#include "testsupport/Checksums.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace plimsa::testsupport {

namespace {
// zlib takes lengths as uInt: feed large ranges in slices.
template <class F>
std::uint32_t fold(ByteView bytes, uLong value, F f) {
  // Half of uInt's maximum, so the cast below loses nothing.
  constexpr std::size_t slice = std::numeric_limits<uInt>::max() / 2;
  for (std::size_t at = 0; at < bytes.size(); at += slice) {
    const auto length = static_cast<uInt>(std::min(slice, bytes.size() - at));
    value = f(value, bytes.data() + at, length);
  }
  return static_cast<std::uint32_t>(value);
}
}  // namespace

// Passing an earlier result as seed continues that checksum; empty bytes return the seed.
std::uint32_t crc32Of(ByteView bytes, std::uint32_t seed) {
  return fold(bytes, seed, [](uLong v, const Bytef* p, uInt n) { return ::crc32(v, p, n); });
}

std::uint32_t adler32Of(ByteView bytes) {
  return fold(bytes, 1, [](uLong v, const Bytef* p, uInt n) { return ::adler32(v, p, n); });
}

}  // namespace plimsa::testsupport
