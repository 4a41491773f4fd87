// Small helpers shared by the library queries.
#pragma once

#include <charconv>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/text/Decimal.h"
#include "core/db/RefreshRecords.h"
#include "core/db/Statement.h"

namespace plimsa::query {

using plimsa::decimal;

// A decimal 64-bit integer: an optional sign (when allowed), then digits only; nothing on
// any other character or on overflow.
inline std::optional<std::int64_t> parseDecimal(std::string_view text, bool allowSign = true) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  if (allowSign && (text[0] == '+' || text[0] == '-')) digits = text.substr(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a minus sign but not a plus.
  const std::string_view number = text[0] == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Resets a cached statement when the scope ends, also on an exception.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& s) noexcept : s_(s) {}
  ~ResetOnExit() { s_.reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& s_;
};

// Binds the values, runs the statement to its end and resets it.
inline void runWith(Statement& s, std::initializer_list<SQLValue> values) {
  ResetOnExit guard(s);
  s.bind(values);
  s.run();
}

// Column 0 of the first row as text (a NULL as ""), nothing without a row; the statement
// is reset afterwards.
inline std::optional<std::string> firstText(Statement& s) {
  ResetOnExit guard(s);
  if (!s.step()) return std::nullopt;
  return s.columnText(0);
}

inline constexpr std::int64_t kFetchJobDone = FetchJobStates::rawValue(FetchJobState::done);
inline constexpr std::int64_t kFetchJobCancelled = FetchJobStates::rawValue(FetchJobState::cancelled);

}  // namespace plimsa::query
