// Arithmetic on article numbers. The numbers come from news servers and cannot be trusted: a
// GROUP answer may name a high near 2^63, so every sum, difference and count saturates at the
// ends of the signed 64-bit range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace plimsa {

// A closed stretch lo...hi of article numbers (both ends included).
struct ArticleRange {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  friend bool operator==(const ArticleRange&, const ArticleRange&) = default;
};

namespace ArticleNumbers {

inline constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? largest : smallest;
}

constexpr std::int64_t subtract(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? largest : smallest;
}

constexpr std::int64_t multiply(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? smallest : largest;
}

// How many numbers lo...hi holds: 0 when hi < lo, at most the largest Int64 (the range
// 0...largest holds one more, which no count can say).
constexpr std::int64_t count(std::int64_t lo, std::int64_t hi) noexcept {
  if (hi < lo) return 0;
  const auto n = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return n >= static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int64_t>(n + 1);
}

// The numbers a GROUP answer offers: max(low, 1)...high; none for an empty group, which is
// also what a low above its high means.
constexpr std::optional<ArticleRange> ofGroup(std::int64_t low, std::int64_t high) noexcept {
  const std::int64_t lo = low < 1 ? 1 : low;
  if (high < lo) return std::nullopt;
  return ArticleRange{lo, high};
}

}  // namespace ArticleNumbers

}  // namespace plimsa
