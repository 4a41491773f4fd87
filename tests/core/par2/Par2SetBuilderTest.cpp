/*
 * Checks how a set builder turns what it has collected into finished sets, and which
 * contradictions make it drop a set. The tests on contradictions and slice counts start from a
 * Fixture whose parts agree, some then change one entry in the builder's maps, and build() shows
 * the effect. The last test reads generated PAR2 files from a scratch folder instead, to tie the
 * order of sets to the order of reading.
 */
#include "core/par2/Par2SetBuilder.h"

#include <gtest/gtest.h>

#include "core/par2/Md5.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;

// Only byte 0 is set and the other 15 are zero, so different n give different ids.
Par2Hash id(std::uint8_t n) {
  std::uint8_t bytes[16] = {n};
  return Par2Hash::fromBytes(bytes);
}

// Builder contents for a set of files with the given lengths and slice size, each with a
// matching number of checksums unless `sums` says otherwise.
struct Fixture {
  Par2SetBuilder builder;
  Par2Hash set;

  // The body is the slice size in 8 little-endian bytes, the file count in 4, then 16 bytes per
  // file id. Two files thus make 8 + 4 + 32 = 44 bytes.
  Fixture(std::int64_t sliceSize, const std::vector<std::int64_t>& lengths) {
    Bytes body;
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<std::uint8_t>(sliceSize >> (8 * i)));
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(lengths.size() >> (8 * i)));
    for (std::size_t f = 0; f < lengths.size(); ++f) {
      const auto bytes = id(static_cast<std::uint8_t>(f + 1)).bytes();
      body.insert(body.end(), bytes.begin(), bytes.end());
    }
    // The set id is the MD5 of the Main body, so the maps below must be filled under this same
    // hash to belong to the set.
    set = Md5::of(body);
    builder.addMain(set, body, "/x/a.par2");
    for (std::size_t f = 0; f < lengths.size(); ++f) {
      const auto fileID = id(static_cast<std::uint8_t>(f + 1));
      builder.descs[set][fileID] = {fileID, {}, {}, lengths[f], "f" + std::to_string(f), "f" + std::to_string(f)};
      // Rounds up: 9 bytes in slices of 4 give (9 + 3) / 4 = 3. An empty file gets no checksum
      // entry at all.
      const std::int64_t slices = lengths[f] == 0 ? 0 : (lengths[f] + sliceSize - 1) / sliceSize;
      if (slices > 0) builder.sums[set][fileID] = std::vector<Par2SliceSum>(static_cast<std::size_t>(slices));
    }
  }
};

TEST(Par2SetBuilder, SliceCountsAndFirstSlices) {
  Fixture fixture(4, {1, 0, 8, 9});
  const auto built = fixture.builder.build();
  ASSERT_EQ(built.sets.size(), 1u);
  const auto& set = built.sets[0];
  EXPECT_EQ(built.unusable, 0);
  EXPECT_EQ(set.totalSlices, 1 + 0 + 2 + 3);
  std::vector<std::int64_t> firsts;
  for (const auto& file : set.files) firsts.push_back(file.firstSlice);
  // The lengths take 1, 0, 2 and 3 slices. The empty file has the same first slice as the file
  // after it, and so index 1 never appears among the owners below.
  EXPECT_EQ(firsts, (std::vector<std::int64_t>{0, 1, 1, 3}));
  EXPECT_EQ(set.sliceOwners(), (std::vector<std::int64_t>{0, 2, 2, 3, 3, 3}));
}

TEST(Par2SetBuilder, ContradictionsDropTheSet) {
  {
    Fixture missingDesc(4, {8, 8});
    // The Main body still lists id 2, which now has no description.
    missingDesc.builder.descs[missingDesc.set].erase(id(2));
    const auto built = missingDesc.builder.build();
    EXPECT_TRUE(built.sets.empty());
    EXPECT_EQ(built.unusable, 1);
  }
  // 8 bytes in slices of 4 need 2 checksums; the file is given 1, then 3.
  for (const int delta : {-1, 1}) {
    Fixture wrongSums(4, {8});
    wrongSums.builder.sums[wrongSums.set][id(1)].resize(static_cast<std::size_t>(2 + delta));
    EXPECT_TRUE(wrongSums.builder.build().sets.empty()) << delta;
  }
  {
    Fixture sameName(4, {8, 8});
    // The first file is named "f0", so names that differ only in case count as the same.
    sameName.builder.descs[sameName.set][id(2)].name = "F0";
    EXPECT_TRUE(sameName.builder.build().sets.empty());
  }
  {
    // This is exactly 32768 slices, which is still accepted. The extra file of 1 byte below needs
    // a slice of its own and makes 32769.
    Fixture exact(4, {4 * 32768});
    EXPECT_EQ(exact.builder.build().sets.size(), 1u);
    Fixture over(4, {4 * 32768, 1});
    EXPECT_TRUE(over.builder.build().sets.empty());
  }
}

TEST(Par2SetBuilder, RecoveryOfTheWrongSizeIsLeftOutAndUnusableCounts) {
  Fixture fixture(8, {16});
  fixture.builder.addRecovery(fixture.set, {0, "/x/v.par2", 68, 8});
  // 12 bytes do not match the slice size of 8, so only this block is left out and the set
  // survives.
  fixture.builder.addRecovery(fixture.set, {1, "/x/v.par2", 200, 12});
  fixture.builder.addRecovery(fixture.set, {0, "/x/w.par2", 68, 8});  // the first one stays
  fixture.builder.addSliceSums(id(77), Bytes(36, 0), "/x/o.par2");   // a set without a Main packet
  fixture.builder.addCreator(id(78), Bytes{'x', 0, 0, 0});            // creators alone count for nothing
  const auto built = fixture.builder.build();
  ASSERT_EQ(built.sets.size(), 1u);
  EXPECT_EQ(built.sets[0].recovery.size(), 1u);
  EXPECT_EQ(built.sets[0].recovery.at(0).file, "/x/v.par2");
  // A file counts as a source even when its block was a duplicate, as with w.par2, and v.par2 is
  // listed once although it was added twice.
  EXPECT_EQ(built.sets[0].sources, (std::vector<std::string>{"/x/a.par2", "/x/v.par2", "/x/w.par2"}));
  EXPECT_EQ(built.unusable, 1);
}

TEST(Par2SetBuilder, SetsComeOutInTheOrderTheirMainWasRead) {
  test::ScratchFolder scratch;
  namespace creator = testsupport::Par2Creator;
  const auto first = creator::create({{"one.bin", test::randomBytes(100, 1)}}, 64, 0, 0, std::nullopt, "one");
  const auto second = creator::create({{"two.bin", test::randomBytes(100, 2)}}, 64, 0, 0, std::nullopt, "two");
  // The set created second is written and read first, so creation order would fail the checks
  // below.
  const auto a = test::writeSet(scratch.path(), second);
  const auto b = test::writeSet(scratch.path(), first);
  const auto built = test::readSets({a[0], b[0]});
  ASSERT_EQ(built.sets.size(), 2u);
  EXPECT_EQ(built.sets[0].files[0].desc.name, "two.bin");
  EXPECT_EQ(built.sets[1].files[0].desc.name, "one.bin");
}

}  // namespace
}  // namespace plimsa
