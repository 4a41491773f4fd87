// Small rules shared by the header ingest, the set-key index and the series regroup: time
// buckets, the number a key text may carry, and key hashes.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/text/Decimal.h"
#include "core/headers/FileKey.h"

namespace plimsa::ingest {

inline constexpr std::int64_t kThreeDays = 259200;
inline constexpr std::int64_t kSixHours = 21600;
inline constexpr std::int64_t kTwoDays = 172800;
inline constexpr std::int64_t kTwelveHours = 43200;

// Division rounded toward minus infinity, also for dates before 1970.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t threeDayBucket(std::int64_t date) noexcept { return floorDiv(date, kThreeDays); }
constexpr std::int64_t sixHourBucket(std::int64_t date) noexcept { return floorDiv(date, kSixHours); }

using plimsa::decimal;

// The signed decimal number after the key text's last U+001F, when that is all there is.
inline std::optional<std::int64_t> keyTextTotal(std::string_view key) noexcept {
  const auto at = key.rfind('\x1F');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view tail = key.substr(at + 1);
  if (tail.empty()) return std::nullopt;
  std::string_view digits = tail;
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits[0] == '-' && digits.size() == 1)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (digits[0] == '-' && tail[0] == '+') return std::nullopt;
  return value;
}

// The stored hash of one key text.
inline std::int64_t keyHash(std::string_view key) noexcept { return FileKey::asStored(FileKey::fnv1a({key})); }

// A key text with a number appended after U+001F.
inline std::string withBucket(std::string_view key, std::int64_t bucket) {
  std::string text(key);
  text += '\x1F';
  text += decimal(bucket);
  return text;
}

}  // namespace plimsa::ingest
