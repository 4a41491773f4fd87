/*
 * Reduces a message-id to its bare form by dropping outer spaces and at most one bracket at each
 * end, then refuses the rest unless it is 3 to 248 bytes long, holds an "@" and has no space,
 * control byte or further bracket.
 */
#include "core/headers/MessageID.h"

#include <cstdint>

namespace plimsa::MessageID {

std::optional<std::string> normalize(std::string_view text) {
  const auto id = normalizedView(text);
  if (!id) return std::nullopt;
  return std::string(*id);
}

// The result views the caller's bytes, which must outlive it.
std::optional<std::string_view> normalizedView(std::string_view text) noexcept {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '<') text.remove_prefix(1);
  if (!text.empty() && text.back() == '>') text.remove_suffix(1);
  if (text.size() < 3 || text.size() > 248) return std::nullopt;
  bool at = false;
  for (const char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b <= 0x20 || b == '<' || b == '>' || b == 0x7F) return std::nullopt;
    at = at || b == '@';
  }
  if (!at) return std::nullopt;
  return text;
}

}  // namespace plimsa::MessageID
