#include "core/par2/InPlaceCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// One thread checks several files together, all their MD5s advancing side by side: each
// file's answer is what checking it alone gives, whatever its neighbours, with more files
// than lanes, a slice size that is no multiple of the MD5 block and files that end early,
// run long, are empty or cannot be opened.
TEST(InPlaceCheckBatch, EachFileAnswersAsItDoesAlone) {
  test::ScratchFolder scratch;
  std::vector<testsupport::Par2Creator::InputFile> inputs;
  for (std::size_t i = 0; i < 20; ++i) {
    inputs.push_back({"f" + std::to_string(i) + ".bin", test::randomBytes(i == 7 ? 0 : 3000 + 4111 * i, 70 + i)});
  }
  const auto built = test::readSets(test::writeSet(scratch.path(), testsupport::Par2Creator::create(inputs, 4100, 0)));
  ASSERT_EQ(built.sets.size(), 1u);
  const Par2Set& set = built.sets[0];
  std::vector<InPlaceFile> files;
  for (std::size_t k = 0; k < set.files.size(); ++k) {
    const std::string name = set.files[k].desc.name;
    const auto input = std::find_if(inputs.begin(), inputs.end(), [&](const auto& f) { return f.name == name; });
    Bytes bytes = input->data;
    const std::size_t i = static_cast<std::size_t>(input - inputs.begin());
    if (i % 4 == 1 && bytes.size() > 5000) bytes[5000] ^= 0x40;  // damaged in its second slice
    if (i % 4 == 2) bytes.push_back(9);                            // one byte too many
    if (i % 4 == 3 && !bytes.empty()) bytes.pop_back();            // one byte short
    if (i != 13) test::writeBytes(scratch.file(name), bytes);      // f13.bin cannot be opened
    files.push_back({k, scratch.file(name), static_cast<std::int64_t>(bytes.size())});
  }
  Par2Progress together;
  const auto results = checkInPlace(set, files, together, {});
  ASSERT_EQ(results.size(), files.size());
  std::int64_t opened = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    Par2Progress alone;
    const auto expected = checkInPlace(set, files[k].index, files[k].target, files[k].size, alone, {});
    EXPECT_EQ(results[k].complete, expected.complete) << files[k].target;
    EXPECT_EQ(results[k].found, expected.found) << files[k].target;
    opened += alone.done();
  }
  EXPECT_EQ(together.done(), opened);
  // Every file's intact slices are there: not only those of files that came out whole.
  EXPECT_GT(std::count_if(results.begin(), results.end(), [](const auto& r) { return !r.complete && !r.found.empty(); }),
            10);
}

}  // namespace
}  // namespace plimsa
