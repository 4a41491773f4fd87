/*
 * Builds par2 sets from random data, writes the files back whole, damaged, cut, lengthened or not
 * at all, and checks them with checkInPlace, which looks for each slice at its own offset. Three
 * ways of calling it are compared: one file alone, several files on one thread, and several files
 * spread over a ConcurrentLoop. The single-file answers are tested against known damage and then
 * serve as the measure for the others, including the bytes counted as progress.
 */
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

// One row of the table: the file is built with the given length and slice size, altered by change,
// and then checked. complete speaks of the whole file, so it can be false while missing is empty,
// as with an appended byte.
struct InPlaceCase {
  const char* label;
  std::int64_t sliceSize;
  std::size_t length;
  std::function<void(Bytes&)> change;
  bool complete;
  std::vector<std::int64_t> missing;  // slices not found, -1 meaning "none expected beyond these"
};

class InPlaceCheckTable : public ::testing::TestWithParam<InPlaceCase> {};

// The expected location of a slice is its number times the slice size, for example slice 3 of 4096
// bytes at 12288.
TEST_P(InPlaceCheckTable, FindsTheIntactSlices) {
  const auto& c = GetParam();
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(c.length, 5);
  auto files = testsupport::Par2Creator::create({{"f.bin", data}}, c.sliceSize, 0);
  const auto built = test::readSets(test::writeSet(scratch.path(), files));
  ASSERT_EQ(built.sets.size(), 1u);
  Bytes changed = data;
  // The par2 set was made from the untouched data, so this change is what the check has to notice.
  c.change(changed);
  test::writeBytes(scratch.file("f.bin"), changed);
  Par2Progress progress;
  const auto size = static_cast<std::int64_t>(changed.size());
  const auto result = checkInPlace(built.sets[0], 0, scratch.file("f.bin"), size, progress, {});
  EXPECT_EQ(result.complete, c.complete);
  // Progress counts the bytes of the file as it is now, not as the set describes it, and reaches
  // the full size for damaged files too.
  EXPECT_EQ(progress.done(), size);
  const std::int64_t slices = built.sets[0].totalSlices;
  for (std::int64_t j = 0; j < slices; ++j) {
    const bool missing = std::find(c.missing.begin(), c.missing.end(), j) != c.missing.end();
    EXPECT_EQ(result.found.contains(j), !missing) << j;
    if (!missing) EXPECT_EQ(result.found.at(j), (SliceLocation{scratch.file("f.bin"), j * c.sliceSize}));
  }
  // With more threads than files the file is cut into ranges of slices: the same answer.
  for (const std::size_t threads : {2u, 5u}) {
    ConcurrentLoop loop(threads);
    Par2Progress cut;
    const InPlaceFile file{0, scratch.file("f.bin"), size};
    const auto ranges = checkInPlace(built.sets[0], std::span(&file, 1), cut, {}, loop);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].complete, result.complete) << threads;
    EXPECT_EQ(ranges[0].found, result.found) << threads;
    EXPECT_EQ(cut.done(), size) << threads;
  }
}

// 40000 bytes in slices of 4096 make ten slices, the last with 3136 bytes. Cutting one byte
// therefore loses slice 9 alone, and appending one loses no slice but still makes the file
// incomplete. The larger sizes lie below, at and just above 1 MiB; byte 2999999 falls into slice 2
// there.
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
  // The set may list the files in another order than they were given, so the index is found by
  // name; 1 - f is then the other file.
  const std::size_t f = set.files[0].desc.name == "f.bin" ? 0 : 1;
  test::writeBytes(scratch.file("f.bin"), {});
  test::writeBytes(scratch.file("e.bin"), {});
  Par2Progress progress;
  // The set expects 100 bytes of f.bin, so an empty file is incomplete with nothing found, whereas
  // e.bin is meant to be empty and is complete. A target that cannot be opened gives an incomplete
  // result, not an exception.
  const auto empty = checkInPlace(set, f, scratch.file("f.bin"), 0, progress, {});
  EXPECT_FALSE(empty.complete);
  EXPECT_TRUE(empty.found.empty());
  EXPECT_TRUE(checkInPlace(set, 1 - f, scratch.file("e.bin"), 0, progress, {}).complete);
  EXPECT_FALSE(checkInPlace(set, f, scratch.file("none.bin"), 0, progress, {}).complete);
}

// A matching CRC is not enough for a slice to count as found; its MD5 has to match too.
TEST(InPlaceCheck, CrcMatchWithWrongMd5IsNotFound) {
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(8192, 7);
  auto files = testsupport::Par2Creator::create({{"f.bin", data}}, 4096, 0);
  auto built = test::readSets(test::writeSet(scratch.path(), files));
  auto set = built.sets.at(0);
  // The data on disk stays intact and the slice's CRC is left alone, so the altered MD5 is the
  // only thing that can reject slice 1.
  set.files[0].sums[1].md5 = Par2Hash{1, 2};
  set.files[0].desc.md5 = Par2Hash{3, 4};
  test::writeBytes(scratch.file("f.bin"), data);
  Par2Progress progress;
  const auto result = checkInPlace(set, 0, scratch.file("f.bin"), 8192, progress, {});
  EXPECT_FALSE(result.complete);
  EXPECT_TRUE(result.found.contains(0));
  EXPECT_FALSE(result.found.contains(1));
  // A stop function that returns true ends the check with Cancelled instead of a partial result.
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
    // The lengths run from 3000 to 81109 bytes, with file 7 empty, so the files end at different
    // times while they are hashed together.
    inputs.push_back({"f" + std::to_string(i) + ".bin", test::randomBytes(i == 7 ? 0 : 3000 + 4111 * i, 70 + i)});
  }
  const auto built = test::readSets(test::writeSet(scratch.path(), testsupport::Par2Creator::create(inputs, 4100, 0)));
  ASSERT_EQ(built.sets.size(), 1u);
  const Par2Set& set = built.sets[0];
  std::vector<InPlaceFile> files;
  for (std::size_t k = 0; k < set.files.size(); ++k) {
    const std::string name = set.files[k].desc.name;
    // The set's order need not be that of the inputs; the input's own number decides which damage
    // the file gets.
    const auto input = std::find_if(inputs.begin(), inputs.end(), [&](const auto& f) { return f.name == name; });
    Bytes bytes = input->data;
    const std::size_t i = static_cast<std::size_t>(input - inputs.begin());
    if (i % 4 == 1 && bytes.size() > 5000) bytes[5000] ^= 0x40;  // damaged in its second slice
    if (i % 4 == 2) bytes.push_back(9);                            // one byte too many
    if (i % 4 == 3 && !bytes.empty()) bytes.pop_back();            // one byte short
    if (i != 13) test::writeBytes(scratch.file(name), bytes);      // f13.bin cannot be opened
    // The size is passed even for the file that was not written, so the check itself has to
    // discover that it cannot be opened.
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
  // Progress of the batch must equal the sum of the single checks, so a file that cannot be opened
  // adds the same amount either way.
  EXPECT_EQ(together.done(), opened);
  // Every file's intact slices are there: not only those of files that came out whole.
  EXPECT_GT(std::count_if(results.begin(), results.end(), [](const auto& r) { return !r.complete && !r.found.empty(); }),
            10);
}

// Files checked with many threads, cut into ranges of slices and whole files hashed apart,
// give what one thread gives: intact, damaged, short, long, empty, with a short last slice,
// more slices than a range holds, and a target that cannot be opened.
TEST(InPlaceCheck, ManyThreadsFindWhatOneFinds) {
  test::ScratchFolder scratch;
  const std::int64_t L = 1024;
  std::vector<testsupport::Par2Creator::InputFile> inputs;
  const std::vector<std::size_t> lengths{40 * 1024, 20000, 9000, 33 * 1024 + 5, 0, 4096, 70000};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    inputs.push_back({"f" + std::to_string(i) + ".bin", test::randomBytes(lengths[i], 60 + i)});
  }
  const auto built = test::readSets(test::writeSet(scratch.path(), testsupport::Par2Creator::create(inputs, L, 0)));
  const Par2Set& set = built.sets.at(0);
  std::vector<InPlaceFile> files;
  for (std::size_t k = 0; k < set.files.size(); ++k) {
    const auto& name = set.files[k].desc.name;
    // The number after the "f" leads back to the input, whatever order the set uses; stoi stops at
    // the dot.
    const std::size_t i = static_cast<std::size_t>(std::stoi(name.substr(1)));
    Bytes bytes = inputs[i].data;
    if (i == 1) bytes[5 * L + 3] ^= 1;                      // one slice damaged
    if (i == 2) bytes.resize(bytes.size() - 100);           // short
    if (i == 3) bytes.insert(bytes.end(), 77, 1);           // long, its last slice short
    // Flips the first byte of every third slice, so intact and damaged slices alternate across the
    // borders between ranges.
    if (i == 6) for (std::size_t at = 0; at < bytes.size(); at += 3 * L) bytes[at] ^= 0x80;
    std::string target = scratch.file(name);
    if (i == 5) target = scratch.file("none.bin");
    else test::writeBytes(target, bytes);
    files.push_back({k, target, i == 5 ? 0 : static_cast<std::int64_t>(bytes.size())});
  }
  Par2Progress alone;
  const auto expected = checkInPlace(set, files, alone, {});
  // With seven files the counts cover fewer threads than files, exactly as many, one more, and far
  // more than there are files to share out.
  for (const std::size_t threads : {2u, 3u, 7u, 8u, 64u}) {
    ConcurrentLoop loop(threads);
    Par2Progress together;
    const auto results = checkInPlace(set, files, together, {}, loop);
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t k = 0; k < results.size(); ++k) {
      EXPECT_EQ(results[k].complete, expected[k].complete) << threads << " " << files[k].target;
      EXPECT_EQ(results[k].found, expected[k].found) << threads << " " << files[k].target;
    }
    EXPECT_EQ(together.done(), alone.done()) << threads;
  }
  // Fewer files than threads: every range of every file.
  ConcurrentLoop loop(16);
  Par2Progress two;
  // Two files for 16 threads: the results must come back in the order of the files passed in.
  const auto pair = checkInPlace(set, std::span(files).subspan(0, 2), two, {}, loop);
  Par2Progress twoAlone;
  const auto pairAlone = checkInPlace(set, std::span(files).subspan(0, 2), twoAlone, {});
  for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(pair[k].found, pairAlone[k].found);
  EXPECT_EQ(two.done(), twoAlone.done());
}

// The stop is asked for from the first question on. Cancelled has to reach the caller even though
// the work is spread over four threads.
TEST(InPlaceCheck, ManyThreadsStopWhenAsked) {
  test::ScratchFolder scratch;
  const Bytes data = test::randomBytes(50000, 9);
  const auto built = test::readSets(test::writeSet(scratch.path(), testsupport::Par2Creator::create({{"f.bin", data}}, 1024, 0)));
  test::writeBytes(scratch.file("f.bin"), data);
  const InPlaceFile file{0, scratch.file("f.bin"), 50000};
  ConcurrentLoop loop(4);
  Par2Progress progress;
  EXPECT_THROW(checkInPlace(built.sets.at(0), std::span(&file, 1), progress, [] { return true; }, loop), Cancelled);
}

}  // namespace
}  // namespace plimsa
