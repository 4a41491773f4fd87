// Of a text told against another (the input cut at its first newline), the words given as
// new are words of the text, and every word of the text is given or a word of the other.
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
  const auto known = input.substr(0, cut);
  const auto text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  std::vector<std::uint64_t> given;
  TokenFilter::forEachNewToken(known, text, [&](std::uint64_t h) { given.push_back(h); });
  const auto words = wordsOf(text), before = wordsOf(known);
  for (const auto h : given) fuzz::require(std::binary_search(words.begin(), words.end(), h), "a word given is a word of the text");
  for (const auto h : words) {
    fuzz::require(std::binary_search(before.begin(), before.end(), h) || std::find(given.begin(), given.end(), h) != given.end(),
                  "every word of the text is given or known");
  }
  return 0;
}
