/*
 * Builds and queries a block-wise Bloom filter over word hashes, and finds which stretch of a text
 * needs hashing when a similar text is already known. The upper half of a hash picks one block and
 * the lower half picks one bit in each of its eight words. Building and querying must derive both
 * in the same way, or words that were added would be reported absent.
 */
#include "core/archive/format/TokenFilter.h"

#include <algorithm>
#include <cstring>

namespace plimsa {
namespace {

constexpr std::uint32_t kSalts[8] = {0x47B6137Bu, 0x44974D91u, 0x8824AD5Bu, 0xA2B7289Du,
                                     0x705495C7u, 0x2DF1424Bu, 0x9EFC4947u, 0x5C6BFB31u};

// Scales the upper 32 bits to 0 ... blocks - 1 without a division: an upper half of 0x80000000
// with 3 blocks gives block 1.
std::size_t blockOf(std::uint64_t hash, std::size_t blocks) noexcept {
  return static_cast<std::size_t>(((hash >> 32) * static_cast<std::uint64_t>(blocks)) >> 32);
}

}  // namespace

TokenFilter TokenFilter::ofHashes(std::span<const std::uint64_t> distinctHashes) {
  // Rounded up, so 33 hashes get 2 blocks; no hashes still get one block of zeroes, which differs
  // from the empty filter.
  const std::size_t blocks = std::max<std::size_t>(1, (distinctHashes.size() + 31) / 32);
  std::vector<std::uint32_t> words(8 * blocks, 0);
  for (const std::uint64_t h : distinctHashes) {
    const std::size_t b = blockOf(h, blocks);
    const auto key = static_cast<std::uint32_t>(h);
    // The product wraps at 32 bits and its top five bits are the bit number, 0 to 31: key 1 with
    // the first salt sets bit 8.
    for (std::size_t i = 0; i < 8; ++i) words[8 * b + i] |= std::uint32_t{1} << ((key * kSalts[i]) >> 27);
  }
  return TokenFilter(std::move(words));
}

std::uint64_t TokenFilter::hashWord(std::string_view word) noexcept {
  using namespace token_detail;
  std::uint64_t h = kOffset;
  for (unsigned char c : word) {
    // Must fold as kFold does, so that a word hashed here equals the same word hashed by
    // forEachToken.
    if (c >= 'A' && c <= 'Z') c |= 0x20;
    h = (h ^ c) * kPrime;
  }
  return finish(h);
}

namespace {

bool isWord(std::string_view t, std::size_t i) noexcept {
  return token_detail::kFold.fold[static_cast<unsigned char>(t[i])] != 0;
}

}  // namespace

// For known "part10 abc" and text "part11 abc" the head is 5 bytes and the tail 4; the differing
// byte 5 is widened to the whole word, giving {0, 6}.
TokenFilter::Stretch TokenFilter::unshared(std::string_view known, std::string_view text) noexcept {
  const std::size_t shortest = std::min(known.size(), text.size());
  // Eight bytes a step first: the subjects compared are mostly alike.
  const auto same8 = [](const char* x, const char* y) {
    std::uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    return u == v;
  };
  std::size_t head = 0;
  while (head + 8 <= shortest && same8(known.data() + head, text.data() + head)) head += 8;
  while (head < shortest && known[head] == text[head]) ++head;
  if (head == known.size() && head == text.size()) return {head, head};
  // Past the common head and before the common tail the texts differ. A word of `text`
  // wholly inside either, and not touching the bytes between, is a word of `known` too: the
  // bytes on both its sides are the same in both texts.
  std::size_t tail = 0;
  // The tail is limited to shortest - head, so it cannot overlap the head in the shorter text.
  const char* knownEnd = known.data() + known.size();
  const char* textEnd = text.data() + text.size();
  while (tail + 8 <= shortest - head && same8(knownEnd - tail - 8, textEnd - tail - 8)) tail += 8;
  while (tail < shortest - head && knownEnd[-1 - static_cast<std::ptrdiff_t>(tail)] == textEnd[-1 - static_cast<std::ptrdiff_t>(tail)]) ++tail;
  std::size_t from = head, to = text.size() - tail;
  while (from > 0 && isWord(text, from - 1)) --from;
  while (to < text.size() && isWord(text, to)) ++to;
  return {from, to};
}

bool TokenFilter::mayContain(std::uint64_t hash) const noexcept {
  const std::size_t blocks = words_.size() / 8;
  // Without a block there is no word to read below.
  if (blocks == 0) return false;
  const std::size_t b = blockOf(hash, blocks);
  const auto key = static_cast<std::uint32_t>(hash);
  for (std::size_t i = 0; i < 8; ++i) {
    // One clear bit rules the hash out; eight set bits may come from other hashes, so true means
    // no more than maybe.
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
