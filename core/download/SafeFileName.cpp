/*
 * Turns arbitrary text into a single path component, numbers such names and tests whether a path
 * lies under a root. Sanitizing repairs and normalises the text, cuts it to its last component,
 * filters and trims it, and only then shortens it, so the byte limit is measured on the characters
 * that remain. No state is kept between calls, and numbering relies on the extension test to
 * decide where the stem ends.
 */
#include "core/download/SafeFileName.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/base/Unicode.h"
#include "core/base/Utf8.h"

namespace plimsa::SafeFileName {

namespace {

constexpr std::size_t kMaxBytes = 200;

bool dropped(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c == U'/' || c == U':' || c == U'\\') return true;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

// The text as user-perceived characters (extended grapheme clusters).
std::vector<std::string> characters(const std::string& utf8) {
  std::vector<std::string> out;
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator each code point counts as one character: cuts still fall between code
  // points, but may part a letter from its combining accent.
  if (U_FAILURE(status) || !breaks) {
    for (std::size_t i = 0; i < utf8.size();) {
      const std::size_t start = i;
      unicode::nextCodePoint(utf8, i);
      out.push_back(utf8.substr(start, i - start));
    }
    return out;
  }
  breaks->setText(text);
  std::int32_t start = breaks->first();
  for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    std::string piece;
    text.tempSubString(start, end - start).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

// Removes whole characters until the name fits. With 206 times "a" plus ".mkv" (210 bytes), the
// "a" before the dot goes ten times, leaving 196 of them and ".mkv".
std::string shorten(const std::string& name) {
  if (name.size() <= kMaxBytes) return name;
  auto chars = characters(name);
  std::size_t bytes = name.size();
  while (bytes > kMaxBytes && !chars.empty()) {
    std::size_t lastDot = chars.size();
    for (std::size_t i = chars.size(); i-- > 0;) {
      if (chars[i] == ".") {
        lastDot = i;
        break;
      }
    }
    std::size_t remove = chars.size() - 1;
    // A last dot and what follows it are kept while they span at most 12 characters and a stem is
    // left before them; otherwise the cut is at the end.
    if (lastDot < chars.size() && lastDot > 0 && chars.size() - lastDot <= 12) remove = lastDot - 1;
    bytes -= chars[remove].size();
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(remove));
  }
  std::string out;
  for (const auto& c : chars) out += c;
  return out;
}

}  // namespace

std::string sanitize(const std::string& name, const std::string& fallback) {
  std::string text = unicode::nfc(repairUtf8(name));
  // Runs before the filter, which would delete the separators and fuse "a/b" into "ab".
  const auto separator = text.find_last_of("/\\");
  if (separator != std::string::npos) text = text.substr(separator + 1);

  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::nextCodePoint(text, i);
    if (!dropped(c)) kept.append(text, start, i - start);
  }
  std::string result(unicode::trimSpaceSeparators(kept));
  // Counted after the filter, so a dropped character in front of the dots cannot hide them; ".. x"
  // becomes "x" through the second trim.
  std::size_t dots = 0;
  while (dots < result.size() && result[dots] == '.') ++dots;
  result = std::string(unicode::trimSpaceSeparators(std::string_view(result).substr(dots)));
  result = shorten(result);
  if (result.empty() || result == "." || result == "..") return fallback;
  return result;
}

bool hasExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" is judged by "gz" alone; ".bashrc" and "name." have no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::size_t length = name.size() - dot - 1;
  if (length < 1 || length > 5) return false;
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::string numbered(const std::string& name, long long n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const std::string number = " (" + std::string(digits, end) + ")";
  if (!hasExtension(name)) return name + number;
  const auto dot = name.rfind('.');
  return name.substr(0, dot) + number + name.substr(dot);
}

bool isInside(const std::string& path, const std::string& root) {
  std::error_code error;
  auto resolve = [&error](const std::string& p) {
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(p), error);
    if (error) resolved = std::filesystem::path(p);
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const std::string inner = resolve(path);
  std::string outer = resolve(root);
  if (inner == outer) return true;
  // The closing "/" makes the prefix test end at a component border; a root of "/" has it already.
  if (outer.empty() || outer.back() != '/') outer += '/';
  return inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace plimsa::SafeFileName
