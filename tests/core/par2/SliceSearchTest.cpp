#include "core/par2/SliceSearch.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/CRC32.h"
#include "core/par2/ConcurrentLoop.h"
#include "core/par2/FileAccess.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;
using State = FileVerdict::State;

class SliceSearchTest : public ::testing::Test {
 protected:
  Par2Set makeSet(const std::vector<testsupport::Par2Creator::InputFile>& files, std::int64_t sliceSize) {
    const auto built = test::readSets(test::writeSet(scratch.path(), testsupport::Par2Creator::create(files, sliceSize, 0)));
    return built.sets.at(0);
  }
  std::vector<FileVerdict> missingAll(const Par2Set& set) {
    std::vector<FileVerdict> verdicts;
    for (std::size_t i = 0; i < set.files.size(); ++i) verdicts.push_back({i, set.files[i].desc.name, "", State::missing});
    return verdicts;
  }
  // What one thread finds in `bytes`, and what the search finds with `threads` side by side.
  std::pair<FoundSlices, FoundSlices> soloAndSideBySide(const Par2Set& set, const Bytes& bytes, std::size_t threads) {
    SliceSearch solo(set, missingAll(set), {});
    searchIn(solo, "x", bytes);
    ConcurrentLoop loop(threads);
    SliceSearch side(set, missingAll(set), {});
    side.spreadOver(&loop);
    searchIn(side, "x", bytes);
    return {solo.takeFound(), side.takeFound()};
  }
  void searchIn(SliceSearch& search, const std::string& name, const Bytes& bytes) {
    test::writeBytes(scratch.file(name), bytes);
    auto fd = par2io::openForReading(scratch.file(name));
    Par2Progress progress;
    search.search(scratch.file(name), fd.get(), static_cast<std::int64_t>(bytes.size()), progress, {});
    EXPECT_EQ(progress.done(), static_cast<std::int64_t>(bytes.size()));
  }

  test::ScratchFolder scratch;
};

TEST_F(SliceSearchTest, InsertedByteShiftsEverySliceAndTheTailFollows) {
  const Bytes data = test::randomBytes(4096 * 5 + 1000, 11);
  const auto set = makeSet({{"a.bin", data}}, 4096);
  SliceSearch search(set, missingAll(set), {});
  Bytes shifted = data;
  shifted.insert(shifted.begin(), 0x99);
  searchIn(search, "x", shifted);
  ASSERT_EQ(search.found().size(), 6u);
  for (std::int64_t j = 0; j < 6; ++j) EXPECT_EQ(search.found().at(j).offset, j * 4096 + 1);
}

// The window rolls over a block of starts in four stretches side by side, each started
// from the block's first window by CRC arithmetic: a slice is found wherever it starts,
// in every stretch, at its edges and in the next block, for slices shorter and longer than
// a stretch.
TEST_F(SliceSearchTest, SlicesAreFoundWhereverTheyStartInARolledBlock) {
  const std::int64_t block = static_cast<std::int64_t>(SliceSearch::kRollBlock), stretch = block / 4;
  const std::vector<std::int64_t> sliceSizes = {4096, 100000, 300000};
  const std::vector<std::int64_t> garbage = {1,           stretch - 1,    stretch,       stretch + 7, 2 * stretch + 5,
                                             3 * stretch, 3 * stretch + 1, block - 1, block + 9};
  for (const std::int64_t L : sliceSizes) {
    const Bytes data = test::randomBytes(static_cast<std::size_t>(2 * L), 40 + static_cast<std::uint64_t>(L));
    const auto set = makeSet({{"a.bin", data}}, L);
    for (const std::int64_t g : garbage) {
      SliceSearch search(set, missingAll(set), {});
      Bytes holder = test::randomBytes(static_cast<std::size_t>(g), 50 + static_cast<std::uint64_t>(g));
      holder.insert(holder.end(), data.begin(), data.end());
      holder.resize(holder.size() + 3000, 0x11);
      searchIn(search, "x", holder);
      ASSERT_EQ(search.found().size(), 2u) << "slices of " << L << " bytes behind " << g;
      EXPECT_EQ(search.found().at(0).offset, g) << "slices of " << L << " bytes behind " << g;
      EXPECT_EQ(search.found().at(1).offset, g + L) << "slices of " << L << " bytes behind " << g;
    }
  }
}

TEST_F(SliceSearchTest, ShortFilesOnlyGetTheTailPhase) {
  const Bytes small = test::randomBytes(1000, 12);
  const auto set = makeSet({{"a.bin", small}, {"b.bin", test::randomBytes(300, 13)}}, 4096);
  SliceSearch search(set, missingAll(set), {});
  Bytes holder = test::randomBytes(50, 14);
  holder.insert(holder.end(), small.begin(), small.end());  // the tail at the end of a file
  searchIn(search, "x", holder);
  ASSERT_EQ(search.found().size(), 1u);
  EXPECT_EQ(search.found().begin()->second.offset, 50);
}

TEST_F(SliceSearchTest, EqualSlicesShareOneLocationAndEarlierFindsStay) {
  Bytes data(4096 * 3, 0x5A);  // three equal slices
  const auto set = makeSet({{"a.bin", data}}, 4096);
  FoundSlices known{{1, SliceLocation{"/elsewhere", 0}}};
  SliceSearch search(set, missingAll(set), known);
  searchIn(search, "x", Bytes(4096, 0x5A));
  EXPECT_EQ(search.found().at(0), (SliceLocation{scratch.file("x"), 0}));
  EXPECT_EQ(search.found().at(1), (SliceLocation{"/elsewhere", 0}));
  EXPECT_EQ(search.found().at(2), (SliceLocation{scratch.file("x"), 0}));
}

TEST_F(SliceSearchTest, ExactlyOneWindowAndTailBehindNeedsRoom) {
  const Bytes data = test::randomBytes(4096 + 100, 15);
  const auto set = makeSet({{"a.bin", data}}, 4096);
  SliceSearch search(set, missingAll(set), {});
  searchIn(search, "x", Bytes(data.begin(), data.begin() + 4096 + 99));  // the tail is cut short
  EXPECT_TRUE(search.found().contains(0));
  EXPECT_FALSE(search.found().contains(1));
}

TEST_F(SliceSearchTest, ThirtyTwoTailLengthsPerFile) {
  std::vector<testsupport::Par2Creator::InputFile> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back({"f" + std::to_string(i), test::randomBytes(static_cast<std::size_t>(10 + i), 100 + i)});
  }
  const auto set = makeSet(files, 64);
  // A file of 49 bytes or more is no longer than any of the 40 missing tails, so only the
  // 32 shortest lengths (10 to 41) are tried in it.
  for (int i = 0; i < 40; ++i) {
    SliceSearch one(set, missingAll(set), {});
    searchIn(one, "y", files[static_cast<std::size_t>(i)].data);
    const bool tried = i < 32;
    EXPECT_EQ(one.found().size(), tried ? 1u : 0u) << i;
  }
}

// With threads side by side every window is still looked at in order: a slice confirmed
// ends the round, and windows up to one slice behind it are skipped as one thread skips them.
TEST_F(SliceSearchTest, SideBySideFindsWhatOneThreadFinds) {
  struct Case {
    const char* what;
    std::int64_t sliceSize;
    std::size_t threads;
  };
  const std::vector<Case> cases = {{"small slices, rounds of the fewest windows", 4096, 3},
                                   {"slices wider than a range's block", 300000, 2},
                                   {"more threads than blocks in a slice", 100000, 8}};
  for (const auto& c : cases) {
    const std::int64_t L = c.sliceSize;
    const Bytes a = test::randomBytes(static_cast<std::size_t>(5 * L + L / 3), 60 + static_cast<std::uint64_t>(L));
    const Bytes b = test::randomBytes(static_cast<std::size_t>(2 * L), 61 + static_cast<std::uint64_t>(L));
    const auto set = makeSet({{"a.bin", a}, {"b.bin", b}}, L);
    // Garbage first, then a.bin with one slice overwritten and one byte dropped, b.bin's
    // second slice before its first, the slices of a.bin again shifted by one, zeros.
    Bytes holder = test::randomBytes(static_cast<std::size_t>(SliceSearch::kMinSideRange * 3 + 5), 62);
    Bytes damaged = a;
    for (std::int64_t k = 0; k < L; ++k) damaged[static_cast<std::size_t>(2 * L + k)] ^= 0x5C;
    damaged.erase(damaged.begin() + 4 * L + 17);
    holder.insert(holder.end(), damaged.begin(), damaged.end());
    holder.insert(holder.end(), b.begin() + L, b.end());
    holder.insert(holder.end(), b.begin(), b.begin() + L);
    holder.push_back(0x42);
    holder.insert(holder.end(), a.begin(), a.end());
    holder.resize(holder.size() + static_cast<std::size_t>(L) + 77, 0);
    const auto [solo, side] = soloAndSideBySide(set, holder, c.threads);
    EXPECT_GE(solo.size(), 7u) << c.what;
    EXPECT_EQ(side, solo) << c.what;
  }
}

// A file whose every window passes the filter (one byte over and over, its window's CRC
// sharing its filter bit with a slice's) makes ranges end early at their hit limit: the
// next round goes on from there and finds the slices behind.
TEST_F(SliceSearchTest, RangesFullOfFilterHitsEndEarlyAndTheRoundsGoOn) {
  const std::int64_t L = 300000;
  // The filter of four full slices has 4 KiB: bits 0-14 of a CRC choose its bit. A seed
  // whose slices share those bits with the window of some repeated byte is looked for.
  // The windows of a repeated byte do not depend on the seed: their filter bits are worked
  // out once (a window per seed and byte was most of this test's time under the sanitizers).
  std::map<std::uint32_t, std::uint8_t> byBits;
  for (int v = 0; v < 256; ++v) {
    const Bytes same(static_cast<std::size_t>(L), static_cast<std::uint8_t>(v));
    byBits.emplace(CRC32::checksumRaw(same.data(), same.size()) & 0x7FFF, static_cast<std::uint8_t>(v));
  }
  std::optional<std::pair<std::uint64_t, std::uint8_t>> chosen;
  for (std::uint64_t seed = 1; seed < 4000 && !chosen; ++seed) {
    const Bytes data = test::randomBytes(static_cast<std::size_t>(4 * L), seed);
    for (int k = 0; k < 4 && !chosen; ++k) {
      const std::uint32_t slice = CRC32::checksumRaw(data.data() + k * L, static_cast<std::size_t>(L));
      if (const auto found = byBits.find(slice & 0x7FFF); found != byBits.end()) chosen = {seed, found->second};
    }
  }
  ASSERT_TRUE(chosen.has_value());
  const Bytes data = test::randomBytes(static_cast<std::size_t>(4 * L), chosen->first);
  const auto set = makeSet({{"a.bin", data}}, L);
  Bytes holder(static_cast<std::size_t>(L + 4 * SliceSearch::kSideBlock + 3), chosen->second);
  holder.insert(holder.end(), data.begin(), data.end());
  const auto [solo, side] = soloAndSideBySide(set, holder, 2);
  EXPECT_EQ(solo.size(), 4u);
  EXPECT_EQ(side, solo);
}

}  // namespace
}  // namespace plimsa
