// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimsa::Base64 {

std::string encode(std::string_view bytes);

// Strict: only the alphabet, a length that is a multiple of four, and "=" only as one or
// two final characters. Nothing for any other text.
std::optional<std::string> decodeStrict(std::string_view text);

}  // namespace plimsa::Base64
