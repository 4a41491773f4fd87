/*
 * Treats feeding zero bytes to a CRC register as a linear operation on its 32 bits, stored as one
 * column per bit. Precomputed powers of that operation let zeroShift skip long runs of zeros, and
 * the RollingCRC constructor uses zeroShift to prepare its tables for one window length.
 */
#include "core/par2/RollingCRC.h"

#include "core/base/CRC32.h"

namespace plimsa {

const std::array<std::uint32_t, 256>& crcTable() noexcept { return CRC32::tables()[0]; }

namespace {
using Operator = std::array<std::uint32_t, 32>;

std::uint32_t applyOperator(const Operator& op, std::uint32_t value) noexcept {
  std::uint32_t out = 0;
  for (int i = 0; value != 0; ++i, value >>= 1) {
    if (value & 1u) out ^= op[static_cast<std::size_t>(i)];
  }
  return out;
}

// Z^(2^i) for every i: squared once per process, so a shift costs one application per set
// bit of the count instead of a squaring per bit.
const std::array<Operator, 63>& zeroPowers() noexcept {
  static const std::array<Operator, 63> powers = [] {
    std::array<Operator, 63> out{};
    const auto& table = crcTable();
    for (int i = 0; i < 32; ++i) {
      const std::uint32_t bit = 1u << i;
      out[0][static_cast<std::size_t>(i)] = table[bit & 0xFF] ^ (bit >> 8);
    }
    for (std::size_t p = 1; p < out.size(); ++p) {
      // Applying an operator to its own columns squares it, which doubles the number of zero bytes
      // it stands for.
      for (std::size_t i = 0; i < 32; ++i) out[p][i] = applyOperator(out[p - 1], out[p - 1][i]);
    }
    return out;
  }();
  return powers;
}

}  // namespace

std::uint32_t zeroShift(std::uint32_t value, std::int64_t count) noexcept {
  if (count <= 0 || value == 0) return value;
  const auto& powers = zeroPowers();
  for (std::size_t p = 0; count != 0; ++p, count >>= 1) {
    // A count of 5 applies powers[0] and powers[2], that is 1 + 4 zero bytes.
    if (count & 1) value = applyOperator(powers[p], value);
  }
  return value;
}

RollingCRC::RollingCRC(std::int64_t windowLength) : window(windowLength) {
  const auto& table = crcTable();
  for (unsigned b = 1; b <= 128; b <<= 1) {
    leaving[b] = zeroShift(table[b], window);
    // Contributions combine by XOR, so only powers of two need a shift: leaving[6] is leaving[4] ^
    // leaving[2].
    for (unsigned i = 1; i < b; ++i) leaving[b + i] = leaving[b] ^ leaving[i];
  }
  // Covers the final inversion and the all-ones start value carried across the window. Neither
  // depends on the window's bytes, so one XOR converts between CRC and rolling state.
  mask = ~zeroShift(0xFFFFFFFFu, window);
}

}  // namespace plimsa
