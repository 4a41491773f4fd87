/*
 * Checks the 16-bit field arithmetic in layers, each resting on the one before. Known values and
 * an independent multiply pin down the tables and the single-word product, and the scalar
 * multiply-add is checked by hand-computed words. That scalar form then judges the vector kernels,
 * first on plain words and then on the split layout, where low and high bytes lie apart.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/base/SimdLevel.h"
#include "core/par2/Par2Field.h"
#include "tests/support/KernelPaths.h"
#include "testsupport/Par2Creator.h"

namespace plimsa {
namespace {

using Par2Field::Kernel;

TEST(Par2Field, TableValues) {
  const auto& t = Par2Field::tables();
  EXPECT_EQ(t.exp[0], 1);
  EXPECT_EQ(t.exp[1], 2);
  EXPECT_EQ(t.exp[15], 0x8000);
  // Doubling 0x8000 overflows 16 bits, and the reduction folds the lost bit back in as 0x100B. The
  // powers of 2 run through all 65535 non-zero elements, so exponent 65535 is back at 1.
  EXPECT_EQ(t.exp[16], 0x100B);
  EXPECT_EQ(t.exp[65535], 1);
  EXPECT_EQ(t.log[1], 0);
  EXPECT_EQ(t.log[2], 1);
  EXPECT_EQ(Par2Field::multiply(0x8000, 2), 0x100B);
  EXPECT_EQ(Par2Field::multiply(0x1234, 0), 0);
  // Starts at 1 because zero has no inverse.
  for (std::uint32_t a = 1; a < 65536; ++a) {
    ASSERT_EQ(Par2Field::multiply(static_cast<std::uint16_t>(a), Par2Field::inverse(static_cast<std::uint16_t>(a))), 1) << a;
  }
  std::mt19937 random(1);
  for (int i = 0; i < 2000; ++i) {
    const auto a = static_cast<std::uint16_t>(random()), b = static_cast<std::uint16_t>(random());
    ASSERT_EQ(Par2Field::multiply(a, b), testsupport::Par2Creator::multiply(a, b));
  }
  EXPECT_EQ(Par2Field::constantPower(1, 16), 0x100B);
}

TEST(Par2Field, ConstantExponents) {
  // An exponent is kept if it shares no factor with 65535 = 3 * 5 * 17 * 257, so 3, 5 and 6 are
  // skipped here. Exactly 32768 exponents below 65535 pass, the last being 65534.
  EXPECT_EQ(Par2Field::constantExponents(5), (std::vector<std::uint16_t>{1, 2, 4, 7, 8}));
  const auto all = Par2Field::constantExponents(32768);
  ASSERT_EQ(all.size(), 32768u);
  EXPECT_EQ(all.back(), 65534);
}

TEST(Par2Field, MulAddEdgeCases) {
  std::vector<std::uint16_t> src = {1, 2, 3, 0x8000, 5}, dst = {7, 7, 7, 7, 7};
  auto copy = dst;
  // A count of zero, and below a factor of zero, must leave the destination as it was.
  Par2Field::mulAddScalar(dst.data(), src.data(), 5, 0);
  EXPECT_EQ(dst, copy);
  Par2Field::mulAddScalar(dst.data(), src.data(), 0, 9);
  EXPECT_EQ(dst, copy);
  Par2Field::mulAddScalar(dst.data(), src.data(), 5, 1);  // one four-word step and one word
  // Addition in this field is XOR, so factor 1 gives 7^1 = 6, 7^2 = 5, 7^3 = 4, 7^0x8000 = 0x8007
  // and 7^5 = 2.
  EXPECT_EQ(dst, (std::vector<std::uint16_t>{6, 5, 4, 0x8007, 2}));
  Par2Field::mulAddScalar(dst.data(), src.data(), 5, 2);
  // The destination still holds the factor 1 result, hence src[i] enters once plain and once
  // doubled.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(dst[i], copy[i] ^ src[i] ^ Par2Field::multiply(src[i], 2));
}

TEST(Par2Field, EveryKernelEqualsTheScalarFormAtEveryLengthAndAlignment) {
  std::mt19937 random(2);
  std::vector<std::uint16_t> src(600), dst(600);
  for (auto& w : src) w = static_cast<std::uint16_t>(random());
  for (auto& w : dst) w = static_cast<std::uint16_t>(random());
  for (const Kernel kernel :
       test::runnableKernels("GF(2^16)", {Kernel::ssse3, Kernel::avx2, Kernel::avx512, Kernel::gfni},
                             Par2Field::kernelAvailable, Par2Field::kernelName)) {
    for (const std::uint16_t factor : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{0x100B}, std::uint16_t{0xFFFF},
                                       static_cast<std::uint16_t>(random())}) {
      for (std::size_t offset = 0; offset < 32; ++offset) {
        // Lengths rise one by one up to 16 and then in growing steps, which covers the short tails
        // densely. The bound leaves at least 61 untouched words after the written range.
        for (std::size_t count = 0; count + offset + 64 <= src.size(); count += 1 + count / 16) {
          auto expected = dst, actual = dst;
          // The extra 3 words give source and destination different alignments. Whole buffers are
          // compared, so a write before or after the range fails too.
          Par2Field::mulAddScalar(expected.data() + offset + 3, src.data() + offset, count, factor);
          Par2Field::mulAddWith(kernel, actual.data() + offset + 3, src.data() + offset, count, factor);
          ASSERT_EQ(actual, expected) << Par2Field::kernelName(kernel) << " factor " << factor << " offset " << offset
                                      << " count " << count;
        }
      }
    }
  }
}

// With the shuffles and, under the portable cap, byte by byte.
TEST(Par2Field, SplitLayoutPutsLowBytesFirst) {
  for (const SimdLevel cap : {SimdLevel::portable, processorSimdLevel()}) {
    const ScopedSimdCap capped(cap);
    SCOPED_TRACE(simdLevelName(cap));
    std::vector<std::uint8_t> buffer(256);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
    auto split = buffer;
    Par2Field::toSplit(split.data(), split.size());
    for (std::size_t block = 0; block < 2; ++block) {
      for (std::size_t w = 0; w < 64; ++w) {
        // Within each 128-byte block the 64 low bytes come first, then the 64 high ones: word 1,
        // bytes 2 and 3 of the buffer, lands at 1 and 65.
        EXPECT_EQ(split[block * 128 + w], buffer[block * 128 + 2 * w]);
        EXPECT_EQ(split[block * 128 + 64 + w], buffer[block * 128 + 2 * w + 1]);
      }
    }
    Par2Field::fromSplit(split.data(), split.size());
    EXPECT_EQ(split, buffer);
  }
}

TEST(Par2Field, SplitKernelsEqualTheScalarForm) {
  std::mt19937 random(3);
  // Nine whole 128-byte blocks, as the split layout is defined per block.
  constexpr std::size_t bytes = 128 * 9;
  std::vector<std::vector<std::uint8_t>> sources(7, std::vector<std::uint8_t>(bytes));
  for (auto& s : sources) {
    for (auto& b : s) b = static_cast<std::uint8_t>(random());
  }
  std::vector<Par2Field::Factor> factors(7);
  // Setting the lowest bit keeps the factor from being zero.
  for (std::size_t k = 0; k < factors.size(); ++k) Par2Field::prepare(factors[k], static_cast<std::uint16_t>(random() | 1));
  std::vector<const std::uint8_t*> sourcePointers;
  std::vector<const Par2Field::Factor*> factorPointers;
  for (std::size_t k = 0; k < 7; ++k) {
    sourcePointers.push_back(sources[k].data());
    factorPointers.push_back(&factors[k]);
  }
  // The natural layout is the reference: split, multiply-add, join again.
  std::vector<std::uint8_t> start(bytes);
  for (auto& b : start) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> natural = start;
  for (std::size_t k = 0; k < 7; ++k) {
    std::vector<std::uint8_t> in = sources[k];
    // The random source bytes are taken as already split, so a copy is joined back into words
    // before the plain scalar form can use it.
    Par2Field::fromSplit(in.data(), bytes);
    Par2Field::mulAddScalar(reinterpret_cast<std::uint16_t*>(natural.data()), reinterpret_cast<const std::uint16_t*>(in.data()),
                            bytes / 2, factors[k].value);
  }
  for (const Kernel kernel :
       test::runnableKernels("GF(2^16)", {Kernel::scalar, Kernel::ssse3, Kernel::avx2, Kernel::avx512, Kernel::gfni},
                             Par2Field::kernelAvailable, Par2Field::kernelName)) {
    // The number of sources combined in one call varies, so kernels that take several at a time
    // also meet leftovers.
    for (const std::size_t count : {1u, 2u, 5u, 7u}) {
      std::vector<std::uint8_t> reference = start;
      Par2Field::toSplit(reference.data(), bytes);
      // For the scalar kernel this compares the code with itself; its independent check is the one
      // against the natural layout below.
      Par2Field::mulAddSplit(Kernel::scalar, reference.data(), sourcePointers.data(), factorPointers.data(), count, bytes);
      std::vector<std::uint8_t> dst = start;
      Par2Field::toSplit(dst.data(), bytes);
      Par2Field::mulAddSplit(kernel, dst.data(), sourcePointers.data(), factorPointers.data(), count, bytes);
      ASSERT_EQ(dst, reference) << Par2Field::kernelName(kernel) << " " << count;
      // The natural reference has accumulated all seven sources, so it can be compared at this
      // count alone.
      if (count == 7) {
        Par2Field::fromSplit(dst.data(), bytes);
        ASSERT_EQ(dst, natural) << Par2Field::kernelName(kernel);
      }
    }
  }
}

}  // namespace
}  // namespace plimsa
