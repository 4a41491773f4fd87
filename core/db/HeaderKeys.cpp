/*
 * Turns header text into the values the library's key rows and poster sorting use, by functions
 * that keep no state.
 */
#include "core/db/HeaderKeys.h"

namespace plimsa {

// Filled in with the header-text functions.
LegacySetKeys legacySetKeysOf(std::string_view subjectTemplate, std::string_view) {
  return {std::string(subjectTemplate), std::nullopt};
}

std::int64_t setKeyHash(std::string_view keyText) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char byte : keyText) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  // Keeps the bits; hashes from 2^63 up become negative.
  return static_cast<std::int64_t>(hash);
}

FoldedPoster foldedPosterParts(std::string_view from) { return {std::string(from), {}}; }

}  // namespace plimsa
