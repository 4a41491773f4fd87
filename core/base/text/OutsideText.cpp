#include "core/base/text/OutsideText.h"

#include "core/base/text/Graphemes.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"

namespace plimsa {
bool isLineBreak(char32_t c) noexcept {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isHidden(char32_t c) noexcept {
  if (c < 0x20) return c != U'\t' && !isLineBreak(c);
  if (c < 0x7F) return false;
  if (c < 0xA0) return c != 0x85;
  if (c == 0x200C || c == 0x200D) return false;
  if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0) return true;
  return unicode::isFormat(c);
}

std::string outsideText(std::string_view text, std::size_t characters) {
  const std::string valid = isValidUtf8(text) ? std::string(text) : repairUtf8(text);
  std::string kept;
  kept.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::nextCodePoint(valid, i);
    // A control becomes a space, so that words it separated stay apart; the white space
    // rule below then folds it with its neighbours.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isLineBreak(c)) {
      kept += ' ';
      continue;
    }
    if (isHidden(c)) continue;
    kept.append(valid, start, i - start);
  }
  // Line and paragraph separators are white space: they end up as one space like the rest.
  std::string line = unicode::collapseWhiteSpace(kept);
  if (graphemes::count(line) <= characters) return line;
  if (characters == 0) return {};
  // No space is left hanging before the ellipsis.
  return std::string(unicode::trimWhiteSpace(graphemes::prefix(line, characters - 1))) + "\u2026";
}

}  // namespace plimsa
