/*
 * Turns raw header bytes into UTF-8 for display. A header of plain printable ASCII is copied at
 * once; any other first becomes UTF-8, then has its encoded words replaced, then loses its control
 * characters. For an encoded word the form is checked, the Q or Base64 text is undone into bytes,
 * and those bytes are read in the charset it names. A word that fails one of the first two steps
 * stays in the text as written, while an unknown charset falls back to a reading chosen from the
 * bytes.
 */
#include "core/base/text/HeaderDecoding.h"

#include <array>
#include <cstdint>
#include <optional>

#include "core/base/text/Base64.h"
#include "core/base/text/DigitValues.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "core/base/text/ByteText.h"

namespace plimsa::HeaderDecoding {
namespace {

int hexValue(char c) noexcept { return hexDigitValue(static_cast<unsigned char>(c)); }

// Strict Base64 after padding to a multiple of four.
std::optional<std::string> decodeBase64(std::string_view text) {
  // Text without its padding is accepted: "TQ" becomes "TQ==" and decodes to "M". A length one
  // above a multiple of four gains three "=" and is refused.
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  return Base64::decodeStrict(padded);
}

std::string decodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only "=" with two hex digits after it is an escape, so "=E9" gives 14 * 16 + 9 = 233, while
    // "=4" at the end or "=zz" stays as typed.
    if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else if (c == '_') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string textInCharset(std::string_view charset, std::string_view bytes) {
  const auto name = bytetext::lowerAscii(charset);
  if (name == "utf-8" || name == "utf8") return utf8OrWindows1252(bytes);
  static constexpr std::array<std::string_view, 7> kWestern = {
      "iso-8859-1", "latin1", "us-ascii", "ascii", "windows-1252", "cp1252", "iso-8859-15"};
  for (const auto w : kWestern) {
    if (name == w) return plimsa::decodeWindows1252(bytes);
  }
  // Nothing comes back for a charset ICU does not know or for bytes malformed in it; the fallback
  // below then still yields text.
  if (auto converted = unicode::convertCharset(name, bytes)) return std::move(*converted);
  return utf8OrWindows1252(bytes);
}

struct EncodedWord {
  std::string text;
  std::size_t end = 0;  // just after the closing "?="
};

// Reads "=?charset?X?text?=" at `at` (which holds "=?").
std::optional<EncodedWord> readEncodedWord(std::string_view s, std::size_t at) {
  std::size_t i = at + 2;
  const std::size_t charsetStart = i;
  while (i < s.size() && s[i] != '?') {
    if (s[i] == ' ') return std::nullopt;
    ++i;
  }
  if (i >= s.size() || i == charsetStart) return std::nullopt;
  std::string charset = repairUtf8(s.substr(charsetStart, i - charsetStart));
  // A language tag may follow the charset: "utf-8*en" is read as "utf-8".
  if (const auto star = charset.find('*'); star != std::string::npos) charset.resize(star);
  ++i;
  if (i + 1 >= s.size() || s[i + 1] != '?') return std::nullopt;
  const char encoding = s[i];
  i += 2;
  const std::size_t textStart = i;
  // The search starts past the "?" after the encoding letter; from that "?" itself,
  // "=?utf-8?Q?=41?=" would seem to close before its first escape.
  const auto close = s.find("?=", textStart);
  if (close == std::string_view::npos) return std::nullopt;
  const auto encoded = s.substr(textStart, close - textStart);
  if (encoded.find(' ') != std::string_view::npos) return std::nullopt;
  std::string bytes;
  if (encoding == 'Q' || encoding == 'q') {
    bytes = decodeQ(encoded);
  } else if (encoding == 'B' || encoding == 'b') {
    auto decoded = decodeBase64(encoded);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  } else {
    return std::nullopt;
  }
  return EncodedWord{textInCharset(charset, bytes), close + 2};
}

}  // namespace

std::string decodeText(std::string_view bytes) { return utf8OrWindows1252(bytes); }

// Without the qualifier this name would find itself and recurse without end.
std::string decodeWindows1252(std::string_view bytes) { return plimsa::decodeWindows1252(bytes); }

namespace {

// Printable ASCII without "=?": what decodeHeader gives back unchanged, found in one pass.
bool plainHeader(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x20 || b >= 0x7F) return false;
    if (b == '=' && i + 1 < bytes.size() && bytes[i + 1] == '?') return false;
  }
  return true;
}

}  // namespace

std::string decodeHeader(std::string_view bytes) {
  // Most subjects and posters are plain ASCII: one scan and one copy instead of the
  // validation, the encoded-word search and the control scan each on its own.
  if (plainHeader(bytes)) return std::string(bytes);
  auto text = decodeText(bytes);
  if (text.find("=?") != std::string::npos) text = decodeRFC2047(text);
  // Cleaning must come last, as an encoded word can itself decode to a control character ("=0A" in
  // Q).
  return clean(std::move(text));
}

std::string decodeRFC2047(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // White space waits here until what follows is known: between two encoded words it is dropped,
  // anywhere else it is written. "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab", but "=?utf-8?Q?a?= b"
  // gives "a b".
  std::string pending;
  bool afterWord = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '=' && i + 1 < s.size() && s[i + 1] == '?') {
      if (auto word = readEncodedWord(s, i)) {
        if (!afterWord) out += pending;
        pending.clear();
        out += word->text;
        afterWord = true;
        i = word->end;
        continue;
      }
    }
    if (c == ' ' || c == '\t') {
      pending += c;
    } else {
      // A "=?" that opens no valid word also lands here and is copied byte by byte.
      out += pending;
      pending.clear();
      out += c;
      afterWord = false;
    }
    ++i;
  }
  out += pending;
  if (isValidUtf8(out)) return out;
  return repairUtf8(out);
}

bool hasControl(std::string_view text) noexcept {
  // C0 controls and DEL are single bytes; C1 controls are 0xC2 followed by 0x80-0x9F.
  static constexpr auto kSuspect = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[static_cast<std::size_t>(b)] = true;
    t[0x7F] = true;
    t[0xC2] = true;
    return t;
  }();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (!kSuspect[b]) continue;
    // 0xC2 also leads printable characters, such as 0xC2 0xA0 (no-break space), so the next byte
    // decides.
    if (b != 0xC2) return true;
    if (i + 1 < text.size()) {
      const auto n = static_cast<std::uint8_t>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

std::string clean(std::string text) {
  // The test and the loop below must agree on what a control is, since text that passes the test
  // never reaches the loop.
  if (!hasControl(text)) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x20 || b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<std::uint8_t>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        // The second byte goes too; left behind it would be a stray continuation byte.
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace plimsa::HeaderDecoding
