// Byte-string helpers of the unpack helper. Names inside archives are bytes in no promised
// encoding; they become UTF-8 only where they are shown (answer lines) or placed on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plimsa::unpack {

// Standard base64 with "=" padding and no line breaks.
std::string b64(std::string_view bytes);
// Lenient base64: characters outside the alphabet (padding, a stray carriage return) are
// skipped and bits left over at the end are dropped, so any text decodes to something.
std::string unb64(std::string_view text);

// The UTF-8 sequence at `pos`: its code point and the position after it, or false when the
// byte at `pos` does not begin a valid sequence (overlong, surrogate, above U+10FFFF, cut).
bool decodeUTF8(std::string_view bytes, std::size_t pos, char32_t& codePoint, std::size_t& next);
bool validUTF8(std::string_view bytes);
// Every byte that does not begin a valid sequence becomes "_"; valid sequences stay.
std::string cleanUTF8(std::string_view bytes);
// Appends one code point; surrogates and values above U+10FFFF become "_".
void putUTF8(std::string& out, char32_t codePoint);

// UTF-32 text (UTF-16 surrogate pairs tolerated) to UTF-8; unpaired surrogates become "_".
std::string utf8(std::u32string_view wide);
// Bytes to UTF-32; a byte that does not begin a valid sequence becomes the code point of
// the same value (0x80 to 0xFF).
std::u32string wide(std::string_view bytes);

// Unsigned decimal without locale.
std::string decimal(std::uint64_t value);

}  // namespace plimsa::unpack
