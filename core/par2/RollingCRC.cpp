#include "core/par2/RollingCRC.h"

#include "core/base/CRC32.h"

namespace plimsa {

const std::array<std::uint32_t, 256>& crcTable() noexcept { return CRC32::tables()[0]; }

namespace {
using Operator = std::array<std::uint32_t, 32>;

std::uint32_t applyOperator(const Operator& op, std::uint32_t value) noexcept {
  std::uint32_t out = 0;
  for (int i = 0; value != 0; ++i, value >>= 1) {
    if (value & 1u) out ^= op[i];
  }
  return out;
}
}  // namespace

std::uint32_t zeroShift(std::uint32_t value, std::int64_t count) noexcept {
  if (count <= 0 || value == 0) return value;
  const auto& table = crcTable();
  Operator op;
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t bit = 1u << i;
    op[i] = table[bit & 0xFF] ^ (bit >> 8);
  }
  while (true) {
    if (count & 1) value = applyOperator(op, value);
    if (count < 2) break;
    Operator squared;
    for (int i = 0; i < 32; ++i) squared[i] = applyOperator(op, op[i]);
    op = squared;
    count >>= 1;
  }
  return value;
}

RollingCRC::RollingCRC(std::int64_t windowLength) : window(windowLength) {
  const auto& table = crcTable();
  for (unsigned b = 1; b <= 128; b <<= 1) {
    leaving[b] = zeroShift(table[b], window);
    for (unsigned i = 1; i < b; ++i) leaving[b + i] = leaving[b] ^ leaving[i];
  }
  mask = ~zeroShift(0xFFFFFFFFu, window);
}

}  // namespace plimsa
