// The header-text functions the client needs, in one place: status-line text cleaning and
// message-id normalisation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimsa::net {

// Removes C0 controls and U+007F to U+009F from UTF-8 text.
std::string cleanText(std::string_view text);

// The message-id without surrounding spaces and one pair of angle brackets, or nothing when
// it is not 3 to 248 bytes with an at sign and free of spaces, controls, "<", ">" and DEL.
std::optional<std::string> normalizeMessageID(std::string_view id);

// Bytes as UTF-8 when valid, else Windows-1252, then cleaned.
std::string decodeCleanText(std::string_view bytes);

}  // namespace plimsa::net
