// Par2Hash: a 16-byte value of the PAR2 format (a recovery set ID, a file ID or an MD5
// digest) held as two little-endian 64-bit words, so comparing and hashing are two word
// operations.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace plimsa {

struct Par2Hash {
  std::uint64_t a = 0;  // bytes 0 to 7
  std::uint64_t b = 0;  // bytes 8 to 15

  static Par2Hash fromBytes(const std::uint8_t* bytes) noexcept {
    Par2Hash hash;
    for (int i = 7; i >= 0; --i) hash.a = (hash.a << 8) | bytes[i];
    for (int i = 15; i >= 8; --i) hash.b = (hash.b << 8) | bytes[i];
    return hash;
  }

  std::array<std::uint8_t, 16> bytes() const noexcept {
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(a >> (8 * i));
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
    return out;
  }

  friend bool operator==(const Par2Hash&, const Par2Hash&) = default;
  friend auto operator<=>(const Par2Hash&, const Par2Hash&) = default;
};

struct Par2HashHasher {
  std::size_t operator()(const Par2Hash& hash) const noexcept {
    return std::hash<std::uint64_t>{}(hash.a * 0x9E3779B97F4A7C15ull ^ hash.b);
  }
};

}  // namespace plimsa
