// Header bytes to display text, always the same way for the same bytes (subjects and
// posters are hashed and compared later): UTF-8 when valid, else Windows-1252; MIME
// encoded words decoded; control characters removed.
#pragma once

#include <string>
#include <string_view>

namespace plimsa::HeaderDecoding {

// The bytes as they are when valid UTF-8, else decodeWindows1252 of them.
std::string decodeText(std::string_view bytes);

// One character per byte through the Windows-1252 table.
std::string decodeWindows1252(std::string_view bytes);

// decodeText, then decodeRFC2047 when the text holds "=?", then clean.
std::string decodeHeader(std::string_view bytes);

// The text with every well-formed encoded word (RFC 2047) decoded; white space between
// two adjacent encoded words disappears.
std::string decodeRFC2047(std::string_view text);

// The text without U+0000-U+001F and U+007F-U+009F; returned untouched when it has none.
std::string clean(std::string text);

// True when the UTF-8 text holds a character that clean removes.
bool hasControl(std::string_view text) noexcept;

}  // namespace plimsa::HeaderDecoding
