// libFuzzer target: any bytes as a news article, decoded as the article reader decodes it,
// with every text the reader shows and every attachment turned back into its file. The
// decoder never fails, so anything thrown here is a finding, and so is text that is not
// UTF-8 or a control character that reaches a text block.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "core/article/ArticleDecoder.h"
#include "core/article/ArticleWords.h"

namespace {

bool hasControl(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  const auto article = ArticleDecoder::decode(std::vector<std::uint8_t>(data, data + size));
  require(article.raw.size() == size, "the raw bytes are kept");
  require(article.bodyBytes >= 0 && static_cast<std::size_t>(article.bodyBytes) <= size, "the body lies in the input");
  const std::string raw = article.rawText();
  require(isValidUtf8(raw), "the source text is UTF-8");
  require(!isValidUtf8(fuzz::text(data, size)) || raw == fuzz::text(data, size), "UTF-8 source is kept as it is");
  for (const auto& line : article.headerLines) require(isValidUtf8(line), "header lines are UTF-8");
  for (const auto& header : article.headers) {
    require(isValidUtf8(header.name) && isValidUtf8(header.value), "headers are UTF-8");
    require(header.value.find('\t') == std::string::npos && !hasControl(header.value), "header values are clean");
  }
  for (const auto& block : article.blocks) {
    require(isValidUtf8(block.text), "block text is UTF-8");
    if (block.kind == ArticleBlock::Kind::text || block.kind == ArticleBlock::Kind::signature)
      require(!hasControl(block.text), "no control character reaches a text block");
    require(block.quote >= 0, "quote depths are not negative");
    if (block.kind != ArticleBlock::Kind::binary) continue;
    require(!block.binary.name.empty(), "attachments have names");
    require(block.binary.name.find('/') == std::string::npos, "attachment names are one path component");
    const auto file = block.binary.decoded();
    if (block.binary.form == ArticleBinary::Form::mime) require(file == block.binary.bytes, "MIME parts are their files");
    (void)ArticleWords::binaryLine(block.binary);
  }
  require(isValidUtf8(article.bodyText()), "the body text is UTF-8");
  // The pieces that only some parts reach, straight from the input.
  const std::string_view text = fuzz::text(data, size);
  (void)ArticleDecoder::parameters(repairUtf8(text));
  require(isValidUtf8(ArticleDecoder::htmlToText(repairUtf8(text))), "HTML becomes UTF-8 text");
  require(ArticleDecoder::quoteDepth(ArticleDecoder::decodeText(ByteView(data, size), std::nullopt)) >= 0,
          "quote depths are not negative");
  return 0;
}
