/*
 * Wraps ICU behind plain UTF-8 strings: normalising, folding and changing case, classifying code
 * points, trimming and collapsing spaces, converting charsets and matching regular expressions.
 * Normalising, case work and matching pass through UTF-16 and back, with invalid input repaired on
 * the way in. Trimming and collapsing walk the UTF-8 bytes directly, one code point at a time, and
 * read a bad sequence as U+FFFD. Missing normalisation data or a pattern that does not compile
 * throws, whereas a charset or match that fails gives an empty optional.
 */
#include "core/base/text/Unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

#include "core/base/Error.h"
#include "core/base/text/Utf8.h"

namespace plimsa::unicode {
namespace {

icu::UnicodeString fromUtf8(std::string_view utf8) {
  if (isValidUtf8(utf8)) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  }
  const auto repaired = repairUtf8(utf8);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), static_cast<std::int32_t>(repaired.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ICU owns the instance, so it is handed out by reference and never deleted here.
const icu::Normalizer2& nfcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const auto* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw Error("The Unicode normalisation data is missing.");
  return *n;
}

const icu::Normalizer2& nfkcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const auto* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw Error("The Unicode normalisation data is missing.");
  return *n;
}

icu::UnicodeString normalized(const icu::Normalizer2& n, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  auto out = n.normalize(text, status);
  // A failed normalisation gives the text back as it was instead of throwing.
  return U_SUCCESS(status) ? out : text;
}

// Full-width and half-width forms (and the ideographic space) to their ordinary forms,
// through their own compatibility decompositions; nothing else is touched.
icu::UnicodeString foldWidth(const icu::UnicodeString& text) {
  bool any = false;
  // Single UTF-16 units are enough for this test, since no surrogate falls in these ranges; the
  // loop below goes by whole code points because it copies them.
  for (std::int32_t i = 0; i < text.length(); ++i) {
    const auto c = text.charAt(i);
    if (c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF)) { any = true; break; }
  }
  if (!any) return text;
  const auto& nfkc = nfkcInstance();
  icu::UnicodeString out;
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    const std::int32_t width = U16_LENGTH(c);
    if (c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF)) {
      // Only characters in the range are normalised, so U+FF21 becomes "A" while other
      // compatibility characters, such as the ligature U+FB01, stay.
      out.append(normalized(nfkc, icu::UnicodeString(c)));
    } else {
      out.append(c);
    }
    i += width;
  }
  return out;
}

}  // namespace

// Decodes the code point at `i` and moves `i` past it. `i` must be below the size, as the first
// byte is read without a check. A bad sequence gives U+FFFD and still moves on by at least one
// byte, so loops over the text end.
char32_t nextCodePoint(std::string_view utf8, std::size_t& i) noexcept {
  UChar32 c;
  std::int32_t pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(utf8.data()), pos, static_cast<std::int32_t>(utf8.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

std::string nfc(std::string_view utf8) { return toUtf8(normalized(nfcInstance(), fromUtf8(utf8))); }

std::string foldCaseAndWidth(std::string_view utf8) {
  auto text = normalized(nfcInstance(), fromUtf8(utf8));
  text.foldCase(U_FOLD_CASE_DEFAULT);
  text = foldWidth(text);
  text.foldCase(U_FOLD_CASE_DEFAULT);  // width folding can bring back capitals
  // Composes what the folding left apart: half-width U+FF76 U+FF9E has become U+30AB U+3099 and
  // now joins as U+30AC.
  return toUtf8(normalized(nfcInstance(), text));
}

std::string foldCaseAndDiacritics(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) throw Error("The Unicode normalisation data is missing.");
  const auto decomposed = normalized(*nfd, fromUtf8(utf8));
  icu::UnicodeString bare;
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // After decomposition "é" is "e" and U+0301, and only the mark is dropped. A letter without a
    // decomposition, such as "ø", keeps its shape.
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.foldCase(U_FOLD_CASE_DEFAULT);
  // Recomposing also restores Hangul syllables, which the decomposition split into their letters.
  return toUtf8(normalized(nfcInstance(), bare));
}

std::string toLower(std::string_view utf8) {
  auto text = fromUtf8(utf8);
  // The root locale keeps the result independent of the user's language: under Turkish rules "I"
  // would become a dotless "ı".
  text.toLower(icu::Locale::getRoot());
  return toUtf8(text);
}

std::string toUpper(std::string_view utf8) {
  auto text = fromUtf8(utf8);
  // The result can have more letters than the input: "ß" becomes "SS".
  text.toUpper(icu::Locale::getRoot());
  return toUtf8(text);
}

// The joiners U+200C and U+200D are format characters too, so a caller that wants to keep them
// must test for them first.
bool isFormat(char32_t c) noexcept { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

bool isLetter(char32_t c) noexcept { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

bool isAlphanumeric(char32_t c) noexcept {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  // Marks count as well, so a combining accent passes on its own, and the number classes take in
  // signs such as "½".
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool containsAlphanumeric(std::string_view utf8) noexcept {
  for (std::size_t i = 0; i < utf8.size();) {
    // A bad sequence arrives as U+FFFD, a symbol, and so does not count.
    if (isAlphanumeric(nextCodePoint(utf8, i))) return true;
  }
  return false;
}

bool isWhiteSpace(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool isSpaceSeparator(char32_t c) noexcept {
  // Tab is a control by category, so it is named separately. Line breaks do not match, which is
  // the difference from isWhiteSpace.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

namespace {

// The result is a view into the caller's bytes and lasts only as long as they do.
template <typename Pred>
std::string_view trimBy(std::string_view utf8, Pred pred) noexcept {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!pred(nextCodePoint(utf8, next))) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  // When the first loop has trimmed everything, `begin` equals `end` and this one does not run;
  // otherwise it steps back but never before `begin`.
  while (end > begin) {
    std::int32_t pos = static_cast<std::int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(utf8.data()), static_cast<std::int32_t>(begin), pos, c);
    if (!pred(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c))) break;
    end = static_cast<std::size_t>(pos);
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace

std::string_view trimSpaceSeparators(std::string_view utf8) noexcept {
  return trimBy(utf8, [](char32_t c) { return isSpaceSeparator(c); });
}

std::string_view trimWhiteSpace(std::string_view utf8) noexcept {
  return trimBy(utf8, [](char32_t c) { return isWhiteSpace(c); });
}

std::string collapseWhiteSpace(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool pending = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const char32_t c = nextCodePoint(utf8, i);
    if (isWhiteSpace(c)) {
      // Set only once something is written, so leading space is dropped; a run at the end has no
      // later character to write it out. " a \n b " gives "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out.append(utf8.substr(start, i - start));
  }
  return out;
}

namespace {

// The converter of a charset name, or null. The IANA reading of the name comes first, then
// any other alias ICU knows.
UConverter* openConverter(std::string_view ianaName) {
  // ICU takes the name as a C string and would read only the part before an embedded NUL.
  if (ianaName.empty() || ianaName.find('\0') != std::string_view::npos) return nullptr;
  const std::string name(ianaName);
  UErrorCode status = U_ZERO_ERROR;
  const char* canonical = ucnv_getCanonicalName(name.c_str(), "IANA", &status);
  if (U_FAILURE(status) || canonical == nullptr) {
    // ICU calls do nothing when handed a failed status, so it is cleared before the name is tried
    // as given.
    status = U_ZERO_ERROR;
    canonical = name.c_str();
  }
  UConverter* converter = ucnv_open(canonical, &status);
  if (U_FAILURE(status)) {
    if (converter != nullptr) ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

}  // namespace

bool knowsCharset(std::string_view ianaName) {
  UConverter* converter = openConverter(ianaName);
  if (converter == nullptr) return false;
  ucnv_close(converter);
  return true;
}

std::optional<std::string> convertCharset(std::string_view ianaName, std::string_view bytes) {
  UConverter* converter = openConverter(ianaName);
  if (converter == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Malformed bytes stop the conversion with an error instead of turning into U+FFFD, so the
  // caller gets nothing and can try another reading.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> units(bytes.size() * 2 + 16);
  auto convert = [&] {
    return ucnv_toUChars(converter, units.data(), static_cast<std::int32_t>(units.size()), bytes.data(),
                         static_cast<std::int32_t>(bytes.size()), &status);
  };
  auto length = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // A few charsets give more than two UTF-16 units per byte; the first call told how many.
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    // Filled exactly, the buffer has no room for a closing NUL; ICU reports that as a warning,
    // which U_FAILURE ignores, and the length is passed on explicitly.
    units.resize(static_cast<std::size_t>(length));
    length = convert();
  }
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  return toUtf8(icu::UnicodeString(units.data(), length));
}

struct BoundedRegex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

BoundedRegex::BoundedRegex(std::string_view pattern, std::int32_t timeLimit)
    : impl_(std::make_unique<Impl>()), timeLimit_(timeLimit) {
  UParseError where;
  UErrorCode status = U_ZERO_ERROR;
  impl_->pattern.reset(icu::RegexPattern::compile(fromUtf8(pattern), 0, where, status));
  if (U_FAILURE(status) || !impl_->pattern) throw Error("A built-in regular expression does not compile.");
}

// Defined here, where Impl is complete, because its owning pointer cannot delete an incomplete
// type.
BoundedRegex::~BoundedRegex() = default;

std::optional<std::string> BoundedRegex::lastMatchGroup(std::string_view utf8, int group) const {
  const auto text = fromUtf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher reads `text` in place, so `text` has to stay alive and unchanged until the loop is
  // done. Each call makes its own matcher; only the compiled pattern is shared.
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  matcher->setTimeLimit(timeLimit_, status);
  std::int32_t start = -1, end = -1;
  while (true) {
    status = U_ZERO_ERROR;
    if (!matcher->find(status)) {
      // Running out of time (or any other failure) means no match at all.
      if (U_FAILURE(status)) return std::nullopt;
      break;
    }
    // Each match overwrites the one before, so the last wins: group 0 of "\d+" in "a1 b22" gives
    // "22". A group that took no part in the last match gives -1, and then nothing is returned
    // even if an earlier match had it.
    start = matcher->start(group, status);
    end = matcher->end(group, status);
    if (U_FAILURE(status)) return std::nullopt;
  }
  if (start < 0) return std::nullopt;
  return toUtf8(text.tempSubStringBetween(start, end));
}

}  // namespace plimsa::unicode
