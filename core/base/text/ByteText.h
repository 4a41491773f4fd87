// Small byte-level text helpers shared by the header readers: ASCII classes and case
// folding, decimal runs, collapsing runs of separator bytes, trimming a set of bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plimsa::bytetext {

constexpr char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lowerAscii(c);
  return out;
}

constexpr bool isAsciiLetter(std::uint8_t b) noexcept { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
constexpr bool isAsciiDigit(std::uint8_t b) noexcept { return b >= '0' && b <= '9'; }
// A byte of a word: an ASCII letter or digit, or any byte of a non-ASCII character.
constexpr bool isWordByte(std::uint8_t b) noexcept { return isAsciiLetter(b) || isAsciiDigit(b) || b >= 0x80; }

constexpr bool allDigits(std::string_view t) noexcept {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return isAsciiDigit(static_cast<std::uint8_t>(c)); });
}

// The value of a run of decimal digits short enough not to overflow (the caller checks both).
constexpr std::int64_t decimalValue(std::string_view digits) noexcept {
  std::int64_t n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

// Every run of bytes for which `isRun` holds becomes one space; none at either end.
template <typename Pred>
std::string collapseRuns(std::string_view s, Pred isRun) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (const char c : s) {
    if (isRun(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

// The bytes without leading and trailing bytes of `set`.
constexpr std::string_view trimBytes(std::string_view s, std::string_view set) noexcept {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The first byte at or after `from` that is `a` or `b`, else s.size(). The subject readers
// pass over most bytes of every header looking for a few kinds, so sixteen are looked at a
// step where SSE2 is there.
inline std::size_t findEither(std::string_view s, std::size_t from, char a, char b) noexcept {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i wantA = _mm_set1_epi8(a);
  const __m128i wantB = _mm_set1_epi8(b);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, wantA), _mm_cmpeq_epi8(bytes, wantB)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == a || s[i] == b) return i;
  }
  return s.size();
}

// The first ASCII digit at or after `from`, else s.size(); as fast as findEither.
inline std::size_t findDigit(std::string_view s, std::size_t from) noexcept {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  for (; i + 16 <= s.size(); i += 16) {
    // A digit is a byte whose distance above '0', taken without sign, is at most 9.
    const __m128i above = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)), zero);
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(above, nine), above));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') return i;
  }
  return s.size();
}

}  // namespace plimsa::bytetext
