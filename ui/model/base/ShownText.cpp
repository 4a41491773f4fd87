#include "ui/model/base/ShownText.h"

#include <algorithm>

#include "core/base/text/OutsideText.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"

namespace plimsa::ui::ShownText {

namespace {

// The shown form of a text, written one input character at a time.
struct ShownWriter {
  bool oneLine;
  std::string out;
  std::size_t scalars = 0;

  // Copies the run of printable ASCII at `i`, at most `most` characters, and moves past it:
  // most of most texts, taken at once.
  void plainRun(std::string_view text, std::size_t& i, std::size_t most) {
    const std::size_t stop = i + std::min(most, text.size() - i);
    std::size_t end = i;
    while (end < stop && static_cast<unsigned char>(text[end]) >= 0x20 && static_cast<unsigned char>(text[end]) < 0x7F) {
      ++end;
    }
    out.append(text.data() + i, end - i);
    scalars += end - i;
    i = end;
  }

  // Takes the character at `i` and moves past it; true when it wrote one.
  bool step(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
      ++scalars;
      return true;
    }
    const char32_t c = unicode::nextCodePoint(text, i);
    if (isLineBreak(c) || c == U'\t') {
      // CR LF is one break.
      if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
      out += oneLine || c == U'\t' ? ' ' : '\n';
      ++scalars;
      return true;
    }
    if (isHidden(c)) return false;
    appendUtf8(out, c);
    ++scalars;
    return true;
  }
};

bool continuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string shown(std::string_view text, bool oneLine) {
  constexpr std::size_t headScalars = maxCharacters / 2;
  constexpr std::size_t tailScalars = maxCharacters - headScalars - 1;
  ShownWriter head{oneLine, {}, 0};
  std::size_t i = 0;
  std::size_t headBytes = 0;
  std::size_t tailFrom = 0;
  // One character more than fits says that the text is cut; nothing beyond is read here.
  while (i < text.size() && head.scalars <= maxCharacters) {
    const std::size_t before = head.scalars;
    // A run stops where the kept beginning ends, so that its place is known.
    head.plainRun(text, i, before < headScalars ? headScalars - before : maxCharacters + 1 - before);
    if (head.scalars == before && i < text.size()) head.step(text, i);
    if (before < headScalars && head.scalars >= headScalars) {
      headBytes = head.out.size();
      tailFrom = i;
    }
  }
  if (head.scalars <= maxCharacters) return std::move(head.out);

  // The end of the text, read from a window at its end that holds enough characters, never
  // before the kept beginning: the middle is skipped unread. The window starts as small as
  // the characters it needs can be and grows while hidden or longer characters leave it short.
  ShownWriter tail{oneLine, {}, 0};
  for (std::size_t window = tailScalars;; window *= 4) {
    std::size_t from = std::max(tailFrom, text.size() - std::min(text.size(), window));
    while (from < text.size() && from > tailFrom && continuationByte(text[from])) ++from;
    tail = ShownWriter{oneLine, {}, 0};
    for (std::size_t at = from; at < text.size();) {
      const std::size_t before = at;
      tail.plainRun(text, at, text.size() - at);
      if (at == before) tail.step(text, at);
    }
    if (tail.scalars >= tailScalars || from == tailFrom) break;
  }
  std::size_t start = tail.out.size();
  for (std::size_t kept = 0; start > 0 && kept < tailScalars;) {
    --start;
    if (!continuationByte(tail.out[start])) ++kept;
  }
  head.out.resize(headBytes);
  head.out += cutMark;
  head.out.append(tail.out, start);
  return std::move(head.out);
}

}  // namespace

std::string line(std::string_view text) { return shown(text, true); }

std::string lines(std::string_view text) { return shown(text, false); }

}  // namespace plimsa::ui::ShownText
