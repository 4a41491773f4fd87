// Whole numbers as decimal text and back, never through the locale: read straight from
// bytes without copies, written with to_chars.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {

// 1 to 19 ASCII digits and nothing else (no sign, no spaces), at most 9223372036854775807.
constexpr std::optional<std::int64_t> parseDecimalBytes(std::string_view bytes) noexcept {
  if (bytes.empty() || bytes.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : bytes) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// An optional "+" or "-", then only digits, fitting a signed 64-bit number.
constexpr std::optional<std::int64_t> parseSignedDecimal(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

inline std::string decimal(std::int64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

}  // namespace plimsa
