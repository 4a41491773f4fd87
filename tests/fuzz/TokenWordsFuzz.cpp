// Two texts (the input cut at its first newline) told to have the same words without hashing
// them have the same words when hashed.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/archive/format/TokenFilter.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

std::vector<std::uint64_t> wordsOf(std::string_view text) {
  std::vector<std::uint64_t> words;
  plimsa::TokenFilter::forEachToken(text, [&](std::uint64_t h) { words.push_back(h); });
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto input = fuzz::text(data, size);
  const auto cut = input.find('\n');
  const auto a = input.substr(0, cut);
  const auto b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const bool same = TokenFilter::sameWords(a, b);
  fuzz::require(same == TokenFilter::sameWords(b, a), "the texts are told alike either way round");
  if (same) fuzz::require(wordsOf(a) == wordsOf(b), "texts told to have the same words have them");
  return 0;
}
