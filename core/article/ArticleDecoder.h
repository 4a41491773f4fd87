// ArticleDecoder: raw article bytes to a DecodedArticle. Decoding is a pure function of the
// bytes: it never fails, never throws and keeps nothing between calls; malformed input
// gives the best text the rules allow. Bytes that are not valid UTF-8 are read as
// Windows-1252 wherever text is made from them.
//
// The helpers below are the steps of decode, open to tests: the head side (lines, fields,
// charsets), the MIME part walk with its transfer encodings, and the text side (quotes,
// signatures, flowed text, HTML, inline yEnc and uuencode blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/article/DecodedArticle.h"
#include "core/base/text/Utf8.h"

namespace plimsa::ArticleDecoder {

using Bytes = std::vector<std::uint8_t>;

// A stretch [begin, end) of the bytes a helper was given.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const noexcept { return end - begin; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One header field after unfolding: its name and its raw value bytes.
struct Field {
  std::string name;
  Bytes value;
  friend bool operator==(const Field&, const Field&) = default;
};

// How text in a charset is read: UTF-8, or an ICU converter by name.
struct TextEncoding {
  bool utf8 = false;
  std::string name;  // the charset name as given (lower-cased, trimmed)
  friend bool operator==(const TextEncoding&, const TextEncoding&) = default;
};

// A header value with parameters: the main value lower-cased, and the parameters by
// lower-cased key (first occurrence wins).
struct Parameters {
  std::string value;
  std::map<std::string, std::string> parameters;
  const std::string* find(const std::string& key) const;
  friend bool operator==(const Parameters&, const Parameters&) = default;
};

// ---- The whole article.

DecodedArticle decode(std::vector<std::uint8_t> raw);
// The article as one text for the raw-source view: UTF-8 when valid, else line by line
// (UTF-8 where valid, else Windows-1252), line breaks kept.
std::string sourceText(ByteView raw);

// ---- Head side and charsets.

// The head and the body of a message or MIME part: split at the first blank line (empty,
// or one CR). Without a blank line all of it is head and the body is empty at the end.
std::pair<ByteRange, ByteRange> splitHead(ByteView bytes);
// The lines of `range`, each without its LF and one CR before it.
std::vector<ByteRange> lines(ByteView bytes, ByteRange range);
std::vector<ByteRange> lines(ByteView bytes);
// The unfolded fields of a run of head lines; lines without a colon and stray
// continuation lines are dropped.
std::vector<Field> fields(ByteView bytes, std::span<const ByteRange> headLines);
// The value bytes of the first field of that name (compared lower-cased), or null.
const Bytes* field(std::span<const Field> fields, std::string_view name);
// The encoding of a MIME charset name; none for no name, an empty one, a placeholder
// ("us-ascii", "unknown-8bit", ...) or a name no converter knows.
std::optional<TextEncoding> encoding(std::optional<std::string_view> charset);
// The bytes as text in that encoding; none when there is no encoding or they do not convert.
std::optional<std::string> decodeBytes(ByteView bytes, const std::optional<TextEncoding>& encoding);
std::string windows1252(ByteView bytes);
// A header value: UTF-8, else the article charset, else Windows-1252; encoded words
// decoded; tabs as spaces; control characters removed.
std::string headerValue(ByteView value, const std::optional<std::string>& articleCharset);
// Body text in a charset, with the UTF-8 and Windows-1252 fallbacks (per line when needed).
std::string decodeText(ByteView bytes, const std::optional<std::string>& charset);
// The texts of a run of consecutive lines of `bytes`, one per line.
std::vector<std::string> textLines(ByteView bytes, std::span<const ByteRange> run,
                                   const std::optional<std::string>& charset);

// ---- MIME parts and transfer encodings.

// Multipart bodies are split down to this depth; deeper multiparts are leaves.
inline constexpr int maxDepth = 7;
// Counted parts walked per article, across all nesting levels.
inline constexpr int maxParts = 200;

// The blocks of one message or part. `counter` is shared by the whole walk of an article.
std::vector<ArticleBlock> walk(std::span<const Field> fields, ByteView body, int depth, int& counter);
Parameters parameters(std::string_view value);
// The parts of a multipart body, as ranges of `body`; the preamble and epilogue are dropped.
std::vector<ByteRange> splitParts(ByteView body, std::string_view boundary);
Bytes quotedPrintable(ByteView bytes);
// Only the Base64 alphabet counts; a broken run gives no bytes.
Bytes base64(ByteView bytes);

// ---- Text bodies, quotes, signatures and inline attachments.

// A signature has at most this many lines after its "-- " line.
inline constexpr std::size_t maxSignatureLines = 39;

std::vector<ArticleBlock> textBlocks(ByteView bytes, const std::optional<std::string>& charset, bool flowed,
                                     bool deleteSpace);
// The text blocks and the signature of one text segment.
std::vector<ArticleBlock> segmentBlocks(std::vector<std::string> lines);
// Unwraps flowed text (RFC 3676).
std::vector<std::string> unflow(const std::vector<std::string>& lines, bool deleteSpace);
// The file name of a uuencode "begin" line ("begin", a mode of 3 or 4 octal digits, a name).
std::optional<std::string> uuBegin(ByteView line);
int quoteDepth(std::string_view line);
std::string htmlToText(std::string_view html);

}  // namespace plimsa::ArticleDecoder
