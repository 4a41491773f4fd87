// Numbers as decimal text and back, never through the locale: whole numbers read straight
// from bytes without copies; written with to_chars as plain digits, padded with zeros,
// grouped by threes, with their noun, or with a fixed number of places. The one place the
// core and the interface write digits; the interface's locale-grouped counts are
// ui/model/base/Formatting.h's.
#pragma once

#include <charconv>
#include <concepts>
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

// Room for every 64-bit number, signed or not, in decimal.
using DecimalBuffer = char[24];

// The digits of `n` written into `buffer`, for a caller that must not allocate.
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string_view decimal(T n, DecimalBuffer& buffer) noexcept {
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

// "-205", "18446744073709551615": the digits, a minus sign first below zero.
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string decimal(T n) {
  DecimalBuffer buffer;
  return std::string(decimal(n, buffer));
}

// "07", "2024", "-05": the digits with zeros before them to at least `width` digits.
std::string paddedDecimal(std::int64_t n, std::size_t width);

// "1,234,567", "-1,000": the digits grouped by threes with commas, whatever the locale.
std::string groupedDecimal(std::int64_t n);

// "1 file", "0 files", "1001 files": the plain digits and `one` for exactly 1, else `many`.
std::string countedDecimal(std::int64_t n, std::string_view one, std::string_view many);

// The value with `decimals` places after a point, rounded as C's "%.*f" does; "inf", "-inf"
// and "nan" for those.
std::string fixedDecimal(double value, int decimals);

}  // namespace plimsa
