/*
 * Splits a poster field into a display name and an address, and folds both into keys for sorting
 * and grouping. Plain ASCII without escapes or encoded words goes to fastReading, which gives up
 * when a comment may have to be cut from the name; fullReading takes those and all other input.
 * Both get their spans from locate, trim and unquote the pieces, and fall back to the address when
 * no name remains. The keys rest on this split, so a change in either reading can make new keys
 * differ from ones computed before.
 */
#include "core/headers/PosterParts.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/base/text/Unicode.h"
#include "core/base/text/ByteText.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa {
namespace {

using Byte = std::uint8_t;

// Half-open byte range; it has meaning only for the string it was measured on.
struct Span {
  std::size_t lower = 0;
  std::size_t upper = 0;
  std::string_view of(std::string_view s) const { return s.substr(lower, upper - lower); }
};

bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
bool isSpaceOrLine(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimWith(std::string_view s, bool (*pred)(char)) noexcept {
  while (!s.empty() && pred(s.front())) s.remove_prefix(1);
  while (!s.empty() && pred(s.back())) s.remove_suffix(1);
  return s;
}

bool isEmailEdge(char c) noexcept { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>'; }

bool isAscii(std::string_view s) noexcept {
  // Without the cast, a signed char would never reach 0x80 and every string would pass as ASCII.
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<Byte>(c) >= 0x80; });
}

// Printable ASCII (and TAB) without backslashes and without encoded words.
bool qualifiesFast(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<Byte>(s[i]);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E)) || b == '\\') return false;
    if (b == '=' && i + 1 < s.size() && s[i + 1] == '?') return false;
  }
  return true;
}

// Where the address and the name stand.
struct Located {
  char shape = 'C';
  Span email;
  Span name;
  Span afterAngle;           // case A: the bytes after ">"
  std::size_t angleOpen = 0;  // case A: L; case B: the "<"
};

// Tries the shapes in the order A, B, C. With escapes set, a backslash inside quotes or a comment
// hides the byte after it; the fast path passes false because its input holds no backslash.
Located locate(std::string_view s, bool escapes) {
  Located at;
  std::optional<std::size_t> start;
  std::optional<Span> pair;
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Quotes and comments exclude each other: a "(" inside quotes opens nothing, and a quote
    // inside a comment is plain text. Only comments nest.
    if (quoted || depth > 0) {
      if (escapes && c == '\\') {
        ++i;
      } else if (quoted && c == '"') {
        quoted = false;
      } else if (!quoted && c == '(') {
        ++depth;
      } else if (!quoted && c == ')') {
        --depth;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      depth = 1;
    } else if (c == '<') {
      // A later "<" replaces an open one, so the pair starts at the nearest "<" before its ">".
      start = i;
    } else if (c == '>' && start) {
      pair = Span{*start, i};
      start.reset();
    }
  }
  if (pair) {
    at.shape = 'A';
    at.angleOpen = pair->lower;
    at.email = {pair->lower + 1, pair->upper};
    at.name = {0, pair->lower};
    at.afterAngle = {pair->upper + 1, s.size()};
    return at;
  }
  // The last "<" outside quoted strings.
  std::optional<std::size_t> lastOpen, firstParen;
  // This scan skips quoted text but not comments, so it also sees a "<" after an unclosed "(".
  quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (escapes && c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '<') lastOpen = i;
    else if (c == '(' && !firstParen) firstParen = i;
  }
  if (lastOpen && s.find('>') == std::string_view::npos && s.find('@', *lastOpen) != std::string_view::npos) {
    at.shape = 'B';
    at.angleOpen = *lastOpen;
    at.email = {*lastOpen + 1, s.size()};
    at.name = {0, *lastOpen};
    return at;
  }
  at.shape = 'C';
  const auto lastClose = s.rfind(')');
  if (firstParen && lastClose != std::string_view::npos && *firstParen < lastClose) {
    at.email = {0, *firstParen};
    at.name = {*firstParen + 1, lastClose};
  } else {
    at.email = {0, s.size()};
    at.name = {0, 0};
  }
  return at;
}

// The name source with its comments cut out (each becomes one space); the content of the
// first comment, with its backslashes resolved, is kept as a second source.
struct Uncommented {
  std::string text;
  std::optional<std::string> firstComment;
  bool cutContent = false;  // a comment with content was cut
};

// Quoted text is copied with its quotes and backslashes, which fullName resolves later, so a "("
// inside quotes is not cut.
Uncommented cutComments(std::string_view s) {
  Uncommented out;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      out.text += c;
      if (c == '\\' && i + 1 < s.size()) out.text += s[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      out.text += c;
      continue;
    }
    if (c != '(') {
      out.text += c;
      continue;
    }
    // The content keeps inner parentheses but not the outer ones: "Ann (x (y)) B" yields the
    // comment "x (y)". An unclosed comment runs to the end of the source.
    int depth = 1;
    std::string content;
    for (++i; i < s.size(); ++i) {
      const char d = s[i];
      if (d == '\\') {
        if (i + 1 < s.size()) content += s[++i];
        continue;
      }
      if (d == '(') ++depth;
      if (d == ')' && --depth == 0) break;
      content += d;
    }
    if (!content.empty()) out.cutContent = true;
    if (!out.firstComment) out.firstComment = std::move(content);
    out.text += ' ';
  }
  return out;
}

// Also true for an empty view, which callers use to mean that no name stands before the address.
bool onlyQuotes(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '"'; });
}

std::string stripSingleQuotes(std::string_view s, bool (*trim)(char)) {
  // The size test keeps a lone quote from counting as both ends, where size - 2 would wrap around.
  if (s.size() > 1 && s.front() == '\'' && s.back() == '\'') return std::string(trimWith(s.substr(1, s.size() - 2), trim));
  return std::string(s);
}

std::string fallbackName(const std::string& email) {
  // The last "@" splits, so "a@b@c" gives "a@b".
  const auto atSign = email.rfind('@');
  if (atSign != std::string::npos) return email.substr(0, atSign);
  return unicode::collapseWhiteSpace(email);
}

std::optional<PosterParts> fastReading(std::string_view s) {
  const auto at = locate(s, false);
  Span name = at.name;
  if (at.shape == 'A') {
    // A "(" before the address may open a comment, which only fullReading can cut.
    if (s.substr(0, at.angleOpen).find('(') != std::string_view::npos) return std::nullopt;
    const auto before = trimWith(name.of(s), isSpaceOrLine);
    if (onlyQuotes(before) && at.afterAngle.upper > at.afterAngle.lower) {
      name = at.afterAngle;
      if (name.of(s).find('(') != std::string_view::npos) return std::nullopt;
    }
  } else if (at.shape == 'B') {
    if (s.substr(0, at.angleOpen).find('(') != std::string_view::npos) return std::nullopt;
  }
  PosterParts parts;
  std::string email(trimWith(at.email.of(s), isEmailEdge));
  std::string raw;
  for (const char c : name.of(s)) {
    if (c != '"') raw += c;
  }
  parts.name = stripSingleQuotes(bytetext::collapseRuns(raw, isBlank), [](char c) { return c == ' '; });
  if (parts.name.empty()) parts.name = fallbackName(email);
  email = bytetext::lowerAscii(email);
  parts.email = std::move(email);
  return parts;
}

std::string fullName(std::string_view source) {
  auto trimmed = trimWith(source, isSpaceOrLine);
  std::string text(trimmed);
  if (trimmed.find('"') != std::string_view::npos || trimmed.find('\\') != std::string_view::npos) {
    std::string unescaped;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
      const char c = trimmed[i];
      // The byte after a backslash is kept even if it is a quote, while bare quotes are dropped:
      // "A \"B\"" in quotes becomes A "B". A backslash at the very end vanishes.
      if (c == '\\') {
        if (i + 1 < trimmed.size()) unescaped += trimmed[++i];
      } else if (c != '"') {
        unescaped += c;
      }
    }
    text = std::string(trimWith(unescaped, isSpaceOrLine));
  }
  text = stripSingleQuotes(text, isSpaceOrLine);
  // Decoding follows unquoting, so encoded words written inside quotes are still read.
  return unicode::collapseWhiteSpace(HeaderDecoding::decodeHeader(text));
}

PosterParts fullReading(std::string_view s) {
  const auto at = locate(s, true);
  std::string nameSource;
  std::optional<std::string> second;
  if (at.shape == 'A' || at.shape == 'B') {
    auto cut = cutComments(at.name.of(s));
    const auto before = trimWith(cut.text, isSpaceOrLine);
    if (at.shape == 'A' && onlyQuotes(before) && !cut.cutContent && at.afterAngle.upper > at.afterAngle.lower) {
      cut = cutComments(at.afterAngle.of(s));
    }
    nameSource = std::move(cut.text);
    second = std::move(cut.firstComment);
  } else {
    nameSource = std::string(at.name.of(s));
  }
  PosterParts parts;
  const auto emailSource = trimWith(at.email.of(s), isSpaceOrLine);
  // Edges are trimmed after decoding, so quotes or brackets that the decoding brings out go too.
  std::string email(trimWith(HeaderDecoding::clean(HeaderDecoding::decodeText(emailSource)), isEmailEdge));
  parts.name = fullName(nameSource);
  if (parts.name.empty() && second) parts.name = fullName(*second);
  if (parts.name.empty()) parts.name = fallbackName(email);
  email = isAscii(email) ? bytetext::lowerAscii(email) : unicode::toLower(email);
  parts.email = std::move(email);
  return parts;
}

}  // namespace

PosterParts PosterParts::parse(std::string_view poster) {
  if (qualifiesFast(poster)) {
    if (auto parts = fastReading(poster)) return std::move(*parts);
    return fullReading(poster);
  }
  // The address itself may sit inside an encoded word. The decoded text is split instead only if
  // decoding brings out an "@"; otherwise the original bytes are read.
  if (poster.find('@') == std::string_view::npos && poster.find('=') != std::string_view::npos) {
    const auto decoded = HeaderDecoding::decodeHeader(poster);
    if (decoded.find('@') != std::string::npos) return fullReading(decoded);
  }
  return fullReading(poster);
}

std::string PosterParts::fold(std::string_view text) {
  std::string out;
  if (isAscii(text)) {
    out.reserve(text.size());
    for (const char c : text) {
      if (c == '\0') continue;
      out += bytetext::lowerAscii(c);
    }
    return out;
  }
  out = unicode::foldCaseAndWidth(text);
  std::erase(out, '\0');
  return out;
}

PosterParts::Keys PosterParts::keys(std::string_view poster) {
  const auto parts = parse(poster);
  return {fold(parts.name), fold(parts.email)};
}

namespace {
// The 0x01 byte keeps "ab" + "c" apart from "a" + "bc", and sorts "ann" ahead of "ann b" because
// it is lower than a space.
std::string joinKeys(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(a.size() + b.size() + 1);
  out += a;
  out += '\x01';
  out += b;
  return out;
}
}  // namespace

std::string PosterParts::nameSortKey(std::string_view poster) {
  const auto k = keys(poster);
  return joinKeys(k.name, k.email);
}

std::string PosterParts::emailSortKey(std::string_view poster) {
  const auto k = keys(poster);
  return joinKeys(k.email, k.name);
}

std::string PosterParts::emailKey(std::string_view poster) { return fold(parse(poster).email); }

// Folds the stored parts, so the result of parse(poster) gives the same key as the static call
// with that poster.
std::string PosterParts::nameSortKey() const { return joinKeys(fold(name), fold(email)); }
std::string PosterParts::emailSortKey() const { return joinKeys(fold(email), fold(name)); }

}  // namespace plimsa
