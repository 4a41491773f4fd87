// Message-ids as keys of segments, gone marks, thread hashes and article requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimsa::MessageID {

// The bare id (no angle brackets, no surrounding spaces), or nothing when it is not a
// usable id: 3 to 248 bytes above 0x20, none of them "<", ">" or 0x7F, one at least "@".
std::optional<std::string> normalize(std::string_view text);
// The same id as a view into `text`, for readers that keep `text` and want no copy.
std::optional<std::string_view> normalizedView(std::string_view text) noexcept;

}  // namespace plimsa::MessageID
