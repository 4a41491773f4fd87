// CRC-32 arithmetic that verification needs beyond plain checksums: the effect of zero
// bytes on a register (PAR2 checksums a short last slice padded with zeros) and a CRC-32
// over a window that slides one byte at a time in constant time per byte.
#pragma once

#include <array>
#include <cstdint>

namespace plimsa {

// The register after `count` zero bytes are fed into the table-driven update
// (r = T[r & 0xFF] ^ (r >> 8)) from `value`, with no inversion; about log2(count) squarings
// of a 32x32 bit matrix. The CRC-32 of bytes followed by n zeros is ~zeroShift(~crc, n).
std::uint32_t zeroShift(std::uint32_t value, std::int64_t count) noexcept;

// The CRC-32 of bytes whose own CRC-32 is `crc`, zero-padded by `padding` bytes.
inline std::uint32_t paddedCRC(std::uint32_t crc, std::int64_t padding) noexcept {
  return ~zeroShift(~crc, padding);
}

struct RollingCRC {
  // `window` > 0.
  explicit RollingCRC(std::int64_t window);

  std::int64_t window;
  std::array<std::uint32_t, 256> leaving{};  // what a front byte contributes, moved on by the window
  std::uint32_t mask = 0;

  // The rolling state of a window whose CRC-32 is `crc`.
  std::uint32_t stateOf(std::uint32_t crc) const noexcept { return crc ^ mask; }
  std::uint32_t crcOf(std::uint32_t state) const noexcept { return state ^ mask; }
  // The state after byte `out` leaves the front and byte `in` enters at the back.
  std::uint32_t roll(const std::array<std::uint32_t, 256>& table, std::uint32_t state, std::uint8_t out,
                     std::uint8_t in) const noexcept {
    return table[(state ^ in) & 0xFF] ^ (state >> 8) ^ leaving[out];
  }
};

// The standard reflected CRC-32 table (polynomial 0xEDB88320).
const std::array<std::uint32_t, 256>& crcTable() noexcept;

}  // namespace plimsa
