// The MIME side of the article decoder: the part walk, header values with parameters,
// multipart splitting and the two transfer encodings.
#include "core/article/ArticleDecoder.h"

#include "core/article/ArticleWords.h"
#include "core/base/text/DigitValues.h"
#include "core/base/text/Unicode.h"
#include "core/platform/SafeFileName.h"

namespace plimsa::ArticleDecoder {
namespace {

constexpr int hexValue(std::uint8_t c) noexcept { return hexDigitValue(c); }

std::string trimmed(std::string_view text) { return std::string(unicode::trimWhiteSpace(text)); }

// The Content-Type of a field list; "text/plain" without parameters when there is none.
Parameters contentType(std::span<const Field> fields) {
  // Only an absent field selects the default below; a field that is present is parsed whatever it
  // holds.
  if (const Bytes* value = field(fields, "Content-Type")) return parameters(repairUtf8(asChars(*value)));
  return Parameters{"text/plain", {}};
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The fields and body of one part of a multipart body.
struct Part {
  std::vector<Field> fields;
  // A view into the enclosing body, not a copy, so that buffer must outlive the part.
  ByteView body;
};

// The ranges from splitHead count from the start of part, so they are applied to part itself. Only
// the head range is cut into lines, which keeps body text from being read as fields.
Part readPart(ByteView part) {
  const auto [head, body] = splitHead(part);
  const auto headLines = lines(part, head);
  return {fields(part, headLines), part.subspan(body.begin, body.size())};
}

// A parameter value of the form charset'language'text (RFC 2231), percent-decoded.
std::string extendedValue(const std::string& value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Two quotes are enough, so further quotes stay in the text. utf-8'en'a%20b gives the pieces
  // utf-8 and en and the text a%20b, which becomes "a b".
  while (pieces.size() < 2) {
    const auto quote = value.find('\'', start);
    if (quote == std::string::npos) break;
    pieces.push_back(value.substr(start, quote - start));
    start = quote + 1;
  }
  // Without both quotes the value is not of this form and goes back unchanged, percent signs
  // included.
  if (pieces.size() < 2) return value;
  const std::string text = value.substr(start);
  Bytes bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    // A percent sign without two hex digits after it stays as it is, so 50% remains 50%. The bound
    // keeps both digits inside the text; %41 gives 4 * 16 + 1 = 65.
    if (c == '%' && i + 2 < text.size() && hexValue(static_cast<std::uint8_t>(text[i + 1])) >= 0 &&
        hexValue(static_cast<std::uint8_t>(text[i + 2])) >= 0) {
      bytes.push_back(static_cast<std::uint8_t>(hexValue(static_cast<std::uint8_t>(text[i + 1])) * 16 +
                                                hexValue(static_cast<std::uint8_t>(text[i + 2]))));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // The charset is applied after all escapes are undone, because one character may span several of
  // them. The language piece is not used.
  if (auto decoded = decodeBytes(bytes, encoding(pieces[0]))) return std::move(*decoded);
  return utf8OrWindows1252(asChars(bytes));
}

}  // namespace

// Keys are stored in lower case, so the caller passes lower case. The pointer refers into this
// object and must not outlive it; null means the parameter is absent.
const std::string* Parameters::find(const std::string& key) const {
  const auto it = parameters.find(key);
  return it == parameters.end() ? nullptr : &it->second;
}

Parameters parameters(std::string_view value) {
  std::vector<std::string_view> segments;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A semicolon inside quotes does not separate: text/plain; name="a;b" gives two segments, not
    // three.
    if (value[i] == '"') quoted = !quoted;
    if (value[i] == ';' && !quoted) {
      segments.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // Added even when empty, so segments[0] below exists for every input.
  segments.push_back(value.substr(start));

  Parameters out;
  out.value = unicode::toLower(unicode::trimWhiteSpace(segments[0]));
  for (std::size_t s = 1; s < segments.size(); ++s) {
    const auto segment = segments[s];
    const auto equals = segment.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = unicode::toLower(unicode::trimWhiteSpace(segment.substr(0, equals)));
    std::string text = trimmed(segment.substr(equals + 1));
    // The length test keeps a lone quote, which is both first and last character, from being taken
    // for a pair.
    if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    // The star marks the extended form. It is cut from the key, so a value given as filename* is
    // found under filename.
    if (!key.empty() && key.back() == '*') {
      key.pop_back();
      text = extendedValue(text);
    }
    out.parameters.emplace(std::move(key), std::move(text));  // the first occurrence stays
  }
  return out;
}

// Returns ranges into body, leaving out the text before the first delimiter line and after the
// closing one. With boundary b, "--b\r\nHi\r\n--b--" gives the single range 5 to 7, which is "Hi".
std::vector<ByteRange> splitParts(ByteView body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<ByteRange> parts;
  std::optional<std::size_t> partStart;  // set once the first delimiter line is passed
  std::size_t lineStart = 0;
  while (lineStart < body.size()) {
    std::size_t lf = lineStart;
    while (lf < body.size() && body[lf] != '\n') ++lf;
    const std::size_t next = lf < body.size() ? lf + 1 : body.size();
    std::size_t end = lf;
    // The CR and trailing blanks are cut only for the comparison; next already points past the
    // whole line.
    if (end > lineStart && body[end - 1] == '\r') --end;
    while (end > lineStart && (body[end - 1] == ' ' || body[end - 1] == '\t')) --end;
    const auto line = asChars(body.subspan(lineStart, end - lineStart));
    if (startsWith(line, delimiter)) {
      const auto rest = line.substr(delimiter.size());
      // Anything else after the delimiter makes this an ordinary line. With boundary b, a line
      // --bc does not split, which matters when a nested boundary begins with the outer one.
      if (rest.empty() || rest == "--") {
        if (partStart) {
          // The line break before a delimiter belongs to the delimiter.
          std::size_t partEnd = lineStart;
          if (partEnd > *partStart && body[partEnd - 1] == '\n') --partEnd;
          if (partEnd > *partStart && body[partEnd - 1] == '\r') --partEnd;
          parts.push_back({*partStart, partEnd});
        }
        if (rest == "--") return parts;
        partStart = next;
      }
    }
    lineStart = next;
  }
  // Without a closing delimiter the last part runs to the end of the body, so a body that breaks
  // off still yields it. A delimiter at the very end adds no empty part.
  if (partStart && *partStart < body.size()) parts.push_back({*partStart, body.size()});
  return parts;
}

Bytes quotedPrintable(ByteView bytes) {
  Bytes out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = bytes[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Two hex digits make one byte: =41 gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 < n && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<std::uint8_t>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2])));
      i += 3;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && (bytes[j] == ' ' || bytes[j] == '\t')) ++j;
    if (j < n && bytes[j] == '\r') ++j;
    if (j >= n) break;  // the body ended: the "=" and what followed it vanish
    if (bytes[j] == '\n') {
      i = j + 1;  // soft line break
      continue;
    }
    // Neither an escape nor a line break: the "=" stays as text, and the scan resumes right behind
    // it, so the blanks that j passed are still copied.
    out.push_back('=');
    ++i;
  }
  return out;
}

Bytes base64(ByteView bytes) {
  std::vector<std::uint8_t> sextets;
  sextets.reserve(bytes.size());
  for (const std::uint8_t c : bytes) {
    const int v = base64DigitValue(c);
    // Characters without a digit value are skipped rather than ending the data, so the groups of
    // four below are counted over digits alone.
    if (v >= 0) sextets.push_back(static_cast<std::uint8_t>(v));
  }
  // Filled up with "=" to a multiple of four, one character short of a byte decodes nothing.
  if (sextets.size() % 4 == 1) return {};
  Bytes out;
  out.reserve(sextets.size() / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= sextets.size(); i += 4) {
    const std::uint32_t word = (std::uint32_t{sextets[i]} << 18) | (std::uint32_t{sextets[i + 1]} << 12) |
                               (std::uint32_t{sextets[i + 2]} << 6) | std::uint32_t{sextets[i + 3]};
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word));
  }
  // Two digits left over carry one whole byte and three carry two; the spare low bits are dropped.
  // "TWE=" leaves 19, 22 and 4, which give the two bytes "Ma".
  const std::size_t left = sextets.size() - i;
  if (left >= 2) {
    std::uint32_t word = (std::uint32_t{sextets[i]} << 18) | (std::uint32_t{sextets[i + 1]} << 12);
    if (left == 3) word |= std::uint32_t{sextets[i + 2]} << 6;
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    if (left == 3) out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

// Turns one part into blocks, calling itself for the parts of a multipart. The counter is passed
// by reference through the whole recursion, so maxParts limits a total over all levels, while
// depth limits the nesting.
std::vector<ArticleBlock> walk(std::span<const Field> fields, ByteView body, int depth, int& counter) {
  const Parameters type = contentType(fields);
  std::string transfer;
  if (const Bytes* value = field(fields, "Content-Transfer-Encoding"))
    transfer = unicode::toLower(unicode::trimWhiteSpace(repairUtf8(asChars(*value))));

  const std::string* boundary = type.find("boundary");
  // A multipart without a boundary, or nested deeper than maxDepth, fails this test and ends in
  // the leaf code below as one binary block with its body undivided.
  if (startsWith(type.value, "multipart/") && boundary && !boundary->empty() && depth <= maxDepth) {
    const auto ranges = splitParts(body, *boundary);
    // Only one alternative is walked, so the same content is not shown twice: the first text/plain
    // part, else the first part. A part without a Content-Type counts as text/plain.
    if (type.value == "multipart/alternative") {
      if (ranges.empty()) return {};
      std::optional<Part> chosen;
      for (const ByteRange& range : ranges) {
        Part part = readPart(body.subspan(range.begin, range.size()));
        if (contentType(part.fields).value == "text/plain") {
          chosen = std::move(part);
          break;
        }
      }
      if (!chosen) chosen = readPart(body.subspan(ranges.front().begin, ranges.front().size()));
      return walk(chosen->fields, chosen->body, depth + 1, counter);
    }
    std::vector<ArticleBlock> blocks;
    for (const ByteRange& range : ranges) {
      // Parts beyond the limit are left out; the blocks gathered so far are still returned.
      if (++counter > maxParts) break;
      const Part part = readPart(body.subspan(range.begin, range.size()));
      auto partBlocks = walk(part.fields, part.body, depth + 1, counter);
      blocks.insert(blocks.end(), std::make_move_iterator(partBlocks.begin()), std::make_move_iterator(partBlocks.end()));
    }
    return blocks;
  }

  Bytes decoded;
  if (transfer == "quoted-printable") decoded = quotedPrintable(body);
  else if (transfer == "base64") decoded = base64(body);
  else decoded.assign(body.begin(), body.end());

  bool attachment = false;
  std::optional<std::string> fileName;
  if (const Bytes* value = field(fields, "Content-Disposition")) {
    const Parameters disposition = parameters(repairUtf8(asChars(*value)));
    attachment = disposition.value == "attachment";
    // The name from the disposition wins over the one in Content-Type. It is copied because
    // disposition ends with this block.
    if (const std::string* name = disposition.find("filename")) fileName = *name;
  }
  if (!fileName) {
    if (const std::string* name = type.find("name")) fileName = *name;
  }

  const std::string* charsetValue = type.find("charset");
  const std::optional<std::string> charset = charsetValue ? std::optional<std::string>(*charsetValue) : std::nullopt;
  // A text part marked as an attachment skips this branch and becomes a binary block.
  if (!attachment && startsWith(type.value, "text/")) {
    if (type.value == "text/html") {
      const std::string text = htmlToText(decodeText(decoded, charset));
      std::vector<ArticleBlock> blocks{ArticleBlock::noteBlock(ArticleWords::shownAsPlainText)};
      // The text has already been decoded, so the part's own charset must not be applied a second
      // time.
      auto rest = textBlocks(asBytes(text), std::string("utf-8"), false, false);
      blocks.insert(blocks.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
      return blocks;
    }
    const std::string* format = type.find("format");
    const std::string* delsp = type.find("delsp");
    const bool flowed = format && unicode::toLower(*format) == "flowed";
    const bool deleteSpace = delsp && unicode::toLower(*delsp) == "yes";
    return textBlocks(decoded, charset, flowed, deleteSpace);
  }
  // An enclosed message is shown as it stands, its head lines included, and is not walked for
  // parts.
  if (!attachment && type.value == "message/rfc822") return textBlocks(decoded, std::nullopt, false, false);

  ArticleBinary binary;
  binary.name = SafeFileName::sanitize(fileName.value_or("attachment"), "attachment");
  // The size has to be read before decoded is moved from. Here bytes holds the decoded content,
  // whereas yEnc and uuencode blocks keep theirs encoded.
  binary.size = static_cast<std::int64_t>(decoded.size());
  binary.form = ArticleBinary::Form::mime;
  binary.bytes = std::move(decoded);
  return {ArticleBlock::binaryBlock(std::move(binary))};
}

}  // namespace plimsa::ArticleDecoder
