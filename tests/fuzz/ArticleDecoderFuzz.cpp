// libFuzzer target: any bytes as a news article, decoded as the article reader decodes it,
// with every text the reader shows and every attachment turned back into its file. The
// decoder never fails, so anything thrown here is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/article/ArticleDecoder.h"
#include "core/article/ArticleWords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto article = ArticleDecoder::decode(std::vector<std::uint8_t>(data, data + size));
  (void)article.rawText();
  (void)article.bodyText();
  (void)article.subject();
  (void)article.references();
  for (const auto& binary : article.binaries()) {
    (void)binary.decoded();
    (void)ArticleWords::binaryLine(binary);
  }
  // The pieces that only some parts reach, straight from the input.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ArticleDecoder::parameters(text);
  (void)ArticleDecoder::htmlToText(text);
  (void)ArticleDecoder::quoteDepth(ArticleDecoder::decodeText(ByteView(data, size), std::nullopt));
  return 0;
}
