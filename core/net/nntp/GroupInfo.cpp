/*
 * Reads the three numbers of a GROUP answer; one that does not read rejects the whole answer.
 */
#include "core/net/nntp/GroupInfo.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

// A decimal with an optional sign, from 0 to 2^62.
std::optional<std::int64_t> groupNumber(std::string_view piece) {
  // from_chars takes a minus but no plus, so the plus goes first; a lone "+" leaves an empty
  // piece, refused below.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
  // With both ends at most 2^62, high - low + 1 cannot overflow.
  if (v < 0 || v > (std::int64_t(1) << 62)) return std::nullopt;
  return v;
}

}  // namespace

GroupInfo GroupInfo::parse(std::string_view text) {
  std::optional<std::int64_t> n[3];
  std::size_t pieces = 0;
  while (pieces < 3) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // At the last word find gives npos; the minimum turns that into the text's end.
    const auto end = std::min(text.find(' '), text.size());
    n[pieces++] = groupNumber(text.substr(0, end));
    text.remove_prefix(end);
  }
  if (pieces < 3 || !n[0] || !n[1] || !n[2]) throw DoorError::protocolError("GROUP answer");
  return GroupInfo{*n[0], *n[1], *n[2]};
}

}  // namespace plimsa
