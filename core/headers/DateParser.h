// Date fields of overview lines to Unix seconds (UTC), by three hand-written readers tried
// in order: RFC 5322, ISO 8601, then the asctime-like loose form. No locale, no platform
// date formatter. Years outside 1970 to 2200 are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plimsa::DateParser {

std::optional<std::int64_t> parse(std::string_view text);
std::optional<std::int64_t> parseRFC5322(std::string_view text);
std::optional<std::int64_t> parseISO(std::string_view text);
std::optional<std::int64_t> parseLoose(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date; the day is not checked against
// the month's length.
constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace plimsa::DateParser
