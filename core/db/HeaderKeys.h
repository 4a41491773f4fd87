// The few header-text functions the library database calls (set keys for the legacy key
// table, the key hash, and the two parts of a poster used by the sort keys), in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {

struct LegacySetKeys {
  std::string primary;
  std::optional<std::string> alias;
};

// The set keys of a file from its subject template and poster, with a file total of 0.
LegacySetKeys legacySetKeysOf(std::string_view subjectTemplate, std::string_view poster);

// The key hash stored in set_keys.key_hash: the 64-bit FNV-1a hash of the one key text.
std::int64_t setKeyHash(std::string_view keyText);

// The folded display name and folded address of a poster's "From" text, as the poster sort
// keys compare them.
struct FoldedPoster {
  std::string name;
  std::string address;
};
FoldedPoster foldedPosterParts(std::string_view from);

}  // namespace plimsa
