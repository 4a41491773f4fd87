// The decoded form of one news article: its raw bytes, its header lines and fields, and
// its body as blocks in reading order (text with a quote depth, signature, attachment,
// note). Plain values, freely copied between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa {

struct ArticleHeader {
  std::string name;   // as the article spells it, trimmed
  std::string value;  // unfolded and decoded

  friend bool operator==(const ArticleHeader&, const ArticleHeader&) = default;
};

// One file found in an article body.
struct ArticleBinary {
  enum class Form { yEnc, uuencode, mime };

  std::string name;  // a safe file name, never empty
  std::int64_t size = 0;
  Form form = Form::mime;
  // MIME: the decoded file. yEnc and uuencode: the encoded block as the article holds it,
  // from its begin line through the line break of its end line.
  std::vector<std::uint8_t> bytes;

  // The file's bytes, or nothing when the block does not give a whole file (damaged, or
  // one part of a file posted in several).
  std::optional<std::vector<std::uint8_t>> decoded() const;

  friend bool operator==(const ArticleBinary&, const ArticleBinary&) = default;
};

struct ArticleBlock {
  enum class Kind { text, signature, binary, note };

  Kind kind = Kind::text;
  std::string text;  // text, signature (beginning with its "-- " line) and note
  int quote = 0;     // quote depth of a text block
  ArticleBinary binary;

  static ArticleBlock textBlock(std::string text, int quote) { return {Kind::text, std::move(text), quote, {}}; }
  static ArticleBlock signatureBlock(std::string text) { return {Kind::signature, std::move(text), 0, {}}; }
  static ArticleBlock binaryBlock(ArticleBinary binary) { return {Kind::binary, {}, 0, std::move(binary)}; }
  static ArticleBlock noteBlock(std::string text) { return {Kind::note, std::move(text), 0, {}}; }

  friend bool operator==(const ArticleBlock&, const ArticleBlock&) = default;
};

struct DecodedArticle {
  std::vector<std::uint8_t> raw;
  std::vector<std::string> headerLines;  // one per raw head line, not unfolded
  std::vector<ArticleHeader> headers;    // in article order; repeated names stay apart
  std::vector<ArticleBlock> blocks;
  std::int64_t bodyBytes = 0;  // from the body's first byte to the end; 0 without a blank line

  // The value of the first header of that name, compared without regard to case.
  std::optional<std::string> value(std::string_view name) const;
  std::string from() const;
  std::string subject() const;
  std::string date() const;
  std::string newsgroups() const;
  std::string messageID() const;
  std::string references() const;

  // The whole article as text for the raw-source view; no byte is lost.
  std::string rawText() const;
  // Every block's text joined by line breaks; an attachment reads as its "Binary file" line.
  std::string bodyText() const;
  std::vector<ArticleBinary> binaries() const;

  friend bool operator==(const DecodedArticle&, const DecodedArticle&) = default;
};

}  // namespace plimsa
