// The token-level pieces of likely titles: words of up to 8 bytes packed into 64 bits (case
// folded) and sets of them, the tokeniser, the marker rules (season and episode, disc,
// volume, part, set, date, n of m) and the tests for release tags, sizes and hashes. All work
// on bytes and keep no state; the word sets are built once, on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/headers/SubjectParser.h"

namespace plimsa {

namespace PackedWord {
// Bytes 0..7 in bits 8k..8k+7, ASCII letters lower-cased; 0 for 0 or more than 8 bytes.
std::uint64_t pack(std::string_view word) noexcept;
}  // namespace PackedWord

class PackedWordSet {
 public:
  explicit PackedWordSet(std::initializer_list<std::string_view> words);
  bool contains(std::uint64_t word) const noexcept;
  bool contains(std::string_view word) const noexcept { return contains(PackedWord::pack(word)); }

 private:
  std::vector<std::uint64_t> slots_;
  int shift_ = 0;
};

namespace LikelyTitle {

struct Token {
  std::size_t lo = 0;
  std::size_t hi = 0;
  std::uint8_t before = 0;  // the byte before lo, 0 at the start of the scanned range
  friend bool operator==(const Token&, const Token&) = default;
};

struct Marker {
  std::size_t consumed = 0;
  std::string work;
  std::string shown;
  friend bool operator==(const Marker&, const Marker&) = default;
};

// Tokens of letters, digits and high bytes between `from` and `to`, skipping the cut ranges
// (sorted by their lower bounds).
std::vector<Token> tokens(std::string_view subject, std::size_t from, std::size_t to,
                          const std::vector<ByteRange>& cuts);
std::optional<Marker> classify(const std::vector<Token>& tokens, std::size_t at, std::string_view subject,
                               bool hasWords);
bool isReleaseTag(const std::vector<Token>& tokens, std::size_t at, std::string_view subject);
bool isSizeWithUnit(std::string_view subject, std::size_t lo, std::size_t hi);
bool looksLikeHash(std::string_view subject, std::size_t lo, std::size_t hi);

// The word sets the title rules share.
const PackedWordSet& noiseWords();
const PackedWordSet& sizeUnits();
const PackedWordSet& releaseTags();
// The value of a packed Roman numeral ii..ix (2..9), nothing for others.
std::optional<int> romanNumeral(std::uint64_t packed) noexcept;

}  // namespace LikelyTitle
}  // namespace plimsa
