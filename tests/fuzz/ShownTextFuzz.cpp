// Every text from outside passes through the shown-text helper before a widget sees it. Any
// bytes come out as valid UTF-8 within the bound, without bidirectional controls, hidden
// characters or (in one line) line breaks; shown once more they stay as they are, and a text
// of lines read as one line is the text read as one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "tests/fuzz/FuzzInput.h"
#include "ui/model/base/ShownText.h"

namespace {

void checkShown(const std::string& shown, bool oneLine) {
  using plimsa::fuzz::require;
  require(plimsa::isValidUtf8(shown), "a shown text is UTF-8");
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < shown.size(); ++scalars) {
    const char32_t c = plimsa::unicode::nextCodePoint(shown, i);
    require(!plimsa::ui::ShownText::isHidden(c), "no hidden character or bidirectional control is shown");
    require(!plimsa::ui::ShownText::isLineBreak(c) || (!oneLine && c == U'\n'),
            "a line holds no break; lines break with a line feed only");
  }
  require(scalars <= plimsa::ui::ShownText::maxCharacters, "a shown text stays within the bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa::ui;
  const auto text = plimsa::fuzz::text(data, size);
  const std::string line = ShownText::line(text);
  const std::string lines = ShownText::lines(text);
  checkShown(line, true);
  checkShown(lines, false);
  plimsa::fuzz::require(ShownText::line(line) == line, "a line shown again is the same line");
  plimsa::fuzz::require(ShownText::lines(lines) == lines, "lines shown again are the same lines");
  plimsa::fuzz::require(ShownText::line(lines) == line, "lines shown as one line are the text as one line");
  return 0;
}
