/*
 * Strips control characters from UTF-8 text and reduces a message-id to its bare, checked form,
 * working byte by byte without the locale.
 */
#include "core/net/HeaderText.h"

#include "core/base/Utf8.h"

namespace plimsa::net {

std::string cleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size()) {
      // Only the pair is dropped: C2 85 vanishes, while C2 A0, a no-break space, fails the test
      // and both its bytes are kept.
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> normalizeMessageID(std::string_view id) {
  while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
  while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
  // Brackets go only as a pair, and spaces are trimmed again afterwards: "< a@b >" gives "a@b",
  // while "<a@b" keeps its bracket and is refused below.
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
  while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
  if (id.size() < 3 || id.size() > 248 || id.find('@') == std::string_view::npos) return std::nullopt;
  for (char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '<' || c == '>') return std::nullopt;
  }
  return std::string(id);
}

std::string decodeCleanText(std::string_view bytes) { return cleanText(utf8OrWindows1252(bytes)); }

}  // namespace plimsa::net
