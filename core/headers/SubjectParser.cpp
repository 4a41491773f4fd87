/*
 * Takes raw subject lines apart into counters, file names, sizes and titles, and judges whether a
 * post carries a file. counters runs first; its result goes to partCounterIndex, fileCounter,
 * fileName, fileNameRange and cleanedSubject, and holds byte offsets that mean something only for
 * the very bytes they were found in. For that reason cutting is done on the raw bytes, and UTF-8
 * is repaired afterwards. cleanedSubject yields a text for comparing posts, postTitle one for
 * reading. The only state kept between calls is a regex built once.
 */
#include "core/headers/SubjectParser.h"

#include <algorithm>
#include <array>

#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "core/base/text/ByteText.h"
#include "core/headers/FileKind.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa::SubjectParser {
namespace {

using Byte = std::uint8_t;

// The cast matters: where char is signed, bytes from 0x80 up would compare as negative. There is
// no bounds check, so callers test the index first.
Byte at(std::string_view s, std::size_t i) noexcept { return static_cast<Byte>(s[i]); }
bool isDigit(Byte b) noexcept { return b >= '0' && b <= '9'; }
bool isLetter(Byte b) noexcept { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool isHigh(Byte b) noexcept { return b >= 0x80; }
// Bytes from 0x80 up count as word bytes, since they belong to letters in UTF-8 text. A digit
// right after "é" is therefore inside a word.
bool isWord(Byte b) noexcept { return isLetter(b) || isDigit(b) || isHigh(b); }
bool isBlank(Byte b) noexcept { return b == ' ' || b == '\t'; }
// An ASCII byte that is neither a letter nor a digit.
bool isAsciiBoundary(Byte b) noexcept { return b < 0x80 && !isLetter(b) && !isDigit(b); }
Byte lower(Byte b) noexcept { return b >= 'A' && b <= 'Z' ? static_cast<Byte>(b + 32) : b; }

// `word` has to be lower case. A position too near the end simply gives false, so callers needn't
// check the length.
bool equalsFolded(std::string_view s, std::size_t i, std::string_view word) noexcept {
  if (i + word.size() > s.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower(at(s, i + k)) != static_cast<Byte>(word[k])) return false;
  }
  return true;
}

// Reads 1 to 6 digits at `i`; false when there are none or a seventh follows.
bool readNumber(std::string_view s, std::size_t i, std::size_t& end, std::int64_t& value) noexcept {
  // The loop may take a seventh digit, which is how a number that is too long is noticed. `end`
  // then lies behind that digit, and bareCounter goes on from there.
  end = i;
  value = 0;
  while (end < s.size() && isDigit(at(s, end)) && end - i < 7) {
    value = value * 10 + (at(s, end) - '0');
    ++end;
  }
  return end > i && end - i <= 6;
}

std::size_t skipBlanks(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && isBlank(at(s, i))) ++i;
  return i;
}

// "[02/14]" at offset 0 gives the range 0 to 7, the number range 1 to 3, n 2, total 14 and square
// set. Blanks may stand around the divider but not behind the opening or before the closing
// bracket. The closing bracket may be of the other sort.
std::optional<Counter> bracketedAt(std::string_view s, std::size_t i) noexcept {
  const Byte open = at(s, i);
  if ((open != '(' && open != '[') || i + 1 >= s.size()) return std::nullopt;
  std::size_t nEnd;
  std::int64_t n;
  if (!readNumber(s, i + 1, nEnd, n) || nEnd >= s.size()) return std::nullopt;
  std::size_t k = skipBlanks(s, nEnd);
  if (k >= s.size()) return std::nullopt;
  if (at(s, k) == '/' || at(s, k) == '|') {
    ++k;
  } else if (k > nEnd && equalsFolded(s, k, "of") && k + 3 < s.size() && isBlank(at(s, k + 2))) {
    k += 2;
  } else {
    return std::nullopt;
  }
  k = skipBlanks(s, k);
  std::size_t tEnd;
  std::int64_t total;
  if (!readNumber(s, k, tEnd, total) || tEnd >= s.size()) return std::nullopt;
  if (at(s, tEnd) != ')' && at(s, tEnd) != ']') return std::nullopt;
  return Counter{{i, tEnd + 1}, {i + 1, nEnd}, n, total, open == '[', false};
}

// Upper ends are exclusive, so ranges that merely touch don't overlap, and an empty one overlaps
// nothing.
bool overlaps(const ByteRange& a, const ByteRange& b) noexcept {
  return !a.empty() && !b.empty() && a.lower < b.upper && b.lower < a.upper;
}

// Whether "of" stands between blanks somewhere: no bare counter without it, and most
// subjects have none, so one cheap pass spares the digit-by-digit search below.
bool hasBlankOfBlank(std::string_view s) noexcept {
  // Starts at index 1 and stops two bytes before the end, so that the bytes before and after "of"
  // can be read without further checks.
  for (std::size_t i = bytetext::findEither(s, 1, 'o', 'O'); i + 2 < s.size();
       i = bytetext::findEither(s, i + 1, 'o', 'O')) {
    if (lower(at(s, i + 1)) == 'f' && isBlank(at(s, i - 1)) && isBlank(at(s, i + 2))) return true;
  }
  return false;
}

// Finds the first acceptable "n of m" outside brackets. In "File 2 of 9" the number range is 5 to
// 6, while the whole range runs from 0 to 11 because the introducing word belongs to it. Plain
// text holds such phrases too, hence the many conditions.
std::optional<Counter> bareCounter(std::string_view s, const std::vector<Counter>& bracketed) {
  if (!hasBlankOfBlank(s)) return std::nullopt;
  const auto quoted = quotedRange(s);
  std::size_t p = 0;
  while (p < s.size()) {
    if (!isDigit(at(s, p)) || (p > 0 && isWord(at(s, p - 1)))) {
      ++p;
      continue;
    }
    std::size_t nEnd;
    std::int64_t n;
    const bool nOk = readNumber(s, p, nEnd, n) && nEnd < s.size();
    // Moves on by at least one byte and past the digits just read, so the loop ends and no number
    // is tried twice.
    const std::size_t resume = std::max(p + 1, nEnd);
    if (!nOk) {
      p = resume;
      continue;
    }
    std::size_t k = skipBlanks(s, nEnd);
    if (k == nEnd || !equalsFolded(s, k, "of") || k + 2 >= s.size() || !isBlank(at(s, k + 2))) {
      p = resume;
      continue;
    }
    k = skipBlanks(s, k + 2);
    std::size_t tEnd;
    std::int64_t total;
    // The total must not run into a word, and n has to lie between 1 and the total, so "3 of 2" is
    // passed over.
    if (!readNumber(s, k, tEnd, total) || (tEnd < s.size() && isWord(at(s, tEnd))) || n < 1 || n > total) {
      p = resume;
      continue;
    }
    // An introducing "file" or "files" pulls the counter's start back to the word.
    std::size_t start = p;
    bool introduced = false;
    std::size_t q = p;
    while (q > 0 && isBlank(at(s, q - 1))) --q;
    if (q < p && q > 0 && isWord(at(s, q - 1))) {
      // Looks back six bytes, one more than "files" has. "profiles" thus yields "ofiles" and isn't
      // mistaken for the word.
      std::size_t w = q;
      while (w > 0 && q - w < 6 && isWord(at(s, w - 1))) --w;
      const auto word = bytetext::lowerAscii(s.substr(w, q - w));
      if ((word == "file" || word == "files") && (w == 0 || isAsciiBoundary(at(s, w - 1)))) {
        introduced = true;
        start = w;
      }
    }
    const ByteRange range{start, tEnd};
    // A phrase inside or across a counter already found in brackets would count the same bytes
    // twice.
    const bool free = std::none_of(bracketed.begin(), bracketed.end(), [&](const Counter& c) {
      return overlaps(c.range, range) || (c.range.lower < p && c.range.upper >= tEnd);
    });
    bool accepted = false;
    if (free) {
      // Before a quoted name a bare counter is believed if the total is at most 999, if "file"
      // introduces it, or if both numbers have the same width: "0012 of 1500" passes, "12 of 1500"
      // doesn't. Elsewhere the introducing word is required.
      if (quoted && tEnd <= quoted->lower) {
        accepted = total <= 999 || introduced || (nEnd - p) == (tEnd - k);
      } else {
        accepted = introduced;
      }
    }
    if (accepted) return Counter{range, {p, nEnd}, n, total, true, true};
    p = tEnd;
  }
  return std::nullopt;
}

// The expression is compiled on the first call and shared from then on; the language makes that
// first initialisation thread-safe. Group 1 is the name with its extension of two to four
// characters, and bracketed pieces may stand within the name.
const unicode::BoundedRegex& fileNameExpression() {
  static const unicode::BoundedRegex regex(
      R"(\b([\w\-+()' .,]+(?:\[[\w\-/+()' .,]*\][\w\-+()' .,]*)*\.[A-Za-z0-9]{2,4})\b)");
  return regex;
}

// Every whole-word occurrence of `word` (ASCII case folded) is cut out.
std::string removeWord(std::string_view s, std::string_view word) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t end = i + word.size();
    if (equalsFolded(s, i, word) && (i == 0 || isAsciiBoundary(at(s, i - 1))) &&
        (end == s.size() || isAsciiBoundary(at(s, end)))) {
      i = end;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// Runs of 0x01, TAB, space, "-" and "_" become one space; none at either end.
std::string foldSeparators(std::string_view s) {
  return bytetext::collapseRuns(s, [](char c) { return c == 0x01 || c == '\t' || c == ' ' || c == '-' || c == '_'; });
}

struct Normalized {
  std::string text;
  bool asciiAlnum = false;
};

// Joins the words with single blanks and keeps one lone punctuation token between two words. "-
// Foo - + Bar yEnc -" becomes "Foo - Bar": the first dash has no word before it, "+" comes second,
// and the last dash has no word after it.
Normalized normalizeWords(std::string_view s) {
  Normalized result;
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && at(s, i) <= 0x20) ++i;
    const std::size_t start = i;
    while (i < s.size() && at(s, i) > 0x20) ++i;
    if (i > start) tokens.push_back(s.substr(start, i - start));
  }
  std::string_view punctuation;
  bool havePunctuation = false;
  for (const auto token : tokens) {
    const bool alnum = std::any_of(token.begin(), token.end(), [](char c) { return isLetter(static_cast<Byte>(c)) || isDigit(static_cast<Byte>(c)); });
    // Noted before "yenc" is dropped, so it covers all tokens read, not only the ones kept.
    result.asciiAlnum = result.asciiAlnum || alnum;
    if (token.size() == 4 && equalsFolded(token, 0, "yenc")) continue;
    const bool word = std::any_of(token.begin(), token.end(), [](char c) { return isWord(static_cast<Byte>(c)); });
    if (!word) {
      if (!havePunctuation && !result.text.empty()) {
        punctuation = token;
        havePunctuation = true;
      }
      continue;
    }
    if (!result.text.empty()) {
      result.text += ' ';
      if (havePunctuation) {
        result.text.append(punctuation);
        result.text += ' ';
      }
    }
    havePunctuation = false;
    result.text.append(token);
  }
  return result;
}

// The digits right after the part counter that count the post's bytes.
std::optional<ByteRange> byteCountAfter(std::string_view s, const Counter& part, bool sizeUnitKeeps) {
  const std::size_t k = skipBlanks(s, part.range.upper);
  std::size_t j = k;
  while (j < s.size() && isDigit(at(s, j))) ++j;
  if (j == k) return std::nullopt;
  if (j == s.size()) return ByteRange{k, j};
  if (!isBlank(at(s, j))) return std::nullopt;
  // With a unit behind it the number is a size, which sizeRanges finds whole. Cutting only "700"
  // out of "700 MB" would leave the unit behind in cleanedSubject.
  if (sizeUnitKeeps) {
    const std::size_t w = skipBlanks(s, j);
    std::size_t e = w;
    while (e < s.size() && isWord(at(s, e))) ++e;
    const auto word = bytetext::lowerAscii(s.substr(w, e - w));
    if (word == "b" || word == "kb" || word == "mb" || word == "gb" || word == "bytes") return std::nullopt;
  }
  return ByteRange{k, j};
}

std::vector<ByteRange> counterRanges(const std::vector<Counter>& counters) {
  std::vector<ByteRange> ranges;
  // Two more places than counters, for the name and the byte count that callers add.
  ranges.reserve(counters.size() + 2);
  for (const auto& c : counters) ranges.push_back(c.range);
  return ranges;
}

std::string stripSizes(std::string_view s) { return removeRanges(s, sizeRanges(s)); }

bool contains(std::string_view haystack, std::string_view needle) noexcept {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

namespace {

void sizeRangesInto(std::string_view s, std::vector<ByteRange>& found) {
  static constexpr std::array<std::string_view, 5> kUnits = {"bytes", "kb", "mb", "gb", "b"};
  found.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    i = bytetext::findDigit(s, i);
    if (i == s.size()) break;
    if (i > 0 && isWord(at(s, i - 1))) {
      // Inside a word: no digit of this run can start a size, each having a word byte before it.
      while (i < s.size() && isDigit(at(s, i))) ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && isDigit(at(s, j))) ++j;
    if (j + 1 < s.size() && (s[j] == '.' || s[j] == ',') && isDigit(at(s, j + 1))) {
      j += 1;
      while (j < s.size() && isDigit(at(s, j))) ++j;
    }
    std::size_t k = j;
    if (k < s.size() && s[k] == ' ') ++k;
    std::size_t next = j;
    // Every unit begins with b, k, m or g: most numbers are followed by none of them.
    const Byte first = k < s.size() ? lower(at(s, k)) : 0;
    if (first == 'b' || first == 'k' || first == 'm' || first == 'g') {
      for (const auto unit : kUnits) {
        const std::size_t end = k + unit.size();
        if (equalsFolded(s, k, unit) && (end == s.size() || !isWord(at(s, end)))) {
          found.push_back({i, end});
          next = end;
          break;
        }
      }
    }
    i = next;
  }
}

}  // namespace

std::vector<ByteRange> sizeRanges(std::string_view s) {
  std::vector<ByteRange> found;
  sizeRangesInto(s, found);
  return found;
}

void sizeTexts(std::string_view s, const std::vector<Counter>& counters, std::vector<ByteRange>& found) {
  sizeRangesInto(s, found);
  // The byte count is asked for with units excluded, so a size already found isn't entered a
  // second time. It is added last and may stand before other sizes, hence the sort.
  if (const auto part = partCounterIndex(s, counters)) {
    if (const auto count = byteCountAfter(s, counters[*part], true)) found.push_back(*count);
  }
  std::stable_sort(found.begin(), found.end(), [](const ByteRange& a, const ByteRange& b) { return a.lower < b.lower; });
}

std::vector<ByteRange> sizeTexts(std::string_view s, const std::vector<Counter>& counters) {
  std::vector<ByteRange> found;
  sizeTexts(s, counters, found);
  return found;
}

// Takes the extension in lower case without its dot. It supplements FileKinds: callers accept an
// extension if either of the two knows it.
bool isExtraExtension(std::string_view ext) noexcept {
  static constexpr std::array<std::string_view, 21> kExtra = {
      "pdf", "epub", "mobi", "azw3", "djvu", "cbr", "cbz", "cb7", "doc", "docx", "iso",
      "img", "dmg", "exe", "msi", "apk", "torrent", "ps", "eps", "svg", "psd"};
  return std::find(kExtra.begin(), kExtra.end(), ext) != kExtra.end();
}

// False proves that counters would find no bare counter; true only says that the full search is
// worth making.
bool mayHoldBareCounter(std::string_view s) noexcept { return hasBlankOfBlank(s); }

std::vector<Counter> counters(std::string_view s) {
  std::vector<Counter> found;
  // Subjects carry a few counters at most: one block instead of a growth step for each.
  found.reserve(4);
  counters(s, found);
  return found;
}

// Bracketed counters have to be collected first, because bareCounter rejects phrases that overlap
// them. It adds one counter at most, and sorting restores the order by position that
// partCounterIndex and fileCounter rely on.
void counters(std::string_view s, std::vector<Counter>& found) {
  found.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    // Only an opening bracket can start a counter: the bytes between are passed over here
    // rather than each asked of bracketedAt, which the header ingest pays for every line.
    i = bytetext::findEither(s, i, '(', '[');
    if (i == s.size()) break;
    if (auto c = bracketedAt(s, i)) {
      i = c->range.upper;
      found.push_back(*c);
    } else {
      ++i;
    }
  }
  if (auto bare = bareCounter(s, found)) {
    found.push_back(*bare);
    std::stable_sort(found.begin(), found.end(),
                     [](const Counter& a, const Counter& b) { return a.range.lower < b.range.lower; });
  }
}

// The range includes both quotation marks, so callers take the name as lower + 1 with size() - 2
// bytes. Only the first pair is considered; if nothing stands between its marks, there is no
// quoted range.
std::optional<ByteRange> quotedRange(std::string_view s) noexcept {
  const auto first = s.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = s.find('"', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  return ByteRange{first, second + 1};
}

// Searches from the end, where the part counter usually stands. For `[02/14] "a.rar" yEnc (1/50)`
// it returns index 1, which leaves index 0 for fileCounter to read as file 2 of 14.
std::optional<std::size_t> partCounterIndex(std::string_view s, const std::vector<Counter>& counters) noexcept {
  for (std::size_t k = counters.size(); k-- > 0;) {
    const auto& c = counters[k];
    if (c.bare || c.total <= 0 || c.total < c.n) continue;
    // A square counter before the quoted name numbers files, not parts. The search ends there
    // instead of trying earlier counters, which stand before the name as well.
    if (c.square) {
      const auto quoted = quotedRange(s);
      if (quoted && quoted->lower >= c.range.upper) return std::nullopt;
    }
    return k;
  }
  return std::nullopt;
}

// Takes the first plausible counter that isn't the part counter, so partIndex has to come from the
// same list.
std::optional<FileCounter> fileCounter(const std::vector<Counter>& counters, std::optional<std::size_t> partIndex) noexcept {
  for (std::size_t k = 0; k < counters.size(); ++k) {
    if (partIndex && *partIndex == k) continue;
    const auto& c = counters[k];
    if (c.total >= 1 && c.n <= c.total) return FileCounter{c.n, c.total};
  }
  return std::nullopt;
}

// Only the part number is replaced, so all parts of one file get the same text: "(07/50)" and
// "(08/50)" both become "(\x01/50)".
std::string templateBytes(std::string_view s, const Counter& part) {
  // Both ends are held within the subject, and the upper one never falls below the lower, so
  // offsets too large for `s` don't read past it.
  const auto lower = std::min(part.numberRange.lower, s.size());
  const auto upper = std::clamp(part.numberRange.upper, lower, s.size());
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, lower));
  out += '\x01';
  out.append(s.substr(upper));
  return out;
}

std::string subjectTemplate(std::string_view s, const Counter& part) {
  // Nearly every template is valid UTF-8 already; repairing makes a copy, so only when needed.
  std::string bytes = templateBytes(s, part);
  if (isValidUtf8(bytes)) return bytes;
  return repairUtf8(bytes);
}

// Takes the ranges by value because it sorts them. They may come in any order and may reach past
// the end.
std::string removeRanges(std::string_view s, std::vector<ByteRange> ranges) {
  if (ranges.empty()) return std::string(s);
  std::stable_sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.lower < b.lower; });
  std::string out;
  out.reserve(s.size());
  std::size_t cursor = 0;
  for (const auto& r : ranges) {
    // A range that begins inside one already cut is skipped whole: with 0 to 7 and 5 to 9, bytes 7
    // and 8 stay in the text.
    if (r.lower < cursor) continue;
    const auto lo = std::min(r.lower, s.size());
    out.append(s.substr(cursor, lo - cursor));
    cursor = std::max(lo, std::min(r.upper, s.size()));
  }
  out.append(s.substr(std::min(cursor, s.size())));
  return out;
}

// Tries the quoted name, then the last match of the name expression, then all that is left without
// the counters. The result is never empty, since "unnamed" stands in when nothing remains.
std::string fileName(std::string_view s, const std::vector<Counter>& counters) {
  if (const auto quoted = quotedRange(s)) {
    const auto inner = repairUtf8(s.substr(quoted->lower + 1, quoted->size() - 2));
    const auto name = unicode::trimSpaceSeparators(inner);
    if (!name.empty()) return std::string(name);
  }
  const auto rest = removeRanges(s, counterRanges(counters));
  // Only the first 512 bytes are searched, which bounds the cost of the regex. Repairing comes
  // after the cut because the cut can split a character.
  const auto head = repairUtf8(std::string_view(rest).substr(0, 512));
  if (auto match = fileNameExpression().lastMatchGroup(head, 1)) {
    std::string_view name = unicode::trimSpaceSeparators(*match);
    // The expression allows blanks and dashes, so a description in front is matched along with the
    // name: "My Post - song.mp3" is shortened to "song.mp3".
    if (const auto dash = name.rfind(" - "); dash != std::string_view::npos) name = name.substr(dash + 3);
    name = bytetext::trimBytes(name, " -.,");
    if (!name.empty()) return std::string(name);
  }
  const auto whole = repairUtf8(rest);
  const auto trimmed = unicode::trimSpaceSeparators(whole);
  if (!trimmed.empty()) return std::string(trimmed);
  return "unnamed";
}

// Unlike fileName this gives offsets into the subject, so the name can be cut out of it. In "foo
// bar.rar (1/5)" the name is 4 to 11 and the extension 8 to 11; unquoted, a name ends at a blank.
std::optional<NameRange> fileNameRange(std::string_view s, const std::vector<Counter>& counters) {
  const auto quoted = quotedRange(s);
  const std::size_t areaStart = quoted ? quoted->lower + 1 : 0;
  const std::size_t areaEnd = quoted ? quoted->upper - 1 : s.size();
  auto isNameByte = [](Byte b) { return isWord(b) || b == '+' || b == '-' || b == '_' || b == '.'; };
  // Goes from the last dot to the first and stops one byte after the start of the area, so the
  // byte before the dot can always be read.
  for (std::size_t d = areaEnd; d-- > areaStart + 1;) {
    if (s[d] != '.') continue;
    const Byte before = at(s, d - 1);
    if (!(isWord(before) || before == '+' || before == '-' || before == '_')) continue;
    std::size_t e = d + 1;
    while (e < areaEnd && (isLetter(at(s, e)) || isDigit(at(s, e)))) ++e;
    if (e - d - 1 < 2 || e - d - 1 > 5) continue;
    if (std::any_of(counters.begin(), counters.end(), [&](const Counter& c) { return c.range.contains(d); })) continue;
    std::size_t start = d;
    while (start > areaStart && isNameByte(at(s, start - 1))) --start;
    auto lettered = [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) {
        if (isLetter(at(s, k)) || isHigh(at(s, k))) return true;
      }
      return false;
    };
    // A letter is needed on one side of the dot at least: "01.mp3" is a name, "12.34" just a
    // number.
    if (!lettered(d + 1, e) && !lettered(start, d)) continue;
    if (quoted) return NameRange{*quoted, {d + 1, e}};
    return NameRange{{start, e}, {d + 1, e}};
  }
  // A quoted text without a usable extension is still the name; its extension is an empty range at
  // the closing mark.
  if (quoted) return NameRange{*quoted, {quoted->upper - 1, quoted->upper - 1}};
  return std::nullopt;
}

// A full uuencoded line has 61 characters, 63 with its line end, so the size has to fit the number
// of lines. For 1000 lines, 62000 to 67000 bytes are accepted. The 128-bit product can't overflow,
// whatever line count a header claims.
bool uuShaped(std::int64_t bytes, std::int64_t lines) noexcept {
  if (lines < 20) return false;
  const __int128 b = bytes, l = lines;
  return l * 62 <= b && b <= l * 63 + 4000;
}

// "yEnc" as a word of its own is enough, in any case and anywhere. Without it only a quoted name
// can decide, by its media type.
bool looksBinary(std::string_view s) {
  if (s.size() >= 4) {
    for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
      if (equalsFolded(s, i, "yenc") && (i == 0 || !isWord(at(s, i - 1))) &&
          (i + 4 == s.size() || !isWord(at(s, i + 4)))) {
        return true;
      }
    }
  }
  if (const auto quoted = quotedRange(s)) {
    const auto inner = s.substr(quoted->lower + 1, quoted->size() - 2);
    return FileKinds::isMedia(FileKinds::of(repairUtf8(inner)));
  }
  return false;
}

bool namesFile(std::string_view s) noexcept {
  for (std::size_t d = 1; d < s.size(); ++d) {
    if (s[d] != '.') continue;
    const Byte before = at(s, d - 1);
    if (!(isWord(before) || before == '+' || before == '-' || before == '_')) continue;
    std::size_t e = d + 1;
    while (e < s.size() && isWord(at(s, e))) ++e;
    if (e - d - 1 < 2 || e - d - 1 > 5) continue;
    bool lettered = false;
    // Walks back over the name until it meets a letter. "a2024.doc" therefore names a file, while
    // "2024.doc" does not.
    for (std::size_t k = d; k-- > 0;) {
      const Byte b = at(s, k);
      if (isLetter(b) || isHigh(b)) {
        lettered = true;
        break;
      }
      if (!(isDigit(b) || b == '+' || b == '-' || b == '.' || b == '_')) break;
    }
    if (!lettered) continue;
    const auto ext = s.substr(d + 1, e - d - 1);
    const bool ascii = std::none_of(ext.begin(), ext.end(), [](char c) { return isHigh(static_cast<Byte>(c)); });
    FileKind kind;
    // The function is noexcept, so a failed allocation during the repair would end the program. It
    // is caught, and the extension counts as unknown.
    try {
      kind = ascii ? FileKinds::ofExtension(ext) : FileKinds::of("x." + repairUtf8(ext));
    } catch (...) {
      kind = FileKind::other;
    }
    if (FileKinds::isMedia(kind) || isExtraExtension(bytetext::lowerAscii(ext))) return true;
  }
  return false;
}

// One sign is enough, and the size test comes first because it needs no look at the text.
bool isFilePost(std::string_view s, std::int64_t bytes, std::int64_t lines) {
  return bytes > 100000 || looksBinary(s) || namesFile(s) || uuShaped(bytes, lines);
}

// `Trip [02/14] "a.rar" yEnc (1/50) 734003` becomes "Trip", or "Trip 734003" with keepSize.
// keepSize saves only that byte count; sizes with a unit are cut in both cases. The ranges have to
// be removed first, since their offsets fit only the untouched subject.
std::string cleanedSubject(std::string_view s, const std::vector<Counter>& counters, bool keepSize) {
  auto ranges = counterRanges(counters);
  if (const auto quoted = quotedRange(s)) ranges.push_back(*quoted);
  if (!keepSize) {
    if (const auto part = partCounterIndex(s, counters)) {
      if (const auto count = byteCountAfter(s, counters[*part], true)) ranges.push_back(*count);
    }
  }
  const auto kept = removeWord(stripSizes(removeRanges(s, std::move(ranges))), "yenc");
  return repairUtf8(foldSeparators(kept));
}

std::string postTitle(std::string_view subject) { return postTitle(subject, nullptr, nullptr); }

// A caller that has already parsed the subject can pass its counters and name to save the work;
// null means they are worked out here.
std::string postTitle(std::string_view subject, const std::vector<Counter>* givenCounters,
                      const std::optional<NameRange>* givenName) {
  std::string decoded;
  std::string_view s = subject;
  std::vector<Counter> found;
  const std::vector<Counter>* cs = givenCounters;
  // "=?" opens an encoded word. Decoding changes the bytes, so ranges measured in the raw subject
  // are dropped and found anew.
  if (contains(subject, "=?")) {
    decoded = HeaderDecoding::decodeHeader(subject);
    s = decoded;
    givenName = nullptr;
    cs = nullptr;
  }
  if (cs == nullptr) {
    found = counters(s);
    cs = &found;
  }
  auto ranges = counterRanges(*cs);
  // A given pointer to an empty optional means that no name was found, and the search isn't
  // repeated.
  const auto name = givenName != nullptr ? *givenName : fileNameRange(s, *cs);
  // A given range from other bytes is ignored rather than read past the subject.
  if (name && !name->name.empty() && name->name.upper <= s.size() && name->ext.lower <= name->ext.upper &&
      name->ext.upper <= s.size()) {
    // A quoted name is always cut. An unquoted one goes only if its extension is known, so that
    // ordinary words joined by a dot stay in the title.
    if (s[name->name.lower] == '"') {
      ranges.push_back(name->name);
    } else {
      const auto ext = s.substr(name->ext.lower, name->ext.size());
      if (FileKinds::ofExtension(ext) != FileKind::other || isExtraExtension(bytetext::lowerAscii(ext))) ranges.push_back(name->name);
    }
  }
  if (const auto part = partCounterIndex(s, *cs)) {
    if (const auto count = byteCountAfter(s, (*cs)[*part], false)) ranges.push_back(*count);
  }
  auto rest = removeRanges(s, std::move(ranges));
  // Each size unit contains a "b", so a text without one can skip the scan.
  if (contains(rest, "b") || contains(rest, "B")) rest = stripSizes(rest);
  const auto words = normalizeWords(rest);
  const auto trimmed = bytetext::trimBytes(words.text, " #*+,-./:;=\\_~|");
  if (trimmed.empty()) return {};
  auto title = HeaderDecoding::clean(repairUtf8(trimmed));
  // The trim above knows only ASCII. A high byte at either end may belong to a typographic dash or
  // a wide blank, so the ends are then trimmed again by whole characters.
  if (isHigh(static_cast<Byte>(trimmed.front())) || isHigh(static_cast<Byte>(trimmed.back()))) {
    static constexpr std::array<char32_t, 8> kDashes = {U'-', U'\u2013', U'\u2014', U'\u2015', U'\u2022', U'\u00B7', U'|', U':'};
    auto trimChar = [](char32_t c) {
      return unicode::isWhiteSpace(c) || std::find(kDashes.begin(), kDashes.end(), c) != kDashes.end();
    };
    std::size_t begin = 0, end = title.size();
    while (begin < end) {
      std::size_t next = begin;
      if (!trimChar(unicode::nextCodePoint(title, next))) break;
      begin = next;
    }
    while (end > begin) {
      // Steps back over continuation bytes to the first byte of the last character, so that a
      // character is removed whole or not at all.
      std::size_t start = end - 1;
      while (start > begin && (static_cast<Byte>(title[start]) & 0xC0) == 0x80) --start;
      std::size_t probe = start;
      if (!trimChar(unicode::nextCodePoint(title, probe))) break;
      end = start;
    }
    title = title.substr(begin, end - begin);
  }
  // A title without a letter or digit says nothing and comes back empty. The flag from
  // normalizeWords spares most titles the Unicode test.
  if (words.asciiAlnum || unicode::containsAlphanumeric(title)) return title;
  return {};
}

// Cuts up to three endings, one in each round: "book.part2.pdf" loses "pdf", then "part2", and
// gives "book". The first ending that isn't recognised stops the loop, so a dot within the title
// survives.
std::string fileStem(std::string_view name) {
  std::string_view current = name;
  for (int strips = 0; strips < 3; ++strips) {
    const auto dot = current.rfind('.');
    if (dot == std::string_view::npos || dot == 0) break;
    const auto raw = current.substr(dot + 1);
    const bool ascii = std::none_of(raw.begin(), raw.end(), [](char c) { return isHigh(static_cast<Byte>(c)); });
    const std::string ext = ascii ? bytetext::lowerAscii(raw) : unicode::toLower(raw);
    // The length is counted in characters, not bytes, so the limit of 12 is the same for
    // extensions outside ASCII.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < ext.size();) {
      unicode::nextCodePoint(ext, i);
      ++chars;
    }
    if (chars == 0 || chars > 12) break;
    bool strip = ascii && std::all_of(ext.begin(), ext.end(), [](char c) { return isDigit(static_cast<Byte>(c)); });
    if (!strip && ascii) {
      // Volume endings are a known prefix, a digit, and then only digits, "+" or "-": "r00", "z01"
      // and "vol03+04" qualify, "part" alone does not.
      for (const std::string_view prefix : {"part", "vol", "r", "z"}) {
        if (ext.size() > prefix.size() && ext.starts_with(prefix) && isDigit(static_cast<Byte>(ext[prefix.size()])) &&
            std::all_of(ext.begin() + static_cast<std::ptrdiff_t>(prefix.size()), ext.end(),
                        [](char c) { return isDigit(static_cast<Byte>(c)) || c == '+' || c == '-'; })) {
          strip = true;
          break;
        }
      }
    }
    strip = strip || FileKinds::of("x." + ext) != FileKind::other || isExtraExtension(ext);
    if (!strip) break;
    current = current.substr(0, dot);
  }
  const auto trimmed = unicode::trimWhiteSpace(current);
  // If only white space is left, the full name is returned, so a name with content never ends up
  // with an empty stem.
  return trimmed.empty() ? std::string(name) : std::string(trimmed);
}

}  // namespace plimsa::SubjectParser
