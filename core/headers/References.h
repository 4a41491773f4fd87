// Thread hashes of text posts: hashes of a post's own message-id, of its parent (the last
// References entry) and of its thread root (the first), plus flags. Hash 0 means none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plimsa::References {

inline constexpr std::int64_t cutShort = 1;    // the field was cut off
inline constexpr std::int64_t selfParent = 2;  // the post names itself as its parent

struct Ends {
  std::optional<std::string_view> root;  // views into the field, without angle brackets
  std::optional<std::string_view> parent;
  bool cut = false;
  friend bool operator==(const Ends&, const Ends&) = default;
};

struct Hashes {
  std::int64_t msg = 0;
  std::int64_t parent = 0;
  std::int64_t root = 0;
  std::int64_t flags = 0;
  friend bool operator==(const Hashes&, const Hashes&) = default;
};

// The key of a message-id: one leading "<" and one trailing ">" dropped, FNV-1a 64 of the
// rest, the bits read as a signed number. The same key as the gone marks use.
std::int64_t articleKey(std::string_view messageID) noexcept;

Ends ends(std::string_view references) noexcept;

// 0 for an absent or empty slice, else articleKey of the slice read as UTF-8 (else
// Windows-1252).
std::int64_t key(std::optional<std::string_view> slice);

Hashes hashes(std::string_view messageID, std::string_view references);

}  // namespace plimsa::References
