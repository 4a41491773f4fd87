// Unicode services behind one small module (ICU underneath): normalisation, locale-free
// case and width folding, character classes, white-space trimming, charset conversion by
// IANA name and one bounded regular-expression search. Every function takes and gives
// UTF-8; input that is not valid UTF-8 is repaired first (one U+FFFD per maximal invalid
// subsequence), so equal bytes always give equal results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa::unicode {

// Decodes the code point at `i` of valid UTF-8 and moves `i` past it (U+FFFD for a bad byte).
char32_t nextCodePoint(std::string_view utf8, std::size_t& i) noexcept;

// Canonical composition (NFC).
std::string nfc(std::string_view utf8);

// NFC, then case folding and width folding (full-width and half-width forms to their
// ordinary forms), then NFC again. No locale is involved.
std::string foldCaseAndWidth(std::string_view utf8);

// Case folding and diacritic folding, no locale: canonical decomposition, nonspacing marks
// (category Mn) removed, case folding, NFC. "Ångström" and "ANGSTROM" give "angstrom".
std::string foldCaseAndDiacritics(std::string_view utf8);

// Full Unicode lower-casing in the root locale.
std::string toLower(std::string_view utf8);
// Full Unicode upper-casing in the root locale (ß becomes SS).
std::string toUpper(std::string_view utf8);
// True for format characters (category Cf).
bool isFormat(char32_t c) noexcept;

// True for Unicode letters (any case, modifiers and others included).
bool isLetter(char32_t c) noexcept;

// True for Unicode letters, marks and numbers.
bool isAlphanumeric(char32_t c) noexcept;
bool containsAlphanumeric(std::string_view utf8) noexcept;

// Unicode white space (the White_Space property; line breaks included).
bool isWhiteSpace(char32_t c) noexcept;
// Space, TAB and the other space separators (category Zs); not line breaks.
bool isSpaceSeparator(char32_t c) noexcept;

// The text without leading and trailing space separators (isSpaceSeparator).
std::string_view trimSpaceSeparators(std::string_view utf8) noexcept;
// The text without leading and trailing white space (isWhiteSpace).
std::string_view trimWhiteSpace(std::string_view utf8) noexcept;
// Every run of white space (isWhiteSpace) becomes one space; none at either end.
std::string collapseWhiteSpace(std::string_view utf8);

// True when a charset of that IANA name (or another name ICU knows) can be converted.
bool knowsCharset(std::string_view ianaName);

// The bytes converted from the charset of that IANA name to UTF-8, or nothing when the
// name is unknown or the bytes do not convert cleanly.
std::optional<std::string> convertCharset(std::string_view ianaName, std::string_view bytes);

// One compiled ICU regular expression, shared by threads (each search has its own
// matcher). Searches are bounded in matcher steps (ICU's time limit counts steps, so the
// bound gives the same answer on every machine); a search that runs out counts as no
// match. The default allows the quadratic worst case of 512-byte subjects with room.
class BoundedRegex {
 public:
  // Throws plimsa::Error when the pattern does not compile.
  explicit BoundedRegex(std::string_view pattern, std::int32_t timeLimit = 200);
  ~BoundedRegex();
  BoundedRegex(const BoundedRegex&) = delete;
  BoundedRegex& operator=(const BoundedRegex&) = delete;

  // Capture group `group` of the last match in the text, or nothing when there is no
  // match or the search ran out of time.
  std::optional<std::string> lastMatchGroup(std::string_view utf8, int group) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::int32_t timeLimit_;
};

}  // namespace plimsa::unicode
