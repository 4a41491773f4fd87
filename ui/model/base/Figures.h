// Figures: the few number conversions the interface's words share, beside their text
// (decimal and fixedDecimal, core/base/text/Decimal.h). Safe for every input: doubles that
// do not fit a 64-bit integer are clamped, NaN counts as 0, sums saturate instead of wrapping.
#pragma once

#include <cstdint>

namespace plimsa::ui::figures {

// The value cut toward zero to a 64-bit integer, clamped; NaN gives 0.
std::int64_t whole(double value) noexcept;
// The value rounded to the nearest integer, halves away from zero, clamped; NaN gives 0.
std::int64_t rounded(double value) noexcept;
// a + b, held at the ends of the 64-bit range instead of wrapping.
std::int64_t add(std::int64_t a, std::int64_t b) noexcept;
// a - b, likewise.
std::int64_t subtract(std::int64_t a, std::int64_t b) noexcept;

}  // namespace plimsa::ui::figures
