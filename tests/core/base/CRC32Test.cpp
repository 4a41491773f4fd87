/*
 * Compares the CRC-32 code with fixed values and with zlib's crc32 over pseudo-random bytes. The
 * same data goes through the typed entry points, through the kernels picked for this machine and
 * through the running update. Two conventions meet here: the checksum functions take and return
 * finished values, so one result can seed the next call, while the update functions work on the
 * inverted running value. Whoever calls an update directly must invert before the first call and
 * after the last.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <list>
#include <random>
#include <string_view>

#include "core/base/CRC32.h"
#include "tests/support/KernelPaths.h"

namespace plimsa {
namespace {

// Keeps the low eight bits of each draw. The standard fixes the output of mt19937_64, so a seed
// gives the same bytes in every run and a failure can be repeated.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// The seed is a finished checksum, as in CRC32. For a null pointer zlib answers 0 whatever the
// seed, so empty ranges must come with a real pointer and n = 0.
std::uint32_t zlibCRC(const std::uint8_t* p, std::size_t n, std::uint32_t seed = 0) {
  return static_cast<std::uint32_t>(crc32(seed, p, static_cast<uInt>(n)));
}

// Running instructions that the processor lacks would end the process, hence the availability
// check handed over with the list. A new kernel has to be added here to be tested.
std::vector<CRC32::Kernel> availableKernels() {
  return test::runnableKernels(
      "CRC-32", {CRC32::Kernel::portable, CRC32::Kernel::pclmul, CRC32::Kernel::vpclmul256, CRC32::Kernel::vpclmul512},
      CRC32::kernelAvailable, CRC32::kernelName);
}

std::uint32_t checksumWith(CRC32::Kernel kernel, const std::uint8_t* p, std::size_t n, std::uint32_t seed) {
  // Turns a finished value into a running one: seed 0 starts at 0xFFFFFFFF. The same inversion on
  // return makes the result comparable with zlib's.
  std::uint32_t value = seed ^ 0xFFFFFFFFu;
  CRC32::updateWith(kernel, value, {p, n});
  return value ^ 0xFFFFFFFFu;
}

TEST(CRC32, KnownValues) {
  const std::string_view check = "123456789";
  EXPECT_EQ(CRC32::checksum(check), 0xCBF43926u);
  EXPECT_EQ(CRC32::checksum(std::string_view("hello")), 0x3610A686u);
  // Without input the seed comes back unchanged, as the inversions before and after cancel out; a
  // null pointer is allowed at length 0.
  EXPECT_EQ(CRC32::checksumRaw(nullptr, 0), 0u);
  EXPECT_EQ(CRC32::checksumRaw(nullptr, 0, 0xDEADBEEFu), 0xDEADBEEFu);
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(CRC32::checksumBytes(empty, 0x12345678u), 0x12345678u);
  // The tables are those of the reflected polynomial.
  EXPECT_EQ(CRC32::tables()[0][1], 0x77073096u);
  // Index 128 has only its top bit set: seven shifts bring it down to 1, and the eighth drops it
  // and leaves the polynomial itself.
  EXPECT_EQ(CRC32::tables()[0][128], 0xEDB88320u);
}

TEST(CRC32, ChainingAtEverySplitPointEqualsOnePass) {
  const auto bytes = randomBytes(1500, 1);
  const std::uint32_t whole = CRC32::checksumBytes(bytes);
  ASSERT_EQ(whole, zlibCRC(bytes.data(), bytes.size()));
  // Splits at 0 and 1500 make one part empty, so an empty slice must pass its seed on.
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    const std::uint32_t first = CRC32::checksumSlice(bytes, 0, split);
    ASSERT_EQ(CRC32::checksumSlice(bytes, split, bytes.size(), first), whole) << "split at " << split;
  }
}

TEST(CRC32, TypedEntryPointsAndByteByBytePathAgree) {
  const auto bytes = randomBytes(64, 2);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    // Lengths stay below 16, where folding would begin. The non-zero seed 7 shows that each entry
    // point really uses it.
    for (std::size_t n = 0; n <= 15 && offset + n <= bytes.size(); ++n) {
      // A list has no contiguous storage, so its bytes cannot be passed on as one pointer and
      // length.
      const std::list<std::uint8_t> scattered(bytes.begin() + offset, bytes.begin() + offset + n);
      const std::vector<std::uint8_t> copy(bytes.begin() + offset, bytes.begin() + offset + n);
      const std::uint32_t expected = zlibCRC(bytes.data() + offset, n, 7);
      EXPECT_EQ(CRC32::checksum(scattered, 7), expected) << offset << "/" << n;
      EXPECT_EQ(CRC32::checksum(copy, 7), expected);
      EXPECT_EQ(CRC32::checksumBytes(copy, 7), expected);
      EXPECT_EQ(CRC32::checksumSlice(bytes, offset, offset + n, 7), expected);
      EXPECT_EQ(CRC32::checksumRaw(bytes.data() + offset, n, 7), expected);
    }
  }
}

// Every kernel against zlib over the lengths where the folding loops change step (16, 64,
// 256, 512 bytes) and at unaligned starts.
TEST(CRC32, EveryKernelMatchesZlibAroundItsBlockSizes) {
  const auto bytes = randomBytes(5000, 3);
  for (const auto kernel : availableKernels()) {
    for (std::size_t offset : {0, 1, 3, 7}) {
      // Every length up to 1100 is tried, past twice the largest block of 512. The later step of
      // 37 is odd, so the remainders modulo the block sizes keep changing.
      for (std::size_t n = 0; n + offset <= 2200; n += (n < 1100 ? 1 : 37)) {
        ASSERT_EQ(checksumWith(kernel, bytes.data() + offset, n, 0x9E3779B9u),
                  zlibCRC(bytes.data() + offset, n, 0x9E3779B9u))
            << CRC32::kernelName(kernel) << " offset " << offset << " length " << n;
      }
    }
    EXPECT_EQ(checksumWith(kernel, bytes.data(), bytes.size(), 0), zlibCRC(bytes.data(), bytes.size()));
  }
}

TEST(CRC32, RunningUpdateContinuesAcrossCalls) {
  const auto bytes = randomBytes(4096, 4);
  std::uint32_t value = 0xFFFFFFFFu;
  // The value stays inverted between the calls. 1000 is 62 * 16 + 8, so the first call ends on a
  // partial block and the second must carry on from there.
  CRC32::update(CRC32::tables(), value, {bytes.data(), 1000});
  CRC32::update(CRC32::tables(), value, {bytes.data() + 1000, 3096});
  EXPECT_EQ(value ^ 0xFFFFFFFFu, zlibCRC(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace plimsa
