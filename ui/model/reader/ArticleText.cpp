/*
 * Turns a decoded article into runs of text, each with a font and a colour. The raw mode uses only
 * the bytes, while the other two walk the blocks in order, after the header lines if those are
 * wanted.
 */
#include "ui/model/reader/ArticleText.h"

#include "core/article/ArticleDecoder.h"
#include "core/article/ArticleWords.h"

namespace plimsa::ui::ArticleText {

StyledText::Colour quoteColour(int depth) noexcept {
  // Adding 3 before the last % keeps the result within 0 to 2 for depths below 1 as well. Depth 4
  // gives 0, the first colour again; depth 0 gives -1, then 2, the third.
  switch (((depth - 1) % 3 + 3) % 3) {
    case 0: return StyledText::Colour::quote0;
    case 1: return StyledText::Colour::quote1;
    default: return StyledText::Colour::quote2;
  }
}

StyledText make(ByteView raw, const std::vector<std::string>& headerLines, const std::vector<ArticleBlock>& blocks,
                Mode mode) {
  using Font = StyledText::Font;
  using Colour = StyledText::Colour;
  StyledText styled;
  if (mode == Mode::rawSource) {
    styled.append(ArticleDecoder::sourceText(raw), Font::monospaced, Colour::label);
    return styled;
  }
  if (mode == Mode::allHeaders) {
    std::string head;
    for (std::size_t i = 0; i < headerLines.size(); ++i) {
      if (i > 0) head += '\n';
      head += headerLines[i];
    }
    // Ends the last header line and leaves one blank line above the body.
    head += "\n\n";
    styled.append(head, Font::monospaced, Colour::secondary);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const ArticleBlock& block = blocks[i];
    std::string piece;
    Font font = Font::body;
    Colour colour = Colour::label;
    switch (block.kind) {
      case ArticleBlock::Kind::text:
        piece = block.text;
        if (block.quote >= 1) colour = quoteColour(block.quote);
        break;
      case ArticleBlock::Kind::signature:
        piece = block.text;
        colour = Colour::tertiary;
        break;
      case ArticleBlock::Kind::binary:
        piece = ArticleWords::binaryLine(block.binary);
        font = Font::bold;
        colour = Colour::secondary;
        break;
      case ArticleBlock::Kind::note:
        piece = block.text;
        font = Font::small;
        colour = Colour::secondary;
        break;
    }
    // The newline goes between blocks, so the last one adds none and the text gets no empty line
    // at its end.
    if (i + 1 < blocks.size()) piece += '\n';
    styled.append(piece, font, colour);
  }
  return styled;
}

}  // namespace plimsa::ui::ArticleText
