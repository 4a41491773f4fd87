/*
 * Names are decoded to UTF-8 first and then filtered byte by byte, and trimming runs on that
 * filtered text, so a space that stood behind a control character is trimmed too.
 */
#include "core/download/HeaderName.h"

#include "core/base/text/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace plimsa {
namespace {

bool isSpaceSeparator(UChar32 c) { return u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

std::string headerName(std::string_view bytes) {
  const std::string text = utf8OrWindows1252(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Bytes below 0x80 never occur inside a multi-byte UTF-8 sequence, so dropping one here cannot
    // split a character.
    if (b < 0x20 || b == 0x7F) continue;
    // U+0080-U+009F are C2 80 - C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string trimmedHeaderName(std::string_view bytes) {
  const std::string text = headerName(bytes);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0, end = length;
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!isSpaceSeparator(c)) break;
    begin = next;
  }
  // Stopping at begin means a name made only of spaces ends as an empty string, not a negative
  // length.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, 0, previous, c);
    if (!isSpaceSeparator(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace plimsa
