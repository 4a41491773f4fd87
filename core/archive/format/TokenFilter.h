// TokenFilter: the word filter of a sub-block, a split-block Bloom filter (blocks of eight
// 32-bit words, one bit set per word of a block, the layout Apache Parquet publishes). A
// text search asks it first and decodes only the sub-blocks that may hold every word.
// Writer and reader cut text into words and hash them with the functions here.
//
// Words: maximal runs of ASCII letters and digits and bytes 0x80 and above; runs shorter
// than 3 bytes are ignored; ASCII upper-case letters are folded to lower case before
// hashing, other bytes are hashed as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plimsa {

class TokenFilter {
 public:
  // The empty filter (a sub-block that stores none); it admits no word.
  TokenFilter() = default;
  // A filter from its stored words (a multiple of 8 of them).
  explicit TokenFilter(std::vector<std::uint32_t> words) : words_(std::move(words)) {}
  // The filter of a set of distinct word hashes: at least one block, 8 bits a hash.
  static TokenFilter ofHashes(std::span<const std::uint64_t> distinctHashes);

  // Calls f(hash) for every word of the text, in order, repeats included.
  template <class F>
  static void forEachToken(std::string_view text, F&& f);
  // The hash of one word's bytes (already cut; folding is done here).
  static std::uint64_t hashWord(std::string_view word) noexcept;
  // Calls f(hash) for the words of `text` except those found without hashing to be words of
  // `known` too: the words wholly inside the head and the tail both texts share. A subject
  // much like the one before (the next file of a post) hashes only its words around where
  // the two differ; every word of `text` is a word of `known` or given to f.
  template <class F>
  static void forEachNewToken(std::string_view known, std::string_view text, F&& f);
  // Where in `text` the words lie that forEachNewToken gives: from a word's start (or a byte
  // that is not a word's) to a word's end (or a byte that is not a word's).
  struct Stretch {
    std::size_t from = 0, to = 0;
  };
  static Stretch unshared(std::string_view known, std::string_view text) noexcept;

  // Whether a word hash may be in the filter; never for the empty filter.
  bool mayContain(std::uint64_t hash) const noexcept;
  // Whether every word of the text may be in it; always when the text has no word.
  bool mayContain(std::string_view text) const;

  const std::vector<std::uint32_t>& words() const noexcept { return words_; }
  bool empty() const noexcept { return words_.empty(); }

  friend bool operator==(const TokenFilter&, const TokenFilter&) = default;

 private:
  std::vector<std::uint32_t> words_;
};

namespace token_detail {
constexpr bool isWordByte(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 0x80;
}
// Each byte as it is hashed inside a word (ASCII letters folded), 0 for bytes that end a word.
struct FoldTable {
  unsigned char fold[256];
  constexpr FoldTable() : fold() {
    for (int c = 0; c < 256; ++c) {
      const auto b = static_cast<unsigned char>(c);
      fold[c] = isWordByte(b) ? static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b) : 0;
    }
  }
};
inline constexpr FoldTable kFold{};
// Words shorter than this are not hashed.
inline constexpr std::size_t kShortestWord = 3;
constexpr std::uint64_t kOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kPrime = 0x100000001B3ull;
constexpr std::uint64_t finish(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}
}  // namespace token_detail

template <class F>
void TokenFilter::forEachToken(std::string_view text, F&& f) {
  using namespace token_detail;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && kFold.fold[p[i]] == 0) ++i;
    const std::size_t start = i;
    std::uint64_t h = kOffset;
    for (unsigned char c; i < n && (c = kFold.fold[p[i]]) != 0; ++i) h = (h ^ c) * kPrime;
    if (i - start >= kShortestWord) f(finish(h));
  }
}

template <class F>
void TokenFilter::forEachNewToken(std::string_view known, std::string_view text, F&& f) {
  const Stretch s = unshared(known, text);
  forEachToken(text.substr(s.from, s.to - s.from), f);
}

}  // namespace plimsa
