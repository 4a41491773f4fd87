/*
 * Checks message-ids and strips them to the bare form on a view of the caller's text; normalize
 * only adds the copy.
 */
#include "core/net/MessageID.h"

#include <array>
#include <cstdint>

namespace plimsa::MessageID {

std::optional<std::string> normalize(std::string_view text) {
  const auto id = normalizedView(text);
  if (!id) return std::nullopt;
  return std::string(*id);
}

std::optional<std::string_view> normalizedView(std::string_view text) noexcept {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Each bracket is removed on its own, so "<a@b" also gives "a@b". No second trim follows: the
  // inner space in "< a@b>" is refused by the table.
  if (!text.empty() && text.front() == '<') text.remove_prefix(1);
  if (!text.empty() && text.back() == '>') text.remove_suffix(1);
  if (text.size() < 3 || text.size() > 248) return std::nullopt;
  // One table look-up a byte: every part line of a refresh passes through here.
  static constexpr auto kRefused = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b <= 0x20; ++b) t[static_cast<std::size_t>(b)] = true;
    t['<'] = t['>'] = t[0x7F] = true;
    return t;
  }();
  for (const char ch : text) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes.
    if (kRefused[static_cast<std::uint8_t>(ch)]) return std::nullopt;
  }
  if (text.find('@') == std::string_view::npos) return std::nullopt;
  return text;
}

}  // namespace plimsa::MessageID
