/*
 * Splits a line into tokens once, at construction, and answers lookups from that list. The number
 * parsers are separate from it and strict: the sign is taken off and the remaining digits are
 * checked before std::from_chars sees them, because from_chars accepts no "+" and, for unsigned
 * types, no "-".
 */
#include "core/download/KeywordLine.h"

#include <charconv>

namespace plimsa {
namespace {

bool allDigits(std::string_view text, int base) {
  for (const char c : text) {
    const bool digit = (c >= '0' && c <= '9') ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return false;
  }
  return !text.empty();
}

// The sign and the digits of a number; false when there are no digits or other bytes.
bool splitSign(std::string_view& text, bool& negative, int base) {
  negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return allDigits(text, base);
}

}  // namespace

KeywordLine::KeywordLine(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t space = line.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    const std::string_view token = line.substr(pos, end - pos);
    // Without a further space this becomes size + 1 and ends the loop. Doubled spaces yield an
    // empty token, which has no "=" and is skipped.
    pos = end + 1;
    const std::size_t equals = token.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(token.substr(0, equals));
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The split is at the first "=", so "name=a=b" keeps the value "a=b".
    tokens_.emplace_back(std::move(key), token.substr(equals + 1));
  }
}

std::optional<std::string_view> KeywordLine::value(std::string_view key) const {
  for (auto it = tokens_.rbegin(); it != tokens_.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative;
  if (!splitSign(text, negative, 10)) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // A negative number may reach 2^63, one more than a positive one. That magnitude is returned as
  // INT64_MIN directly, since negating it as a signed value would overflow.
  if (magnitude > limit + 1) return std::nullopt;
  return magnitude == limit + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint32_t> parseChecksum(std::string_view text) {
  // The cut comes before the sign is read: "0x1234ABCD" becomes "1234ABCD", and a sign ahead of
  // eight digits is dropped with the rest.
  if (text.size() > 8) text = text.substr(text.size() - 8);
  bool negative;
  if (!splitSign(text, negative, 16)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

}  // namespace plimsa
