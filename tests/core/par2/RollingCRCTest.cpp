/*
 * Compares the CRC and MD5 shortcuts with plain checksums over the same bytes, using random data
 * from fixed seeds so that each run sees the same input. The read cache is checked for its limits
 * and contents, and the range hashes are run both through it and directly on the file. The last
 * two tests cover the progress counter, first on one thread and then on eight.
 */
#include "core/par2/RollingCRC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/CRC32.h"
#include "core/par2/FileAccess.h"
#include "core/par2/Md5.h"
#include "core/par2/Par2Progress.h"
#include "core/par2/ReadCache.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;

TEST(RollingCRC, ZeroShiftPadsWithZeros) {
  EXPECT_EQ(zeroShift(0x12345678u, 0), 0x12345678u);
  // Zero bytes fed into a zero state leave it at zero, whatever their number.
  EXPECT_EQ(zeroShift(0, 1000), 0u);
  const Bytes bytes = test::randomBytes(777, 3);
  const std::uint32_t crc = CRC32::checksumRaw(bytes.data(), bytes.size(), 0);
  for (const std::size_t n : {1u, 2u, 3u, 100u, 65536u, 1000001u}) {
    Bytes padded = bytes;
    padded.resize(bytes.size() + n, 0);
    EXPECT_EQ(paddedCRC(crc, static_cast<std::int64_t>(n)), CRC32::checksumRaw(padded.data(), padded.size(), 0)) << n;
  }
}

TEST(RollingCRC, RolledWindowEqualsFreshChecksum) {
  for (const std::int64_t window : {1, 4, 1048577}) {
    const Bytes data = test::randomBytes(static_cast<std::size_t>(window) + 3000, static_cast<std::uint64_t>(window));
    const RollingCRC roller(window);
    EXPECT_EQ(roller.leaving[0], 0u);
    for (const unsigned x : {3u, 77u, 200u}) {
      // The table must be linear under XOR: 3 ^ 5 is 6, so entry 6 has to equal entry 3 XOR entry
      // 5.
      for (const unsigned y : {5u, 128u, 255u}) EXPECT_EQ(roller.leaving[x ^ y], roller.leaving[x] ^ roller.leaving[y]);
    }
    const auto w = static_cast<std::size_t>(window);
    // The rolling state is not the CRC itself: stateOf() converts once at the start, and crcOf()
    // converts back for each comparison.
    std::uint32_t state = roller.stateOf(CRC32::checksumRaw(data.data(), w, 0));
    for (std::size_t start = 1; start + w <= data.size(); ++start) {
      // Moving the window to start drops the byte before it and takes in its new last byte. With a
      // window of 4 and start 1, byte 0 leaves and byte 4 enters.
      state = roller.roll(crcTable(), state, data[start - 1], data[start + w - 1]);
      ASSERT_EQ(roller.crcOf(state), CRC32::checksumRaw(data.data() + start, w, 0)) << window << " at " << start;
    }
  }
}

TEST(RollingCRC, ReadCacheServesForwardReads) {
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(3 << 20, 9);
  test::writeBytes(scratch.file("f"), data);
  auto fd = par2io::openForReading(scratch.file("f"));
  ReadCache cache(fd.get());
  // One byte more than 1 MiB is refused although the file holds 3 MiB.
  EXPECT_FALSE(cache.bytes(0, (1 << 20) + 1));
  EXPECT_FALSE(cache.bytes(-1, 4));
  EXPECT_FALSE(cache.bytes(static_cast<std::int64_t>(data.size()) - 10, 20));  // past the end
  const auto inside = cache.bytes(static_cast<std::int64_t>(data.size()) - 10, 5);  // served by that refill
  ASSERT_TRUE(inside);
  EXPECT_TRUE(std::equal(inside->begin(), inside->end(), data.end() - 10));
  // This range lies far before the one just served, so going back must give the right bytes too.
  const auto head = cache.bytes(100, 1000);
  ASSERT_TRUE(head);
  EXPECT_TRUE(std::equal(head->begin(), head->end(), data.begin() + 100));
}

// A smaller window serves requests up to its size; the range hashes through it read
// larger ranges directly, with the same results.
TEST(RollingCRC, ASmallerReadCacheServesUpToItsSize) {
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(50000, 11);
  test::writeBytes(scratch.file("f"), data);
  auto fd = par2io::openForReading(scratch.file("f"));
  ReadCache cache(fd.get(), 4096);
  EXPECT_EQ(cache.capacity(), 4096);
  EXPECT_FALSE(cache.bytes(0, 4097));
  const auto whole = cache.bytes(1000, 4096);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(std::equal(whole->begin(), whole->end(), data.begin() + 1000));
  // The capacity is clamped at both ends: 0 becomes 1, and twice kSize becomes kSize.
  EXPECT_EQ(ReadCache(fd.get(), 0).capacity(), 1);
  EXPECT_EQ(ReadCache(fd.get(), ReadCache::kSize * 2).capacity(), ReadCache::kSize);
  // 1000 and 4096 fit the window, while 4097 and 30000 do not. The MD5 calls also add 100 zero
  // bytes to each range.
  for (const std::int64_t count : {1000, 4096, 4097, 30000}) {
    EXPECT_EQ(paddedSliceMD5(cache, 7, count, count + 100), md5OfRange(fd.get(), 7, count, count + 100)) << count;
    EXPECT_EQ(crcOfRangeCached(cache, 7, count), CRC32::checksumRaw(data.data() + 7, static_cast<std::size_t>(count), 0))
        << count;
  }
  EXPECT_FALSE(crcOfRangeCached(cache, 49000, 4097));  // past the end, read directly
}

TEST(RollingCRC, RangeHashes) {
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(5000, 10);
  test::writeBytes(scratch.file("f"), data);
  auto fd = par2io::openForReading(scratch.file("f"));
  ReadCache cache(fd.get());
  Bytes zeros(4096, 0);
  // No bytes are read here, so the hash is that of the padding alone.
  EXPECT_EQ(paddedSliceMD5(cache, 0, 0, 4096), Md5::of(zeros));
  EXPECT_EQ(paddedSliceMD5(cache, 100, 1000, 1000), Md5::of(data.data() + 100, 1000));
  Bytes padded(data.begin() + 4000, data.end());
  padded.resize(2000, 0);
  // The range ends exactly at the end of the file, at 5000; the second 1000 bytes are zero padding
  // and are not read.
  EXPECT_EQ(md5OfRange(fd.get(), 4000, 1000, 2000), Md5::of(padded));
  EXPECT_EQ(paddedSliceMD5(cache, 4000, 1000, 2000), Md5::of(padded));
  // 4500 + 1000 passes the end at 5000. The result is empty, not the hash of a shorter or padded
  // range.
  EXPECT_FALSE(md5OfRange(fd.get(), 4500, 1000, 1000));
  EXPECT_EQ(crcOfRange(fd.get(), 10, 4000), CRC32::checksumRaw(data.data() + 10, 4000, 0));
  EXPECT_FALSE(crcOfRange(fd.get(), 4999, 2));
}

TEST(RollingCRC, ProgressReportsOutsideTheLockWithCappedDone) {
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  Par2Progress progress([&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); });
  progress.addTotal(10);
  progress.addDone(15);
  progress.setTotal(20);
  // 15 done of 10 is reported as 10, but the surplus is kept: once the total is 20, the report
  // says 15.
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 10}, {10, 10}, {15, 20}}));
}

// Threads counting side by side: a report overtaken by a later count is dropped, so what
// a progress bar is shown never goes back and ends at the whole.
TEST(RollingCRC, ProgressFromManyThreadsNeverGoesBackAndEndsWhole) {
  std::mutex seenMutex;
  std::vector<std::int64_t> seen;
  Par2Progress progress([&](std::int64_t done, std::int64_t) {
    // Reports can arrive from several threads at once, so the vector needs its own lock.
    std::lock_guard lock(seenMutex);
    seen.push_back(done);
  });
  constexpr int kThreads = 8, kSteps = 2000;
  progress.setTotal(kThreads * kSteps);
  {
    // The jthreads join when this block ends. Without the block, the checks below could read the
    // vector while threads still add to it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kSteps; ++i) progress.addDone(1);
      });
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), kThreads * kSteps);
}

}  // namespace
}  // namespace plimsa
