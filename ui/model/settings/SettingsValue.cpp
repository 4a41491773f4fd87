#include "ui/model/settings/SettingsValue.h"

#include <cmath>
#include <limits>

namespace plimsa::ui {

bool SettingsValue::isNumber() const noexcept {
  return std::holds_alternative<bool>(value_) || std::holds_alternative<std::int64_t>(value_) ||
         std::holds_alternative<double>(value_);
}

std::optional<std::int64_t> SettingsValue::integer() const noexcept {
  if (const bool* f = std::get_if<bool>(&value_)) return *f ? 1 : 0;
  if (const auto* n = std::get_if<std::int64_t>(&value_)) return *n;
  if (const double* d = std::get_if<double>(&value_)) {
    if (std::isnan(*d)) return 0;
    // 2^63 is the first real past the range; everything below it converts exactly once cut.
    constexpr double past = 9223372036854775808.0;
    if (*d >= past) return std::numeric_limits<std::int64_t>::max();
    if (*d < -past) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<bool> SettingsValue::flag() const noexcept {
  if (const bool* f = std::get_if<bool>(&value_)) return *f;
  if (const auto* n = std::get_if<std::int64_t>(&value_)) return *n != 0;
  if (const double* d = std::get_if<double>(&value_)) return *d != 0;
  return std::nullopt;
}

std::optional<double> SettingsValue::real() const noexcept {
  if (const bool* f = std::get_if<bool>(&value_)) return *f ? 1.0 : 0.0;
  if (const auto* n = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*n);
  if (const double* d = std::get_if<double>(&value_)) return *d;
  return std::nullopt;
}

}  // namespace plimsa::ui
