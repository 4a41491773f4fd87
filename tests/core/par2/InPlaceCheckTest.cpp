#include "core/par2/InPlaceCheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/Error.h"
#include "core/par2/FileAccess.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;

struct InPlaceCase {
  const char* label;
  std::int64_t sliceSize;
  std::size_t length;
  std::function<void(Bytes&)> change;
  bool complete;
  std::vector<std::int64_t> missing;  // slices not found, -1 meaning "none expected beyond these"
};

class InPlaceCheckTable : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlaceCheckTable, FindsTheIntactSlices) {
  const auto& c = GetParam();
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(c.length, 5);
  auto files = testsupport::Par2Creator::create({{"f.bin", data}}, c.sliceSize, 0);
  const auto built = test::readSets(test::writeSet(scratch.path(), files));
  ASSERT_EQ(built.sets.size(), 1u);
  Bytes changed = data;
  c.change(changed);
  test::writeBytes(scratch.file("f.bin"), changed);
  Par2Progress progress;
  const auto size = static_cast<std::int64_t>(changed.size());
  const auto result = checkInPlace(built.sets[0], 0, scratch.file("f.bin"), size, progress, {});
  EXPECT_EQ(result.complete, c.complete);
  EXPECT_EQ(progress.done(), size);
  const std::int64_t slices = built.sets[0].totalSlices;
  for (std::int64_t j = 0; j < slices; ++j) {
    const bool missing = std::find(c.missing.begin(), c.missing.end(), j) != c.missing.end();
    EXPECT_EQ(result.found.contains(j), !missing) << j;
    if (!missing) EXPECT_EQ(result.found.at(j), (SliceLocation{scratch.file("f.bin"), j * c.sliceSize}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlaceCheckTable,
    ::testing::Values(
        InPlaceCase{"intact", 4096, 40000, [](Bytes&) {}, true, {}},
        InPlaceCase{"flipped_in_slice_3", 4096, 40000, [](Bytes& b) { b[3 * 4096 + 7] ^= 1; }, false, {3}},
        InPlaceCase{"one_byte_appended", 4096, 40000, [](Bytes& b) { b.push_back(1); }, false, {}},
        InPlaceCase{"one_byte_short", 4096, 40000, [](Bytes& b) { b.pop_back(); }, false, {9}},
        InPlaceCase{"slices_of_300000", 300000, 1000000, [](Bytes& b) { b[650000] ^= 1; }, false, {2}},
        InPlaceCase{"slices_of_one_mib", 1 << 20, 2500000, [](Bytes& b) { b[0] ^= 1; }, false, {0}},
        InPlaceCase{"slices_over_one_mib", (1 << 20) + 4, 3000000, [](Bytes& b) { b[2999999] ^= 1; }, false, {2}},
        InPlaceCase{"slices_over_one_mib_intact", (1 << 20) + 4, 3000000, [](Bytes&) {}, true, {}}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.label); });

TEST(InPlaceCheck, EmptyFilesAndUnopenableTargets) {
  test::ScratchFolder scratch;
  auto files = testsupport::Par2Creator::create({{"f.bin", test::randomBytes(100, 1)}, {"e.bin", {}}}, 64, 0);
  const auto built = test::readSets(test::writeSet(scratch.path(), files));
  const auto& set = built.sets.at(0);
  const std::size_t f = set.files[0].desc.name == "f.bin" ? 0 : 1;
  test::writeBytes(scratch.file("f.bin"), {});
  test::writeBytes(scratch.file("e.bin"), {});
  Par2Progress progress;
  const auto empty = checkInPlace(set, f, scratch.file("f.bin"), 0, progress, {});
  EXPECT_FALSE(empty.complete);
  EXPECT_TRUE(empty.found.empty());
  EXPECT_TRUE(checkInPlace(set, 1 - f, scratch.file("e.bin"), 0, progress, {}).complete);
  EXPECT_FALSE(checkInPlace(set, f, scratch.file("none.bin"), 0, progress, {}).complete);
}

TEST(InPlaceCheck, CrcMatchWithWrongMd5IsNotFound) {
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(8192, 7);
  auto files = testsupport::Par2Creator::create({{"f.bin", data}}, 4096, 0);
  auto built = test::readSets(test::writeSet(scratch.path(), files));
  auto set = built.sets.at(0);
  set.files[0].sums[1].md5 = Par2Hash{1, 2};
  set.files[0].desc.md5 = Par2Hash{3, 4};
  test::writeBytes(scratch.file("f.bin"), data);
  Par2Progress progress;
  const auto result = checkInPlace(set, 0, scratch.file("f.bin"), 8192, progress, {});
  EXPECT_FALSE(result.complete);
  EXPECT_TRUE(result.found.contains(0));
  EXPECT_FALSE(result.found.contains(1));
  EXPECT_THROW(checkInPlace(set, 0, scratch.file("f.bin"), 8192, progress, [] { return true; }), Cancelled);
}

}  // namespace
}  // namespace plimsa
