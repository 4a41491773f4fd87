/*
 * Answers questions about an already decoded article by computing each result afresh from its
 * stored fields, changing none of them. Header accessors all go through one name lookup, while the
 * body text and attachment list each walk the blocks in reading order. Attachments keep their
 * encoded form until asked for the file itself.
 */
#include "core/article/DecodedArticle.h"

#include "core/article/ArticleDecoder.h"
#include "core/article/ArticleWords.h"
#include "core/base/text/Unicode.h"
#include "core/download/UUDecode.h"
#include "core/download/YEnc.h"

namespace plimsa {

std::optional<std::vector<std::uint8_t>> ArticleBinary::decoded() const {
  switch (form) {
    case Form::mime:
      return bytes;
    case Form::uuencode: {
      auto result = UUDecode::decode(bytes);
      if (!result.sawBegin) return std::nullopt;
      return std::move(result.data);
    }
    case Form::yEnc: {
      YEncPart part;
      try {
        // A throw from the decoder becomes an empty result, so callers handle one kind of failure.
        part = YEnc::decode(bytes);
      } catch (const YEncError&) {
        return std::nullopt;
      }
      if (!part.crcOK || !part.sizeOK || !part.sawEnd) return std::nullopt;
      // One part of a file posted in several is never offered as the file.
      if (part.total && *part.total >= 2) return std::nullopt;
      // With a stated size of 500, begin 1 and end 500 pass, but end 400 or no end gives nothing.
      // A part without a begin skips both checks.
      if (part.begin) {
        if (*part.begin != 1) return std::nullopt;
        if (part.fileSize && (!part.end || *part.end != *part.fileSize)) return std::nullopt;
      }
      return std::move(part.data);
    }
  }
  return std::nullopt;
}

std::optional<std::string> DecodedArticle::value(std::string_view name) const {
  const std::string wanted = unicode::toLower(name);
  for (const ArticleHeader& header : headers)
    if (unicode::toLower(header.name) == wanted) return header.value;
  return std::nullopt;
}

// These accessors return the same empty string for an absent header and an empty one; value()
// tells them apart.
std::string DecodedArticle::from() const { return value("From").value_or(""); }
std::string DecodedArticle::subject() const { return value("Subject").value_or(""); }
std::string DecodedArticle::date() const { return value("Date").value_or(""); }
std::string DecodedArticle::newsgroups() const { return value("Newsgroups").value_or(""); }
std::string DecodedArticle::messageID() const { return value("Message-ID").value_or(""); }
std::string DecodedArticle::references() const { return value("References").value_or(""); }

std::string DecodedArticle::rawText() const { return ArticleDecoder::sourceText(raw); }

std::string DecodedArticle::bodyText() const {
  std::string out;
  bool first = true;
  for (const ArticleBlock& block : blocks) {
    // A flag, since testing out for emptiness would lose the break after an empty first block: ""
    // and "a" give a line break, then "a".
    if (!first) out += '\n';
    first = false;
    if (block.kind == ArticleBlock::Kind::binary) out += ArticleWords::binaryLine(block.binary);
    else out += block.text;
  }
  return out;
}

std::vector<ArticleBinary> DecodedArticle::binaries() const {
  std::vector<ArticleBinary> out;
  for (const ArticleBlock& block : blocks)
    if (block.kind == ArticleBlock::Kind::binary) out.push_back(block.binary);
  return out;
}

}  // namespace plimsa
