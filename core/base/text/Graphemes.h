// User-perceived characters (extended grapheme clusters) of UTF-8 text: where each one
// starts, how many there are, and the text cut after a number of them. Lengths the user
// reads ("at most 100 characters") count these, never bytes or code points.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace plimsa::graphemes {

// The byte offset at which each character starts, followed by the size of the text.
// Invalid UTF-8 is read the way ICU reads it (one character per bad byte sequence).
std::vector<std::size_t> boundaries(std::string_view utf8);

std::size_t count(std::string_view utf8);

// The first `characters` characters of the text (all of it when it has fewer).
std::string_view prefix(std::string_view utf8, std::size_t characters);

}  // namespace plimsa::graphemes
