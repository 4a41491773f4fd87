/*
 * Turns doubles into 64-bit integers and adds or subtracts such integers, stopping at the range's
 * ends where a plain cast or sum would be undefined.
 */
#include "ui/model/base/Figures.h"

#include <cmath>
#include <limits>

namespace plimsa::ui::figures {
namespace {

constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
constexpr auto kLeast = std::numeric_limits<std::int64_t>::min();
// 2^63 exactly: the first double above every 64-bit integer.
constexpr double kBeyond = 9223372036854775808.0;

std::int64_t clamped(double integral) noexcept {
  if (std::isnan(integral)) return 0;
  // kMost as a double would round up to 2^63, so 2^63 itself must already clamp; -2^63 still fits
  // the cast.
  if (integral >= kBeyond) return kMost;
  if (integral < -kBeyond) return kLeast;
  return static_cast<std::int64_t>(integral);
}

}  // namespace

std::int64_t whole(double value) noexcept { return clamped(std::trunc(value)); }

std::int64_t rounded(double value) noexcept { return clamped(std::round(value)); }

std::int64_t add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Only operands of like sign overflow, so b's sign tells which end was passed.
  return b > 0 ? kMost : kLeast;
}

std::int64_t subtract(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMost : kLeast;
}

}  // namespace plimsa::ui::figures
