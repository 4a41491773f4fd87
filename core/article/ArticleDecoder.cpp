// The head side of the article decoder: head and body, lines, fields and their values,
// charsets and the text fallbacks the body side shares; and decode, which joins both sides.
#include "core/article/ArticleDecoder.h"

#include <array>

#include "core/base/text/Unicode.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa::ArticleDecoder {
namespace {

// Charset names that say nothing about the bytes; such text is read as UTF-8 with the
// Windows-1252 fallback.
constexpr std::array<std::string_view, 5> kPlaceholders = {"us-ascii", "ascii", "unknown-8bit", "x-user-defined",
                                                           "unknown"};

std::string lowered(std::string_view text) { return unicode::toLower(text); }

std::string utf8OrCp1252(ByteView bytes) { return utf8OrWindows1252(asChars(bytes)); }

// The pieces of a text cut at every LF, each without one trailing CR.
std::vector<std::string> cutAtLineFeeds(std::string_view text) {
  // There is always at least one piece, and a final LF yields an empty last one: "a\r\nb" gives
  // "a" and "b", while "a\n" gives "a" and "". lines() differs here and gives one line for "a\n".
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto lf = text.find('\n', start);
    std::string_view piece = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.emplace_back(piece);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

}  // namespace

// The blank line belongs to neither range. For "A: b\r\n\r\nxy" the head is [0, 6), including its
// last line break, and the body is [8, 10).
std::pair<ByteRange, ByteRange> splitHead(ByteView bytes) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    const std::size_t length = i - lineStart;
    if (length == 0 || (length == 1 && bytes[lineStart] == '\r')) return {{0, lineStart}, {i + 1, bytes.size()}};
    lineStart = i + 1;
  }
  return {{0, bytes.size()}, {bytes.size(), bytes.size()}};
}

std::vector<ByteRange> lines(ByteView bytes, ByteRange range) {
  std::vector<ByteRange> out;
  std::size_t start = range.begin;
  for (std::size_t i = range.begin; i < range.end; ++i) {
    if (bytes[i] != '\n') continue;
    std::size_t end = i;
    if (end > start && bytes[end - 1] == '\r') --end;
    out.push_back({start, end});
    start = i + 1;
  }
  // A last line without an LF still counts, but nothing is added after a final LF.
  if (start < range.end) {
    std::size_t end = range.end;
    if (bytes[end - 1] == '\r') --end;
    out.push_back({start, end});
  }
  return out;
}

std::vector<ByteRange> lines(ByteView bytes) { return lines(bytes, {0, bytes.size()}); }

std::vector<Field> fields(ByteView bytes, std::span<const ByteRange> headLines) {
  std::vector<Field> out;
  for (const ByteRange& line : headLines) {
    // Keeps the read of text[0] below in bounds.
    if (line.size() == 0) continue;
    const auto text = bytes.subspan(line.begin, line.size());
    if (text[0] == ' ' || text[0] == '\t') {
      // Unfolding: only the line break goes; the leading white space stays.
      if (!out.empty()) out.back().value.insert(out.back().value.end(), text.begin(), text.end());
      continue;
    }
    std::size_t colon = 0;
    while (colon < text.size() && text[colon] != ':') ++colon;
    if (colon == text.size()) continue;
    Field f;
    // The name is made valid UTF-8 before trimming, while the value stays raw bytes: its charset
    // is known only after Content-Type has been looked up among these same fields.
    f.name = std::string(unicode::trimSpaceSeparators(repairUtf8(asChars(text.first(colon)))));
    std::size_t valueStart = colon + 1;
    while (valueStart < text.size() && (text[valueStart] == ' ' || text[valueStart] == '\t')) ++valueStart;
    f.value.assign(text.begin() + static_cast<std::ptrdiff_t>(valueStart), text.end());
    out.push_back(std::move(f));
  }
  return out;
}

// The result points into the caller's fields, so it lives only as long as they do.
const Bytes* field(std::span<const Field> fields, std::string_view name) {
  const std::string wanted = lowered(name);
  for (const Field& f : fields)
    if (lowered(f.name) == wanted) return &f.value;
  return nullptr;
}

std::optional<TextEncoding> encoding(std::optional<std::string_view> charset) {
  if (!charset) return std::nullopt;
  const std::string name(unicode::trimWhiteSpace(lowered(*charset)));
  if (name.empty()) return std::nullopt;
  for (const auto placeholder : kPlaceholders)
    if (name == placeholder) return std::nullopt;
  // UTF-8 needs no converter lookup: decodeBytes checks such bytes itself and gives none unless
  // all of them are valid.
  if (name == "utf-8" || name == "utf8") return TextEncoding{true, name};
  if (!unicode::knowsCharset(name)) return std::nullopt;
  return TextEncoding{false, name};
}

std::optional<std::string> decodeBytes(ByteView bytes, const std::optional<TextEncoding>& encoding) {
  if (!encoding) return std::nullopt;
  if (encoding->utf8) {
    if (!isValidUtf8(asChars(bytes))) return std::nullopt;
    return std::string(asChars(bytes));
  }
  return unicode::convertCharset(encoding->name, asChars(bytes));
}

std::string windows1252(ByteView bytes) { return decodeWindows1252(asChars(bytes)); }

std::string headerValue(ByteView value, const std::optional<std::string>& articleCharset) {
  std::string text;
  // Valid UTF-8 wins over the declared charset, so that charset matters only for values with other
  // 8-bit bytes. Plain ASCII values take this branch too.
  if (isValidUtf8(asChars(value))) {
    text.assign(asChars(value));
  } else if (auto converted = decodeBytes(value, encoding(articleCharset))) {
    text = std::move(*converted);
  } else {
    text = windows1252(value);
  }
  // Encoded words are decoded after the raw bytes have become text, because they carry their own
  // charset and do not depend on the one used above.
  if (text.find("=?") != std::string::npos) text = HeaderDecoding::decodeRFC2047(text);
  // Tabs turn into spaces before clean removes control characters, so a value folded with a tab
  // keeps the gap between its words.
  for (char& c : text)
    if (c == '\t') c = ' ';
  return HeaderDecoding::clean(std::move(text));
}

// Tries the whole text in the declared charset, then the whole text as UTF-8, and only then goes
// line by line. An absent or unknown charset makes the first step give none.
std::string decodeText(ByteView bytes, const std::optional<std::string>& charset) {
  const auto enc = encoding(charset);
  if (auto text = decodeBytes(bytes, enc)) return std::move(*text);
  if (isValidUtf8(asChars(bytes))) return std::string(asChars(bytes));
  std::string out;
  bool first = true;
  // Working by line keeps one bad byte from changing how the other lines are read. The lines are
  // rejoined with a bare LF, so on this path the CR of each line break and a final line break are
  // dropped.
  for (const ByteRange& line : lines(bytes)) {
    if (!first) out += '\n';
    first = false;
    const auto piece = bytes.subspan(line.begin, line.size());
    if (auto text = decodeBytes(piece, enc)) out += *text;
    else out += utf8OrCp1252(piece);
  }
  return out;
}

std::vector<std::string> textLines(ByteView bytes, std::span<const ByteRange> run,
                                   const std::optional<std::string>& charset) {
  if (run.empty()) return {};
  const auto enc = encoding(charset);
  // One span covers the run from its first line to the end of its last, with the line breaks
  // between them. The last line's own break lies outside it, so cutting at LFs adds no empty piece
  // at the end.
  const auto span = bytes.subspan(run.front().begin, run.back().end - run.front().begin);
  std::optional<std::string> whole;
  // Without a usable charset the run is tested as UTF-8, as it is for a declared UTF-8. If the
  // whole run fails to decode, the loop below treats each line alone and keeps one text per line.
  if (!enc || enc->utf8) {
    if (isValidUtf8(asChars(span))) whole.emplace(asChars(span));
  } else {
    whole = decodeBytes(span, enc);
  }
  if (whole) return cutAtLineFeeds(*whole);
  std::vector<std::string> out;
  out.reserve(run.size());
  for (const ByteRange& line : run) {
    const auto piece = bytes.subspan(line.begin, line.size());
    if (auto text = decodeBytes(piece, enc)) out.push_back(std::move(*text));
    else out.push_back(utf8OrCp1252(piece));
  }
  return out;
}

std::string sourceText(ByteView raw) {
  if (isValidUtf8(asChars(raw))) return std::string(asChars(raw));
  std::string out;
  // The extra eighth leaves room for growth: a Windows-1252 byte above 0x7F takes two or three
  // bytes in UTF-8.
  out.reserve(raw.size() + raw.size() / 8);
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = start;
    while (end < raw.size() && raw[end] != '\n') ++end;
    if (end < raw.size()) ++end;  // the LF goes with its line
    out += utf8OrCp1252(raw.subspan(start, end - start));
    start = end;
  }
  return out;
}

DecodedArticle decode(std::vector<std::uint8_t> raw) {
  DecodedArticle article;
  // The bytes move into the article before the view is made, since the ranges and subspans below
  // all refer to that buffer. Changing article.raw after this point would break them.
  article.raw = std::move(raw);
  const ByteView bytes(article.raw);
  const auto [head, body] = splitHead(bytes);
  const auto headLines = lines(bytes, head);
  article.headerLines.reserve(headLines.size());
  for (const ByteRange& line : headLines) article.headerLines.push_back(utf8OrCp1252(bytes.subspan(line.begin, line.size())));
  const auto headFields = fields(bytes, headLines);

  // The charset has to be found before the header values are decoded, because headerValue uses it
  // for values that are not UTF-8. It stays empty without a Content-Type field or a charset
  // parameter.
  std::optional<std::string> charset;
  if (const Bytes* contentType = field(headFields, "Content-Type")) {
    const auto parsed = parameters(repairUtf8(asChars(*contentType)));
    if (const std::string* value = parsed.find("charset")) charset = *value;
  }
  article.headers.reserve(headFields.size());
  for (const Field& f : headFields) article.headers.push_back({f.name, headerValue(f.value, charset)});

  // Passed by reference through the walk, so the count spans all nesting levels; it starts at 0
  // for each article.
  int counter = 0;
  auto blocks = walk(headFields, bytes.subspan(body.begin, body.size()), 0, counter);
  // Runs of text blocks of one depth become one block.
  for (auto& block : blocks) {
    // Two neighbouring text blocks "a" and "b" of the same quote depth become "a\nb". A block of
    // another kind or depth between them keeps them apart, so the reading order is unchanged.
    if (block.kind == ArticleBlock::Kind::text && !article.blocks.empty() &&
        article.blocks.back().kind == ArticleBlock::Kind::text && article.blocks.back().quote == block.quote) {
      article.blocks.back().text += '\n';
      article.blocks.back().text += block.text;
      continue;
    }
    article.blocks.push_back(std::move(block));
  }
  article.bodyBytes = static_cast<std::int64_t>(body.size());
  return article;
}

}  // namespace plimsa::ArticleDecoder
