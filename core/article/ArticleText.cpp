// The text side of the article decoder: text parts cut into text, signature and inline
// yEnc or uuencode blocks; flowed text; quote depth; HTML read as plain text.
#include "core/article/ArticleDecoder.h"

#include <limits>

#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "core/platform/SafeFileName.h"
#include "core/download/UUDecode.h"
#include "core/download/YEnc.h"

namespace plimsa::ArticleDecoder {
namespace {

// Marks "no such line"; no real line index reaches this value.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool beginsWith(ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && asChars(bytes.first(prefix.size())) == prefix;
}

// The end of a line's range moved past its line break (one CR, then one LF, where present).
std::size_t afterBreak(ByteView bytes, std::size_t end) {
  if (end < bytes.size() && bytes[end] == '\r') ++end;
  if (end < bytes.size() && bytes[end] == '\n') ++end;
  return end;
}

// The text after the first occurrence of `key` in `line`, or none.
std::optional<std::string_view> after(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  return line.substr(at + key.size());
}

// Describes a yEnc block from its begin line and keeps the block encoded, control lines included.
// The name is the rest of the line after " name=", so it may hold spaces: "=ybegin line=128
// size=500 name=a b.bin" gives size 500 and passes on "a b.bin".
ArticleBinary yEncBinary(ByteView block, ByteView beginLine) {
  const std::string line = repairUtf8(asChars(beginLine));
  ArticleBinary binary;
  binary.form = ArticleBinary::Form::yEnc;
  const auto name = after(line, " name=");
  binary.name = SafeFileName::sanitize(name ? std::string(unicode::trimWhiteSpace(*name)) : std::string("file"), "file");
  std::optional<std::int64_t> size;
  if (auto rest = after(line, " size=")) {
    // When size is the last item, find returns npos and substr takes the whole rest.
    const auto space = rest->find(' ');
    size = parseSignedDecimal(rest->substr(0, space));
  }
  // A missing, unreadable or zero size is replaced by the length of the decoded data; a block that
  // does not decode counts as 0 and is still listed.
  if (size && *size != 0) {
    binary.size = *size;
  } else {
    try {
      binary.size = static_cast<std::int64_t>(YEnc::decode(block).data.size());
    } catch (const YEncError&) {
      binary.size = 0;
    }
  }
  binary.bytes.assign(block.begin(), block.end());
  return binary;
}

ArticleBinary uuBinary(ByteView block, const std::string& name) {
  ArticleBinary binary;
  binary.form = ArticleBinary::Form::uuencode;
  binary.name = SafeFileName::sanitize(name, "file");
  // A uuencode begin line states no size, so the block is decoded just to measure it; the block
  // itself is stored encoded.
  binary.size = static_cast<std::int64_t>(UUDecode::decode(block).data.size());
  binary.bytes.assign(block.begin(), block.end());
  return binary;
}

bool isWordScalar(char32_t c) { return c == U'_' || unicode::isAlphanumeric(c); }

}  // namespace

// Returns the file name of a uuencode begin line, or none. "begin 644 my file.txt" gives "my
// file.txt", while the sentence "begin the work now" fails because "the" is not an octal mode.
std::optional<std::string> uuBegin(ByteView line) {
  if (!beginsWith(line, "begin ")) return std::nullopt;
  const std::string text = repairUtf8(asChars(line));
  // Split at spaces into at most three pieces; runs of spaces are one separator, and the
  // third piece is everything after the space that follows the mode.
  std::vector<std::string_view> pieces;
  const std::string_view view(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (view[i] != ' ') continue;
    const bool appended = i > start;
    if (appended) pieces.push_back(view.substr(start, i - start));
    start = i + 1;
    if (appended && pieces.size() == 2) break;
  }
  if (start < view.size()) pieces.push_back(view.substr(start));
  // A line without a name, such as "begin 644 ", yields only two pieces and stays text.
  if (pieces.size() != 3) return std::nullopt;
  const auto mode = pieces[1];
  if (mode.size() != 3 && mode.size() != 4) return std::nullopt;
  for (const char c : mode)
    if (c < '0' || c > '7') return std::nullopt;
  return std::string(pieces[2]);
}

std::vector<ArticleBlock> textBlocks(ByteView bytes, const std::optional<std::string>& charset, bool flowed,
                                     bool deleteSpace) {
  const auto all = lines(bytes);
  const std::size_t n = all.size();
  // For every line, the first line at or after it that closes a yEnc or a uuencode block.
  std::vector<std::size_t> nextYEnd(n + 1, kNone), nextEnd(n + 1, kNone);
  // Filled from the back, each entry takes its own line or the answer of the next one. The scan
  // below can then look up a closing line at once instead of searching ahead for every begin line.
  // The extra last entry lets it ask for u + 1 on the last line.
  for (std::size_t i = n; i-- > 0;) {
    const auto line = bytes.subspan(all[i].begin, all[i].size());
    nextYEnd[i] = beginsWith(line, "=yend") ? i : nextYEnd[i + 1];
    nextEnd[i] = asChars(line) == "end" ? i : nextEnd[i + 1];
  }

  std::vector<ArticleBlock> blocks;
  // The first line not yet put into a block. Everything from here up to the next binary block is
  // text.
  std::size_t pending = 0;
  auto endSegment = [&](std::size_t upTo) {
    if (upTo <= pending) return;
    auto texts = textLines(bytes, std::span(all).subspan(pending, upTo - pending), charset);
    // Paragraphs are joined before the segment is cut, so quote depth and signature are judged on
    // whole lines.
    if (flowed) texts = unflow(texts, deleteSpace);
    auto segment = segmentBlocks(std::move(texts));
    blocks.insert(blocks.end(), std::make_move_iterator(segment.begin()), std::make_move_iterator(segment.end()));
  };

  std::size_t u = 0;
  while (u < n) {
    const auto line = bytes.subspan(all[u].begin, all[u].size());
    // A begin line without a closing line is left as text, like any other line.
    if (beginsWith(line, "=ybegin ") && nextYEnd[u] != kNone) {
      const std::size_t last = nextYEnd[u];
      endSegment(u);
      const std::size_t end = afterBreak(bytes, all[last].end);
      blocks.push_back(ArticleBlock::binaryBlock(yEncBinary(bytes.subspan(all[u].begin, end - all[u].begin), line)));
      u = last + 1;
      pending = u;
      continue;
    }
    // The lookup comes first, as it is cheaper than taking the line apart in uuBegin.
    if (nextEnd[u + 1] != kNone) {
      if (auto name = uuBegin(line)) {
        const std::size_t last = nextEnd[u + 1];
        endSegment(u);
        const std::size_t end = afterBreak(bytes, all[last].end);
        blocks.push_back(ArticleBlock::binaryBlock(uuBinary(bytes.subspan(all[u].begin, end - all[u].begin), *name)));
        u = last + 1;
        pending = u;
        continue;
      }
    }
    ++u;
  }
  endSegment(n);
  return blocks;
}

std::vector<ArticleBlock> segmentBlocks(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    std::erase_if(line, [](char c) {
      // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
      // signed and would be erased as control characters.
      const auto b = static_cast<unsigned char>(c);
      return (b < 0x20 && b != '\t') || b == 0x7F;
    });
  }
  std::size_t bodyEnd = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    // Only the last separator line counts. If more than maxSignatureLines lines follow it, there
    // is no signature and earlier separators are not tried.
    if (lines[i] != "-- ") continue;
    if (lines.size() - 1 - i <= maxSignatureLines) bodyEnd = i;
    break;
  }
  std::vector<ArticleBlock> blocks;
  for (std::size_t i = 0; i < bodyEnd;) {
    // Neighbouring lines of equal depth form one block and keep their quote marks. An empty line
    // has depth 0, so "> a", "", "> b" gives three blocks.
    const int depth = quoteDepth(lines[i]);
    std::string text = lines[i];
    std::size_t j = i + 1;
    for (; j < bodyEnd && quoteDepth(lines[j]) == depth; ++j) {
      text += '\n';
      text += lines[j];
    }
    blocks.push_back(ArticleBlock::textBlock(std::move(text), depth));
    i = j;
  }
  if (bodyEnd < lines.size()) {
    std::string signature = lines[bodyEnd];
    for (std::size_t i = bodyEnd + 1; i < lines.size(); ++i) {
      signature += '\n';
      signature += lines[i];
    }
    blocks.push_back(ArticleBlock::signatureBlock(std::move(signature)));
  }
  return blocks;
}

// Joins flowed lines into paragraphs and writes the quote marks anew. ">a " followed by ">b"
// becomes "> a b", or "> ab" when deleteSpace is set.
std::vector<std::string> unflow(const std::vector<std::string>& lines, bool deleteSpace) {
  std::vector<std::string> out;
  std::optional<int> openDepth;
  std::string paragraph;
  auto close = [&] {
    // An open depth, not a filled paragraph, shows that there is something to write, so blank
    // lines are kept.
    if (!openDepth) return;
    std::string line(static_cast<std::size_t>(*openDepth), '>');
    if (*openDepth >= 1) line += ' ';
    line += paragraph;
    out.push_back(std::move(line));
    openDepth.reset();
    paragraph.clear();
  };
  for (const std::string& line : lines) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == '>') ++at;
    const int depth = static_cast<int>(at);
    if (at < line.size() && line[at] == ' ') ++at;  // space stuffing
    std::string content = line.substr(at);
    // A trailing space means that the paragraph goes on. The signature separator also ends in a
    // space but is excepted, so the line after it is not joined to it.
    const bool isFlowed = !content.empty() && content.back() == ' ' && content != "-- ";
    if (isFlowed && deleteSpace) content.pop_back();
    // A change of depth ends the paragraph even after a flowed line, so quoted and own text do not
    // run together.
    if (openDepth && *openDepth != depth) close();
    if (!openDepth) openDepth = depth;
    paragraph += content;
    if (!isFlowed) close();
  }
  // Writes a paragraph whose last line was flowed but had no successor.
  close();
  return out;
}

int quoteDepth(std::string_view line) {
  // Bounds the work on very long lines; the depth can therefore not exceed 256.
  constexpr std::size_t kMostScalars = 256;
  std::vector<char32_t> scalars;
  for (std::size_t i = 0; i < line.size() && scalars.size() < kMostScalars;)
    scalars.push_back(unicode::nextCodePoint(line, i));

  int depth = 0;
  std::size_t i = 0;
  // An attribution such as "ab>" counts as one level.
  for (std::size_t p = 0; p < scalars.size() && p < 7; ++p) {
    if (scalars[p] != U'>') continue;
    if (p >= 1) {
      bool word = true;
      for (std::size_t k = 0; k < p; ++k) word = word && isWordScalar(scalars[k]);
      if (word) {
        depth = 1;
        i = p + 1;
      }
    }
    break;
  }
  for (;;) {
    while (i < scalars.size() && scalars[i] == U' ') ++i;
    if (i < scalars.size() && scalars[i] == U'>') {
      ++depth;
      ++i;
      continue;
    }
    return depth;
  }
}

// Drops the tags first and replaces entities afterwards, so "&lt;b&gt;" ends up as the visible
// text "<b>" instead of being removed as a tag.
std::string htmlToText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool inTag = false;
  std::string tag;
  // "<" and ">" are ASCII, and UTF-8 never uses ASCII bytes inside a longer sequence, so a
  // walk over bytes meets them exactly where a walk over characters would.
  for (const char c : html) {
    if (!inTag) {
      if (c == '<') {
        inTag = true;
        tag.clear();
      } else {
        out += c;
      }
      continue;
    }
    if (c != '>') {
      tag += c;
      continue;
    }
    inTag = false;
    const std::string name = unicode::toLower(tag);
    for (const std::string_view breaking : {"br", "/p", "p", "/div", "li", "/tr"}) {
      // Comparing only the beginning lets tags with attributes or a closing slash match, such as
      // "p class=x" and "br/".
      if (name.compare(0, breaking.size(), breaking) == 0) {
        out += '\n';
        break;
      }
    }
  }
  struct Entity {
    std::string_view from, to;
  };
  // The order matters: "&amp;" comes last, so "&amp;lt;" becomes "&lt;" and is not decoded a
  // second time to "<".
  static constexpr Entity entities[] = {{"&nbsp;", " "}, {"&lt;", "<"},   {"&gt;", ">"}, {"&quot;", "\""},
                                        {"&#39;", "'"},  {"&apos;", "'"}, {"&amp;", "&"}};
  for (const Entity& e : entities) {
    std::string replaced;
    replaced.reserve(out.size());
    std::size_t start = 0;
    for (auto at = out.find(e.from); at != std::string::npos; at = out.find(e.from, start)) {
      replaced.append(out, start, at - start);
      replaced += e.to;
      // The search goes on behind the entity in the old text, so a replacement is never searched
      // again in the same pass.
      start = at + e.from.size();
    }
    replaced.append(out, start, std::string::npos);
    out = std::move(replaced);
  }
  return out;
}

}  // namespace plimsa::ArticleDecoder
