/*
 * Splits UTF-8 text into the characters a reader sees by finding the byte offset of every break.
 * Counting and cutting both work from that one list, which holds one entry more than there are
 * characters. Plain ASCII takes a quick path without ICU; other text goes through a break iterator
 * that each thread keeps for itself.
 */
#include "core/base/text/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

#include "core/base/Error.h"

namespace plimsa::graphemes {
namespace {

// Making a break iterator loads rules; each thread keeps one and points it at new text.
icu::BreakIterator& iterator() {
  // If making it throws, the variable stays unset and the thread's next call tries again.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) throw Error("The Unicode character data is missing.");
    return made;
  }();
  return *it;
}

bool isAscii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;  // CR LF is one character
  }
  return true;
}

}  // namespace

std::vector<std::size_t> boundaries(std::string_view utf8) {
  std::vector<std::size_t> out;
  out.reserve(utf8.size() + 1);
  if (isAscii(utf8)) {
    for (std::size_t i = 0; i <= utf8.size(); ++i) out.push_back(i);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw Error("The Unicode character data is missing.");
  auto& it = iterator();
  it.setText(text, status);
  if (U_FAILURE(status)) {
    utext_close(text);
    throw Error("The Unicode character data is missing.");
  }
  for (std::int32_t at = it.first(); at != icu::BreakIterator::DONE; at = it.next()) {
    out.push_back(static_cast<std::size_t>(at));
  }
  // Leave the iterator pointing at nothing before the text goes.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  it.setText(empty, status);
  utext_close(text);
  utext_close(empty);
  if (out.empty() || out.back() != utf8.size()) out.push_back(utf8.size());
  return out;
}

// The list is never empty (empty text gives {0}, so 0 characters), which keeps the subtraction
// from wrapping.
std::size_t count(std::string_view utf8) { return boundaries(utf8).size() - 1; }

std::string_view prefix(std::string_view utf8, std::size_t characters) {
  if (characters >= utf8.size()) return utf8;  // never more characters than bytes
  const auto b = boundaries(utf8);
  if (characters + 1 >= b.size()) return utf8;
  // For "abc" and 2 the offsets are {0, 1, 2, 3}, so the cut is at byte 2 and leaves "ab".
  return utf8.substr(0, b[characters]);
}

}  // namespace plimsa::graphemes
