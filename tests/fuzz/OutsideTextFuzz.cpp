// Text a server says, made fit for a sentence: whatever the bytes, the result is one line of
// valid UTF-8 with no control, bidi or separator character, at most the given number of
// characters, and a second pass changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "core/base/text/Graphemes.h"
#include "core/base/text/OutsideText.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"

namespace {

// Control characters, line and paragraph separators and the bidi controls and marks.
bool harmful(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  if (size == 0) return 0;
  // The first byte chooses the bound, so short inputs reach the cut too.
  const std::size_t characters = 1 + data[0] % 40;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string once = outsideText(text, characters);
  require(isValidUtf8(once), "the text is valid UTF-8");
  for (std::size_t at = 0; at < once.size();)
    require(!harmful(unicode::nextCodePoint(once, at)), "no control, separator or bidi character is left");
  require(graphemes::count(once) <= characters, "the text keeps to its bound");
  require(outsideText(once, characters) == once, "a second pass changes nothing");
  return 0;
}
