#include "core/archive/format/TokenFilter.h"

#include <algorithm>
#include <cstring>

namespace plimsa {
namespace {

constexpr std::uint32_t kSalts[8] = {0x47B6137Bu, 0x44974D91u, 0x8824AD5Bu, 0xA2B7289Du,
                                     0x705495C7u, 0x2DF1424Bu, 0x9EFC4947u, 0x5C6BFB31u};

std::size_t blockOf(std::uint64_t hash, std::size_t blocks) noexcept {
  return static_cast<std::size_t>(((hash >> 32) * static_cast<std::uint64_t>(blocks)) >> 32);
}

}  // namespace

TokenFilter TokenFilter::ofHashes(std::span<const std::uint64_t> distinctHashes) {
  const std::size_t blocks = std::max<std::size_t>(1, (distinctHashes.size() + 31) / 32);
  std::vector<std::uint32_t> words(8 * blocks, 0);
  for (const std::uint64_t h : distinctHashes) {
    const std::size_t b = blockOf(h, blocks);
    const auto key = static_cast<std::uint32_t>(h);
    for (std::size_t i = 0; i < 8; ++i) words[8 * b + i] |= std::uint32_t{1} << ((key * kSalts[i]) >> 27);
  }
  return TokenFilter(std::move(words));
}

std::uint64_t TokenFilter::hashWord(std::string_view word) noexcept {
  using namespace token_detail;
  std::uint64_t h = kOffset;
  for (unsigned char c : word) {
    if (c >= 'A' && c <= 'Z') c |= 0x20;
    h = (h ^ c) * kPrime;
  }
  return finish(h);
}

namespace {

bool isWord(std::string_view t, std::size_t i) noexcept {
  return token_detail::kFold.fold[static_cast<unsigned char>(t[i])] != 0;
}

// Whether every word that meets t[from, to), or touches it, is too short to be hashed.
bool onlyShortWordsAround(std::string_view t, std::size_t from, std::size_t to) noexcept {
  while (from > 0 && isWord(t, from - 1)) --from;
  while (to < t.size() && isWord(t, to)) ++to;
  std::size_t run = 0;
  for (std::size_t i = from; i < to; ++i) {
    run = isWord(t, i) ? run + 1 : 0;
    if (run >= token_detail::kShortestWord) return false;
  }
  return true;
}

}  // namespace

bool TokenFilter::sameWords(std::string_view a, std::string_view b) noexcept {
  const std::size_t shortest = std::min(a.size(), b.size());
  // Eight bytes a step first: the subjects compared are mostly alike.
  const auto same8 = [](const char* x, const char* y) {
    std::uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    return u == v;
  };
  std::size_t head = 0;
  while (head + 8 <= shortest && same8(a.data() + head, b.data() + head)) head += 8;
  while (head < shortest && a[head] == b[head]) ++head;
  if (head == a.size() && head == b.size()) return true;
  // Past the common head and before the common tail the texts differ; every word outside
  // those two stretches is a word of both.
  std::size_t tail = 0;
  while (tail + 8 <= shortest - head && same8(a.data() + a.size() - tail - 8, b.data() + b.size() - tail - 8)) tail += 8;
  while (tail < shortest - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  return onlyShortWordsAround(a, head, a.size() - tail) && onlyShortWordsAround(b, head, b.size() - tail);
}

bool TokenFilter::mayContain(std::uint64_t hash) const noexcept {
  const std::size_t blocks = words_.size() / 8;
  if (blocks == 0) return false;
  const std::size_t b = blockOf(hash, blocks);
  const auto key = static_cast<std::uint32_t>(hash);
  for (std::size_t i = 0; i < 8; ++i) {
    if ((words_[8 * b + i] & (std::uint32_t{1} << ((key * kSalts[i]) >> 27))) == 0) return false;
  }
  return true;
}

bool TokenFilter::mayContain(std::string_view text) const {
  std::vector<std::uint64_t> hashes;
  forEachToken(text, [&](std::uint64_t h) { hashes.push_back(h); });
  if (hashes.empty()) return true;
  return std::all_of(hashes.begin(), hashes.end(), [&](std::uint64_t h) { return mayContain(h); });
}

}  // namespace plimsa
