#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/base/SimdLevel.h"
#include "core/net/nntp/LineScan.h"

namespace plimsa {
namespace {

std::size_t find(const std::string& s) {
  return findLineFeedDot(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Positions and lengths across the wide steps, the sixteen-byte steps and the bytes after them.
TEST(LineScan, FindsTheFirstLineFeedFollowedByADotAtEveryPosition) {
  for (std::size_t at = 0; at < 200; ++at) {
    for (std::size_t length = at + 2; length < at + 140; length += 7) {
      std::string s(length, 'x');
      s[at] = '\n';
      s[at + 1] = '.';
      EXPECT_EQ(find(s), at) << at << " " << length;
      s[at + 1] = 'y';
      EXPECT_EQ(find(s), length) << at << " " << length;
    }
  }
}

TEST(LineScan, LooksOnlyAtPairsAndTakesTheFirst) {
  EXPECT_EQ(find(""), 0u);
  EXPECT_EQ(find("\n"), 1u);
  EXPECT_EQ(find("x\n"), 2u);  // a line feed at the very end has no known next byte
  EXPECT_EQ(find(".\n.x\n."), 1u);
  EXPECT_EQ(find(std::string(40, '.') + "\n\n." + std::string(20, '\n')), 41u);
  // A pair split across two wide steps, and one whose dot is the last byte.
  EXPECT_EQ(find(std::string(63, 'x') + "\n." + std::string(70, 'x')), 63u);
  EXPECT_EQ(find(std::string(127, 'x') + "\n."), 127u);
}

std::size_t plainFind(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i)
    if (data[i] == '\n' && data[i + 1] == '.') return i;
  return size;
}

// Random bytes thick with line feeds and dots, scanned from every alignment of a 64-byte
// step and at every length up to a few steps: the wide and narrow steps find exactly what a
// byte-by-byte look finds, including pairs that straddle a step. Under every SIMD cap the
// processor allows: AVX2's steps, SSE2's and the bytes alone.
TEST(LineScan, FindsWhatAPlainScanFindsInRandomBytesAtEveryAlignment) {
  for (const SimdLevel level : {SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2}) {
    if (level > processorSimdLevel()) {
      std::printf("[  UNTESTED ] the %s line scan, which this processor cannot run\n", simdLevelName(level));
      continue;
    }
    const ScopedSimdCap capped(level);
    std::mt19937 random(59);
    const std::string alphabets[] = {"\n.", "\n.x", "\n.\rxyz", "\nxxxxxxx", ".xxxxxxx"};
    alignas(64) std::uint8_t bytes[64 + 300];
    for (const auto& alphabet : alphabets) {
      for (int round = 0; round < 40; ++round) {
        for (auto& b : bytes) b = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
        for (std::size_t offset = 0; offset < 64; ++offset) {
          for (std::size_t length = 0; length <= 300; length += 1 + length / 16) {
            const std::uint8_t* p = bytes + offset;
            ASSERT_EQ(findLineFeedDot(p, length), plainFind(p, length))
                << simdLevelName(level) << ": alphabet of " << alphabet.size() << ", offset " << offset << ", length "
                << length;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace plimsa
