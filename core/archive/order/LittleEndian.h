// Little-endian integers in the order and title files, independent of the host's order.
#pragma once

#include <cstdint>
#include <vector>

namespace plimsa::LittleEndian {

// Writes the low byte first, so the 32-bit value 0x01020304 becomes 04 03 02 01. Exactly sizeof(T)
// bytes are added.
template <class T>
inline void append(std::vector<std::uint8_t>& out, T value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<std::uint8_t>(bits));
    bits >>= 8;
  }
}

// The caller provides sizeof(T) writable bytes at `at`; no alignment is needed.
template <class T>
inline void put(std::uint8_t* at, T value) noexcept {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    at[i] = static_cast<std::uint8_t>(bits);
    bits >>= 8;
  }
}

// Starts at the last byte, the most significant one, and shifts each further byte in below it.
template <class T>
inline T read(const std::uint8_t* at) noexcept {
  std::uint64_t bits = 0;
  for (std::size_t i = sizeof(T); i > 0; --i) bits = (bits << 8) | at[i - 1];
  return static_cast<T>(bits);
}

}  // namespace plimsa::LittleEndian
