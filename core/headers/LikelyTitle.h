// LikelyTitle: what a post is probably called, read from its subject and poster: the words
// that name the work, the markers that tell its members apart (episode, disc, part, volume,
// year, ...), a display text, and a 64-bit key equal for posts of one title by one poster.
// A pure function of its inputs; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::LikelyTitle {

// The rule set of the readings; stored title groupings built under another are out of date.
inline constexpr std::uint32_t rulesVersion = 3;

struct Reading {
  std::uint64_t key = 0;           // 0 when no title word was found, else never 0
  std::vector<std::string> words;  // title words in subject order, ASCII lower-cased
  std::vector<std::string> work;   // markers; a year first
  std::string shown;               // display text, empty unless asked for
  friend bool operator==(const Reading&, const Reading&) = default;
};

// With `shown` false the reading has no work and no display text; key and words are the same.
Reading read(std::string_view subject, std::string_view poster, bool shown);
std::uint64_t key(std::string_view subject, std::string_view poster);

}  // namespace plimsa::LikelyTitle
