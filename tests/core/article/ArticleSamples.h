// Helpers of the article tests: articles as text, blocks in a short readable form, and a
// small Base64 encoder for building MIME bodies.
#pragma once

#include <string>
#include <vector>

#include "core/article/ArticleDecoder.h"

namespace plimsa::test {

// Takes a view, so a std::string, a literal or a slice can be passed. A plain char pointer is read
// only up to its first NUL.
inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(asChars(bytes)); }

inline DecodedArticle decodeText(std::string_view article) { return ArticleDecoder::decode(bytesOf(article)); }

// "text0:...", "text2:...", "sig:...", "note:...", "yEnc:name:size", "uuencode:name:size",
// "mime:name:size".
inline std::string describe(const ArticleBlock& block) {
  // The switch has no default, so the return after it is reached only by a kind that is none of
  // the enumerators.
  switch (block.kind) {
    case ArticleBlock::Kind::text: return "text" + std::to_string(block.quote) + ":" + block.text;
    case ArticleBlock::Kind::signature: return "sig:" + block.text;
    case ArticleBlock::Kind::note: return "note:" + block.text;
    case ArticleBlock::Kind::binary: {
      const char* form = block.binary.form == ArticleBinary::Form::yEnc       ? "yEnc"
                         : block.binary.form == ArticleBinary::Form::uuencode ? "uuencode"
                                                                               : "mime";
      // The size printed is the one the block states, not the length of its bytes, which hold the
      // encoded text.
      return std::string(form) + ":" + block.binary.name + ":" + std::to_string(block.binary.size);
    }
  }
  return "?";
}

inline std::vector<std::string> describe(const std::vector<ArticleBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(describe(b));
  return out;
}

// lineLength must be above zero, because the last loop advances by it.
inline std::string base64Of(std::string_view data, std::size_t lineLength = 76) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The casts keep a byte above 0x7F from being sign-extended into the other two. "Man" makes
    // 0x4D616E, whose four six-bit groups 19, 22, 5 and 46 give "TWFu".
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    for (int k = 18; k >= 0; k -= 6) flat += alphabet[(v >> k) & 63];
  }
  // A single byte left over fills two digits and is padded to four: "M" ends as "TQ==".
  if (data.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    flat += alphabet[(v >> 18) & 63];
    flat += alphabet[(v >> 12) & 63];
    flat += "==";
  } else if (data.size() - i == 2) {
    // Two bytes left over fill three digits: "Ma" ends as "TWE=".
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    flat += alphabet[(v >> 18) & 63];
    flat += alphabet[(v >> 12) & 63];
    flat += alphabet[(v >> 6) & 63];
    flat += '=';
  }
  std::string out;
  // The last line gets its CRLF too, and empty data gives an empty string. 75 bytes make 100
  // digits, cut into lines of 76 and 24.
  for (std::size_t at = 0; at < flat.size(); at += lineLength) out += flat.substr(at, lineLength) + "\r\n";
  return out;
}

}  // namespace plimsa::test
