// The 64-bit key of a file (subject template, poster, part total) and the general FNV-1a
// 64 key of a list of texts, which equals plain FNV-1a 64 of the texts joined by 0x00.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/headers/SubjectParser.h"

namespace plimsa::FileKey {

inline constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kPrime = 0x100000001b3ull;

// Folds bytes into a running FNV-1a 64 hash.
constexpr std::uint64_t fnv1aAppend(std::uint64_t hash, std::string_view bytes) noexcept {
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= kPrime;
  }
  return hash;
}

std::uint64_t fnv1a(std::span<const std::string_view> texts) noexcept;
std::uint64_t fnv1a(std::initializer_list<std::string_view> texts) noexcept;
std::uint64_t fnv1a(const std::vector<std::string>& texts) noexcept;

// fnv1a of template, from and the decimal digits of total.
std::uint64_t hash(std::string_view subjectTemplate, std::string_view from, std::int64_t total) noexcept;

// The same key straight from the subject bytes: the part counter's digits become 0x01.
std::uint64_t hashBytes(std::string_view subject, const std::optional<SubjectParser::Counter>& part,
                        std::string_view from, std::int64_t total) noexcept;

// The key's bits read as the signed number the library stores.
constexpr std::int64_t asStored(std::uint64_t key) noexcept { return static_cast<std::int64_t>(key); }

}  // namespace plimsa::FileKey
