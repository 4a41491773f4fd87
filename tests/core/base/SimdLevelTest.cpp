/*
 * Checks how the choice of vector code is limited: a setting is parsed to a level, the level is
 * held to what the processor has, and the resulting cap decides which kernel runs. The cap is
 * state shared by the code that picks kernels, so tests change it only through ScopedSimdCap,
 * which puts the former value back at the end of its block. Cases the processor cannot run are
 * reported and skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/base/CRC32.h"
#include "core/base/SimdLevel.h"

namespace plimsa {
namespace {

TEST(SimdLevel, NamesAndSettingsGiveTheCap) {
  for (const SimdLevel level :
       {SimdLevel::portable, SimdLevel::sse2, SimdLevel::sse4, SimdLevel::avx2, SimdLevel::avx512}) {
    EXPECT_EQ(parseSimdLevel(simdLevelName(level)), level) << simdLevelName(level);
  }
  // Names match exactly: a capital letter, an empty text or a trailing space gives no level.
  EXPECT_EQ(parseSimdLevel("AVX2"), std::nullopt);
  EXPECT_EQ(parseSimdLevel(""), std::nullopt);
  EXPECT_EQ(parseSimdLevel("avx2 "), std::nullopt);
  struct Case {
    const char* given;
    SimdLevel processor;
    SimdLevel cap;
  };
  const Case cases[] = {
      {nullptr, SimdLevel::avx2, SimdLevel::avx2},         // unset: the processor's
      {"", SimdLevel::avx512, SimdLevel::avx512},          // empty: the same
      {"sse2", SimdLevel::avx512, SimdLevel::sse2},        // lowered
      {"portable", SimdLevel::avx2, SimdLevel::portable},  //
      {"avx512", SimdLevel::avx2, SimdLevel::avx2},        // never above the processor
      {"avx2", SimdLevel::avx2, SimdLevel::avx2},          //
      {"fast", SimdLevel::sse4, SimdLevel::sse4},          // no level: left as it is
  };
  for (const Case& c : cases) {
    // A setting can only lower the level: avx512 asked of an avx2 processor stays avx2, and an
    // unknown word such as fast leaves sse4 at sse4.
    EXPECT_EQ(capFromSetting(c.given, c.processor), c.cap)
        << (c.given != nullptr ? c.given : "(unset)") << " on " << simdLevelName(c.processor);
  }
}

TEST(SimdLevel, ScopedCapLowersAndRestoresNeverAboveTheProcessor) {
  const SimdLevel before = simdCap();
  EXPECT_LE(before, processorSimdLevel());
  {
    const ScopedSimdCap capped(SimdLevel::portable);
    EXPECT_EQ(simdCap(), SimdLevel::portable);
    EXPECT_FALSE(simdAllows(SimdLevel::sse2));
    {
      // The inner cap replaces the outer one and is not combined with it: under a portable cap,
      // asking for avx512 gives the processor's full level.
      const ScopedSimdCap raised(SimdLevel::avx512);
      EXPECT_EQ(simdCap(), processorSimdLevel());
    }
    // Each scope restores the value it found, here portable and not the level from before both
    // scopes, so nested caps must end in reverse order.
    EXPECT_EQ(simdCap(), SimdLevel::portable);
  }
  EXPECT_EQ(simdCap(), before);
}

// The register-width kernels (MD5 lanes, yEnc) by name, level, and the widest under each level.
TEST(SimdLevel, WidthKernelsByLevel) {
  struct Case {
    SimdLevel level;
    WidthKernel widest;
    const char* name;
  };
  const Case cases[] = {{SimdLevel::portable, WidthKernel::scalar, "scalar"},
                        {SimdLevel::sse2, WidthKernel::sse2, "sse2"},
                        {SimdLevel::sse4, WidthKernel::sse2, "sse2"},
                        {SimdLevel::avx2, WidthKernel::avx2, "avx2"},
                        {SimdLevel::avx512, WidthKernel::avx512, "avx512"}};
  for (const Case& c : cases) {
    EXPECT_EQ(widestKernelAt(c.level), c.widest) << simdLevelName(c.level);
    EXPECT_STREQ(kernelName(c.widest), c.name);
    // At most, not equal: sse4 has no width kernel of its own, so its widest is sse2, whose level
    // lies below the cap.
    EXPECT_LE(levelOf(c.widest), c.level) << c.name;
  }
  EXPECT_EQ(levelOf(WidthKernel::sse2), SimdLevel::sse2);
  EXPECT_EQ(levelOf(WidthKernel::scalar), SimdLevel::portable);
}

// The CRC-32 takes the widest kernel each cap allows (at avx2 the 256-bit folding where the
// processor has VPCLMULQDQ).
TEST(SimdLevel, CrcKernelFollowsTheCap) {
  struct Case {
    SimdLevel cap;
    CRC32::Kernel kernel;
  };
  const bool wide = CRC32::kernelAvailable(CRC32::Kernel::vpclmul256);
  const Case cases[] = {{SimdLevel::portable, CRC32::Kernel::portable},
                        {SimdLevel::sse2, CRC32::Kernel::portable},
                        {SimdLevel::sse4, CRC32::Kernel::pclmul},
                        {SimdLevel::avx2, wide ? CRC32::Kernel::vpclmul256 : CRC32::Kernel::pclmul},
                        {SimdLevel::avx512, CRC32::Kernel::vpclmul512}};
  for (const Case& c : cases) {
    // Both conditions are needed. A cap above the processor would be lowered and so test another
    // row, and a processor may reach a level yet lack the carry-less multiply that the row's
    // kernel uses.
    if (c.cap > processorSimdLevel() || !CRC32::kernelAvailable(c.kernel)) {
      std::printf("[  UNTESTED ] the CRC-32 under the %s cap, which this processor cannot run\n", simdLevelName(c.cap));
      continue;
    }
    const ScopedSimdCap capped(c.cap);
    // The std::string on one side makes this a comparison of text, not of pointers.
    EXPECT_EQ(std::string(CRC32::kernelName(CRC32::bestKernel())), CRC32::kernelName(c.kernel)) << simdLevelName(c.cap);
    // And what the checksum gives does not change with it.
    EXPECT_EQ(CRC32::checksumRaw("123456789", 9), 0xCBF43926u);
  }
}

}  // namespace
}  // namespace plimsa
