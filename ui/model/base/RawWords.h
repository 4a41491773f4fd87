// The case of an enumeration kept as a raw word, found back from the word.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace plimsa::ui {

// The case among `cases` whose `rawValue` is `raw`; none for any other word.
template <class Case, std::size_t N, class RawValue>
constexpr std::optional<Case> caseOfRaw(const std::array<Case, N>& cases, RawValue rawValue,
                                        std::string_view raw) noexcept {
  for (const Case c : cases) {
    if (rawValue(c) == raw) return c;
  }
  return std::nullopt;
}

}  // namespace plimsa::ui
