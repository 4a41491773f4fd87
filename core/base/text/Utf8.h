// Byte-to-text helpers shared by every part that turns network bytes into text: UTF-8
// validation, UTF-8 with repair (one U+FFFD per maximal invalid subsequence, so the same
// bytes always give the same text and the same keys), and Windows-1252 decoding through
// our own table (the five bytes the code page leaves undefined keep their own value).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa {

using ByteView = std::span<const std::uint8_t>;

inline std::string_view asChars(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// Adds the bytes of `text` to the end of `out`.
inline void appendText(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes) noexcept;

// The bytes as UTF-8, each maximal invalid subsequence replaced by one U+FFFD.
std::string repairUtf8(std::string_view bytes);

// Every byte becomes one character: 0x80-0x9F through the Windows-1252 table, all other
// bytes the code point of the same value.
std::string decodeWindows1252(std::string_view bytes);

// The bytes as they are when valid UTF-8, else decodeWindows1252 of them.
std::string utf8OrWindows1252(std::string_view bytes);

// The code point a Windows-1252 byte stands for.
char32_t windows1252CodePoint(std::uint8_t byte) noexcept;

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace plimsa
