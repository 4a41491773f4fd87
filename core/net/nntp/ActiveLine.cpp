/*
 * Turns one line of a LIST ACTIVE answer into a group's name and article range, and estimates the
 * group's size from that range.
 */
#include "core/net/nntp/ActiveLine.h"

#include <limits>
#include <vector>

#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa {

std::optional<ActiveLine> ActiveLine::parse(std::string_view raw) {
  const std::string line = HeaderDecoding::clean(utf8OrWindows1252(raw));
  // The pieces are views into `line`, which therefore has to outlive them; the name is copied out
  // at the end.
  std::string_view pieces[3];
  std::size_t found = 0;
  std::string_view rest = line;
  // Stops at the third piece, so the status is never looked at: "a.b 12 3 y" gives "a.b", high 12
  // and low 3.
  while (!rest.empty() && found < 3) {
    const auto space = rest.find(' ');
    const std::string_view piece = rest.substr(0, space);
    if (!piece.empty()) pieces[found++] = piece;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  if (found < 3) return std::nullopt;
  const auto high = parseDecimalBytes(pieces[1]);
  const auto low = parseDecimalBytes(pieces[2]);
  if (!high || !low) return std::nullopt;
  return ActiveLine{std::string(pieces[0]), *high, *low};
}

std::int64_t ActiveLine::countEstimate() const noexcept {
  if (high < low) return 0;
  // Both are at least 0, so the difference fits; only the one added may not.
  const std::int64_t span = high - low;
  return span == std::numeric_limits<std::int64_t>::max() ? span : span + 1;
}

}  // namespace plimsa
