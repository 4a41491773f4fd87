/*
 * Harms files protected by PAR2 sets, repairs them and checks that the original bytes return or
 * that a refusal leaves the folder alone. Some sets come from the `par2` command, which must be
 * installed, and others from the test kit's creator. A typical test writes files and a set, does
 * damage, then calls check for a report and hands that report to Par2Repairer::repair. The report
 * describes the folder at the moment of checking, and several tests change files between the two
 * calls to see stale findings caught. The last tests call rebuild and solve directly.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>

#include "core/base/Error.h"
#include "core/base/PlimsaError.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FolderHelpers.h"
#include "core/par2/Par2Error.h"
#include "core/par2/Par2Field.h"
#include "core/par2/Par2Repairer.h"
#include "core/par2/Verification.h"
#include "core/platform/Quarantine.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;
namespace fs = std::filesystem;
using State = FileVerdict::State;

// Keeps the set next to its report, since the report's slice numbers and file positions mean
// something only together with that set.
struct Checked {
  Par2Set set;
  VerifyReport report;
};

// Takes the first set found in the folder, and at(0) throws if there is none. The folder is
// searched for candidates under any name, which is how renamed files are found.
Checked check(const std::string& folder) {
  auto built = test::readSets(test::par2Files(folder));
  Checked out{built.sets.at(0), {}};
  out.report = verifySet(out.set, folder, Par2Folder::listCandidateFiles(folder), std::nullopt, {}, {});
  return out;
}

Par2Repairer::RepairOutcome checkAndRepair(const std::string& folder, Par2Repairer::RepairOptions options = {}) {
  auto checked = check(folder);
  // Renames go first, so that a file found whole under another name has its proper name back
  // before the repair looks for it. The repair works from the report after this change.
  checked.report.applyRenames();
  return Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, checked.report.missingSlices,
                              folder, options, {}, {});
}

// Sets made by `par2 create -r10`, harmed, then repaired by us; every file must come back.
struct Harm {
  // The function gets the scratch folder's path and does its harm there, after the set has been
  // made.
  const char* label;
  std::int64_t blockSize;
  std::function<void(const std::string&)> apply;
};

class RepairAgainstPeerSets : public ::testing::TestWithParam<Harm> {};

TEST_P(RepairAgainstPeerSets, EveryFileComesBack) {
  const auto& harm = GetParam();
  test::ScratchFolder scratch;
  std::vector<std::pair<std::string, Bytes>> originals;
  std::string names;
  const std::vector<std::size_t> sizes = {400000, 250001, 123456, 65536};
  // Apart from 65536 the sizes are not multiples of the block sizes used, so those files end in a
  // partly filled block. The seeds follow from the index, so each run has the same bytes.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    originals.emplace_back("file" + std::to_string(i) + ".bin", test::randomBytes(sizes[i], 50 + i));
    test::writeBytes(scratch.file(originals.back().first), originals.back().second);
    names += " " + originals.back().first;
  }
  const auto created = test::runIn(scratch.path(), "par2 create -t1 -q -q -r10 -s" + std::to_string(harm.blockSize) + " set.par2" + names);
  ASSERT_EQ(created.status, 0) << created.output;
  // The harm has to come after the set is made, or the damaged bytes would be what the set
  // protects.
  harm.apply(scratch.path());
  const auto outcome = checkAndRepair(scratch.path());
  for (const auto& [name, bytes] : originals) EXPECT_EQ(test::readBytes(scratch.file(name)), bytes) << name;
  // The copies a repair works on carry this suffix, and a finished repair has to have moved or
  // removed them.
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().string().find(".plimsa-repair"), std::string::npos) << entry.path();
  }
  // And par2 agrees that nothing is left to do.
  EXPECT_EQ(test::runIn(scratch.path(), "par2 verify -t1 -q -q set.par2").status, 0);
  EXPECT_GE(outcome.rebuilt.size(), 0u);
}

// The harm has to stay within ten percent of recovery data. With 8192-byte blocks the four files
// make 49 + 31 + 16 + 8 = 104 blocks. Deleting file3.bin costs 8 of them, and cutting file1.bin to
// 200000 bytes keeps blocks 0 to 23 and loses the other 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairAgainstPeerSets,
    ::testing::Values(
        Harm{"whole_blocks", 16384, [](const std::string& f) { test::damage(f + "/file0.bin", 16384 * 2, 16384 * 3); }},
        Harm{"partial_blocks", 8192,
             [](const std::string& f) {
               // Few bytes but four blocks: the first of file0.bin, the first two of file1.bin
               // because bytes 8191 and 8192 lie on both sides of a border, and the last of
               // file3.bin.
               test::damage(f + "/file0.bin", 5, 3);
               test::damage(f + "/file1.bin", 8191, 2);
               test::damage(f + "/file3.bin", 65535, 1);
             }},
        Harm{"deleted_file", 8192, [](const std::string& f) { fs::remove(f + "/file3.bin"); }},
        Harm{"truncated_file", 8192, [](const std::string& f) { fs::resize_file(f + "/file1.bin", 200000); }},
        Harm{"renamed_file", 8192, [](const std::string& f) { fs::rename(f + "/file1.bin", f + "/other.dat"); }},
        Harm{"renamed_and_damaged", 4096,
             [](const std::string& f) {
               fs::rename(f + "/file3.bin", f + "/x.dat");
               // 100000 is not on a block border, so these 4096 bytes spoil two blocks, 24 and 25.
               // The renamed file should cost none.
               test::damage(f + "/file0.bin", 100000, 4096);
             }}),
    [](const ::testing::TestParamInfo<Harm>& info) { return std::string(info.param.label); });

class Par2RepairTest : public ::testing::Test {
 protected:
  // Writes the files and a set for them. With 4096-byte slices alpha.bin has 13, beta.bin 8 and
  // gamma.bin 3; with 8192 they have 7, 4 and 2. Each ends in a partly filled slice, and empty.bin
  // has no slice at all, so its return costs no recovery data.
  void makeSet(std::int64_t sliceSize, std::int64_t recovery) {
    inputs = {{"alpha.bin", test::randomBytes(50000, 1)},
              {"beta.bin", test::randomBytes(30002, 2)},
              {"gamma.bin", test::randomBytes(9000, 3)},
              {"empty.bin", {}}};
    for (const auto& input : inputs) test::writeBytes(scratch.file(input.name), input.data);
    test::writeSet(scratch.path(), testsupport::Par2Creator::create(inputs, sliceSize, recovery, 0, std::nullopt, "set",
                                                                     Par2Field::mulAdd));
  }
  // Compares with the bytes kept in inputs, so a test that makes its own files has to put them
  // there as well.
  void expectOriginals() {
    for (const auto& input : inputs) EXPECT_EQ(test::readBytes(scratch.file(input.name)), input.data) << input.name;
  }

  test::ScratchFolder scratch;
  std::vector<testsupport::Par2Creator::InputFile> inputs;
};

TEST_F(Par2RepairTest, BuilderSetsRepairWithSmallBudgetsAndOneThread) {
  makeSet(8192, 12);
  fs::remove(scratch.file("gamma.bin"));
  fs::remove(scratch.file("empty.bin"));
  test::damage(scratch.file("alpha.bin"), 10, 20000);
  Par2Repairer::RepairOptions options;
  // The slices are 8192 bytes, so each is worked out in two parts, which would show a mistake in
  // the offsets within a slice.
  options.memoryBudget = 1;  // chunks of 4096 bytes
  options.maxThreads = 1;
  const auto outcome = checkAndRepair(scratch.path(), options);
  EXPECT_EQ(outcome.computedSlices, 5);  // three of alpha.bin, two of gamma.bin
  // alpha.bin, gamma.bin and also empty.bin, which has to be made anew although it adds nothing to
  // the slices computed.
  EXPECT_EQ(outcome.rebuilt.size(), 3u);
  expectOriginals();
}

// The rebuild reads a batch of sources side by side through descriptors taken first; when
// the table of open files fills up in the middle of a batch it closes all of them, and the
// batch's earlier descriptors must be taken again rather than read through stale numbers.
TEST_F(Par2RepairTest, SourcesInMoreFilesThanTheTableHolds) {
  inputs.clear();
  // The first five files hold two slices each, so the table fills up at the sixth source
  // of a batch rather than at a batch's first.
  for (std::size_t i = 0; i < SourceFiles::kMaxOpen + 30; ++i) {
    inputs.push_back({"part" + std::to_string(1000 + i) + ".bin", test::randomBytes(i < 5 ? 8192 : 4096, 300 + i)});
    test::writeBytes(scratch.file(inputs.back().name), inputs.back().data);
  }
  test::writeSet(scratch.path(), testsupport::Par2Creator::create(inputs, 4096, 2, 0, std::nullopt, "set",
                                                                   Par2Field::mulAdd));
  // This is the file at index 100. It holds a single slice, so one computed slice is expected, and
  // that takes the slices of all the other files as sources.
  fs::remove(scratch.file("part1100.bin"));
  for (const std::size_t threads : {1, 3}) {
    Par2Repairer::RepairOptions options;
    options.maxThreads = threads;
    const auto outcome = checkAndRepair(scratch.path(), options);
    EXPECT_EQ(outcome.computedSlices, 1) << threads << " threads";
    expectOriginals();
    // The repair has just brought the file back, so it is removed again to give the next thread
    // count the same work.
    fs::remove(scratch.file("part1100.bin"));
  }
}

// Every narrower SIMD path (as PLIMSA_SIMD chooses it: the MD5 lanes, the CRC-32, the field
// multiply) finds the same slices and verdicts as the processor's own, and its repair
// brings back the same bytes.
TEST_F(Par2RepairTest, EverySimdPathChecksAndRepairsAlike) {
  makeSet(4096, 12);
  // 9000 bytes from offset 10 spoil slices 0 to 2 of alpha.bin, 100 bytes at 20000 spoil slice 4
  // of beta.bin, and gamma.bin loses its 3. That makes 7 missing slices for 12 recovery blocks.
  const auto damageSet = [&] {
    test::damage(scratch.file("alpha.bin"), 10, 9000);
    test::damage(scratch.file("beta.bin"), 20000, 100);
    fs::remove(scratch.file("gamma.bin"));
  };
  damageSet();
  const auto widest = check(scratch.path());
  // Without a missing slice the repairs below would not use the field multiply at all.
  ASSERT_FALSE(widest.report.missingSlices.empty());
  for (const SimdLevel level : {SimdLevel::portable, SimdLevel::sse2, SimdLevel::sse4, SimdLevel::avx2}) {
    // The processor's own level gave the reference result above, so it is passed over silently. A
    // higher one cannot run here and is named in the output, so that the gap is visible.
    if (level >= processorSimdLevel()) {
      if (level > processorSimdLevel())
        std::printf("[  UNTESTED ] the %s path, above this processor's\n", simdLevelName(level));
      continue;
    }
    SCOPED_TRACE(simdLevelName(level));
    // The cap lasts until the end of this turn of the loop, so both the check and the repair below
    // run under it.
    const ScopedSimdCap capped(level);
    const auto checked = check(scratch.path());
    EXPECT_EQ(checked.report.perFile, widest.report.perFile);
    EXPECT_EQ(checked.report.found, widest.report.found);
    EXPECT_EQ(checked.report.missingSlices, widest.report.missingSlices);
    const auto outcome = checkAndRepair(scratch.path());
    EXPECT_EQ(outcome.computedSlices, static_cast<std::int64_t>(widest.report.missingSlices.size()));
    expectOriginals();
    // The originals are back at this point, so the same harm gives the same state again and the
    // reference stays valid for the next level.
    damageSet();
  }
}

TEST_F(Par2RepairTest, NothingMissingCopiesFoundSlicesOnly) {
  makeSet(4096, 2);
  Bytes shifted = inputs[0].data;
  // One byte in front moves every slice to an offset off the slice grid. The check still finds
  // them all, so the file counts as damaged while nothing is missing.
  shifted.insert(shifted.begin(), 7);
  test::writeBytes(scratch.file("alpha.bin"), shifted);
  std::int64_t total = 0;
  auto checked = check(scratch.path());
  ASSERT_TRUE(checked.report.missingSlices.empty());
  const auto outcome = Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, {}, scratch.path(), {},
                                            [&](std::int64_t, std::int64_t t) { total = t; }, {});
  EXPECT_EQ(outcome.computedSlices, 0);
  // The total comes from the progress callback. It counts the 50000 bytes of alpha.bin twice and
  // nothing for the files that are whole.
  EXPECT_EQ(total, 50000 * 2);  // copied once, checked once; no rebuild part
  expectOriginals();
}

TEST_F(Par2RepairTest, RefusalsTouchNothing) {
  makeSet(4096, 1);
  // Two slices are lost and the set has one recovery block, so exactly one is lacking.
  test::damage(scratch.file("alpha.bin"), 0, 4096 * 2);
  auto checked = check(scratch.path());
  try {
    Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, checked.report.missingSlices,
                         scratch.path(), {}, {}, {});
    FAIL();
  } catch (const Par2Error& error) {
    EXPECT_STREQ(error.what(), "Repair is not possible: 1 more repair block is needed than this post has.");
  }
  Par2Repairer::RepairOptions noRoom;
  noRoom.freeSpace = [](const std::string&) { return std::optional<std::int64_t>(1000); };
  // With one missing slice the single recovery block is enough, so the repair gets past the count
  // and reaches the question of disk space.
  checked.report.missingSlices.resize(1);
  try {
    Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, checked.report.missingSlices,
                         scratch.path(), noRoom, {}, {});
    FAIL();
  } catch (const Par2Error& error) {
    EXPECT_STREQ(error.what(), "Not enough room on the disk to repair: 64 MB needed, 1 KB free.");
  }
  EXPECT_FALSE(fs::exists(scratch.file("alpha.bin.plimsa-repair")));

  // A matrix beyond the bound is refused before anything else.
  Par2Set huge = checked.set;
  huge.totalSlices = 9000;
  // As many recovery blocks as missing slices, so a lack of blocks cannot be the reason for the
  // refusal. The path does not exist; an attempt to read it would end in a different error.
  for (std::uint32_t e = 0; e < 8169; ++e) huge.recovery[e] = {e, "/nowhere", 0, huge.sliceSize};
  std::vector<std::int64_t> missing(8169);
  for (std::int64_t i = 0; i < 8169; ++i) missing[static_cast<std::size_t>(i)] = i;
  try {
    Par2Repairer::repair(huge, checked.report.perFile, {}, missing, scratch.path(), {}, {}, {});
    FAIL();
  } catch (const Par2Error& error) {
    EXPECT_STREQ(error.what(),
                 "Too much is missing to repair this download: 8169 repair blocks would have to be worked out at once.");
  }
}

TEST_F(Par2RepairTest, FailuresRemoveEveryCopy) {
  makeSet(4096, 4);
  test::damage(scratch.file("alpha.bin"), 0, 10);
  test::damage(scratch.file("beta.bin"), 0, 10);
  auto checked = check(scratch.path());
  Par2Repairer::RepairOptions failing;
  int writes = 0;
  failing.writeHook = [&writes](const std::string&, std::int64_t) {
    // The third write fails, when the repair is already under way, so there is something to clean
    // up.
    if (++writes == 3) throw Error("the disk went away");
  };
  EXPECT_THROW(Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, checked.report.missingSlices,
                                    scratch.path(), failing, {}, {}),
               Error);
  // The same report can be used again because the failed attempt has to leave the folder as it
  // was. This time the stop check says stop at its first question.
  EXPECT_THROW(Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, checked.report.missingSlices,
                                    scratch.path(), {}, {}, [] { return true; }),
               Cancelled);
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().string().find(".plimsa-repair"), std::string::npos) << entry.path();
  }
  EXPECT_NE(test::readBytes(scratch.file("alpha.bin")), inputs[0].data);  // untouched, still damaged

  // A name that would leave the folder.
  auto escaping = checked.report.perFile;
  for (auto& verdict : escaping) {
    // The name in the verdict decides where the repaired file goes, so a name that leads out of
    // the folder has to end in an error.
    if (verdict.state == State::damaged) verdict.name = "../outside.bin";
  }
  EXPECT_THROW(Par2Repairer::repair(checked.set, escaping, checked.report.found, checked.report.missingSlices,
                                    scratch.path(), {}, {}, {}),
               PlimsaError);
}

TEST_F(Par2RepairTest, UnreadableSourceNamesTheFile) {
  makeSet(4096, 4);
  test::damage(scratch.file("alpha.bin"), 0, 10);
  auto checked = check(scratch.path());
  auto found = checked.report.found;
  for (auto& [slice, location] : found) {
    // beta.bin is whole, but its slices are needed as sources to compute the lost one of
    // alpha.bin. Pointing them at a file that does not exist makes that reading fail.
    if (location.file == scratch.file("beta.bin")) location.file = scratch.file("gone.bin");
  }
  try {
    Par2Repairer::repair(checked.set, checked.report.perFile, found, checked.report.missingSlices, scratch.path(), {}, {}, {});
    FAIL();
  } catch (const Par2Error& error) {
    EXPECT_EQ(error, Par2Error::unreadable("gone.bin"));
  }

  // A file cut short after the check: the slices in place past its new end cannot be
  // copied, whether the kernel moves the bytes or this process does.
  fs::resize_file(scratch.file("alpha.bin"), 4096 + 100);
  for (const bool hooked : {false, true}) {
    Par2Repairer::RepairOptions options;
    // The hook does nothing itself; having one set makes this process write the bytes, so both
    // ways of copying are tried.
    if (hooked) options.writeHook = [](const std::string&, std::int64_t) {};
    try {
      Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, checked.report.missingSlices,
                           scratch.path(), options, {}, {});
      ADD_FAILURE() << "a repair from a shortened file succeeded (hook: " << hooked << ")";
    } catch (const Par2Error& error) {
      EXPECT_EQ(error, Par2Error::unreadable("alpha.bin")) << "hook: " << hooked;
    }
  }
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().string().find(".plimsa-repair"), std::string::npos) << entry.path();
  }
}

TEST_F(Par2RepairTest, DisplaceKeepsLeftoversAndNeverReplaces) {
  makeSet(4096, 4);
  test::damage(scratch.file("beta.bin"), 100, 10);
  // The repair would like this name for its own copy. It has to pick another and leave these three
  // bytes alone, as checked at the end.
  test::writeBytes(scratch.file("beta.bin.plimsa-repair"), {1, 2, 3});  // from an earlier attempt
  std::vector<std::string> displaced;
  Par2Repairer::RepairOptions options;
  options.displace = [&](const std::string& path) {
    displaced.push_back(path);
    // The hook gets the path of the damaged file and moves it aside, which frees the name for the
    // repaired copy.
    fs::rename(path, path + ".old");
  };
  const auto outcome = checkAndRepair(scratch.path(), options);
  // alpha.bin and gamma.bin are whole, so the hook is called once, for the damaged file alone.
  EXPECT_EQ(displaced, std::vector<std::string>{scratch.file("beta.bin")});
  EXPECT_EQ(outcome.rebuilt, std::vector<std::string>{scratch.file("beta.bin")});
  EXPECT_EQ(test::readBytes(scratch.file("beta.bin.plimsa-repair")), (Bytes{1, 2, 3}));
  expectOriginals();
}

// One file and a set made for it by `par2 create` (4096-byte blocks, `recovery` blocks).
Bytes peerFile(const test::ScratchFolder& scratch, std::size_t size, int recovery) {
  const Bytes data = test::randomBytes(size, 70 + size);
  test::writeBytes(scratch.file("alpha.bin"), data);
  const auto created = test::runIn(scratch.path(), "par2 create -t1 -q -q -s4096 -c" + std::to_string(recovery) +
                                                       " set.par2 alpha.bin");
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // the bytes.
  EXPECT_EQ(created.status, 0) << created.output;
  return data;
}

// The same message is expected when a computed slice fails its MD5 and when an assembled copy
// fails the MD5 of the whole file.
constexpr const char* kWentWrong = "The repair did not give the right files, so the damaged files were left as they were.";

// Every slice the rebuild computes is checked against the set's MD5 by the rebuild itself,
// also one of a file it writes no copy for; wrong recovery data never passes for a repair.
TEST(Par2Rebuild, EveryComputedSliceIsCheckedAgainstTheSet) {
  const struct {
    const char* label;
    bool wrongRecovery;
    bool withCopy;
  } cases[] = {
      {"right recovery data", false, true},
      {"wrong recovery data", true, true},
      {"wrong recovery data, no copy written", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::ScratchFolder scratch;
    const Bytes data = peerFile(scratch, 40000, 3);
    test::damage(scratch.file("alpha.bin"), 4096 * 2, 10);
    auto checked = check(scratch.path());
    // The 10 bytes at 8192 lie in slice 2, and the three recovery blocks are more than enough for
    // one slice.
    ASSERT_EQ(checked.report.missingSlices, std::vector<std::int64_t>{2});
    // The recovery slices change after they were read: the solve cannot tell.
    if (c.wrongRecovery) {
      for (const auto& [exponent, ref] : checked.set.recovery) {
        // One byte in the data of each recovery block changes. The packets were hashed during the
        // check, so the set still takes them as good, and whichever block the solve picks is
        // wrong.
        test::damage(ref.file, static_cast<std::size_t>(ref.dataOffset) + 100, 1);
      }
    }
    std::map<std::size_t, std::string> copies;
    const std::string copy = scratch.file("alpha.bin.copy");
    if (c.withCopy) {
      test::writeBytes(copy, Bytes(data.size()));
      // The key is the index of the file in the set, and alpha.bin is its only file. The copy is
      // laid down at full length, all zeros, before the rebuild writes into it. With no entry the
      // slice is still computed but goes nowhere.
      copies[0] = copy;
    }
    const auto constants = Par2Field::constantExponents(static_cast<std::size_t>(checked.set.totalSlices));
    std::vector<std::uint32_t> exponents;
    for (const auto& [exponent, ref] : checked.set.recovery) exponents.push_back(exponent);
    ConcurrentLoop loop(1);
    // The solve works with slice numbers and exponents alone. Its solution has to come from the
    // same missing list and constants that the job gets below, or the matrix would not fit the
    // slices.
    const auto solution = Par2Repairer::solve(checked.report.missingSlices, constants, exponents, loop, {});
    const auto owners = checked.set.sliceOwners();
    SourceFiles sources;
    OutputFiles outputs;
    Par2Progress progress;
    const Par2StopCheck stop;
    const Par2Repairer::WriteHook hook;
    // The values are matched by position, so their order here has to follow the declaration of
    // RebuildJob.
    const Par2Repairer::RebuildJob job{checked.set, checked.report.found, checked.report.missingSlices, owners,
                                       constants,   solution,           sources,                     outputs,
                                       1 << 20,     loop,               progress,                    stop,
                                       copies,      hook};
    if (!c.wrongRecovery) {
      Par2Repairer::rebuild(job);
      ASSERT_TRUE(outputs.finish(copy));
      const Bytes written = test::readBytes(copy);
      // Compares slice 2 alone, bytes 8192 to 12287. The rest of the copy was written as zeros by
      // this test, so it says nothing about the rebuild.
      EXPECT_EQ(Bytes(data.begin() + 8192, data.begin() + 12288), Bytes(written.begin() + 8192, written.begin() + 12288));
      continue;
    }
    try {
      Par2Repairer::rebuild(job);
      ADD_FAILURE() << "a slice computed from wrong recovery data was taken";
    } catch (const Par2Error& error) {
      EXPECT_STREQ(error.what(), kWentWrong);
    }
  }
}

// A copy assembled only from found slices (nothing to compute) is guarded by its whole-file
// MD5 alone: bytes that changed after verification must not replace the damaged file.
TEST(Par2RepairChecks, FoundSlicesThatChangedAreCaughtBeforeAnythingIsReplaced) {
  test::ScratchFolder scratch;
  Bytes shifted = peerFile(scratch, 40000, 2);
  // The inserted byte leaves all slices to be found one byte further on, so the repair has only
  // copying to do.
  shifted.insert(shifted.begin(), 7);
  test::writeBytes(scratch.file("alpha.bin"), shifted);
  auto checked = check(scratch.path());
  ASSERT_TRUE(checked.report.missingSlices.empty());
  ASSERT_EQ(checked.report.perFile.at(0).state, State::damaged);
  // This byte lies in slice 1, found at 4097 to 8192 of the shifted file. The report made before
  // still calls that slice good, so the repair copies the changed byte and the whole-file MD5 has
  // to notice.
  test::damage(scratch.file("alpha.bin"), 5000, 1);
  const Bytes before = test::readBytes(scratch.file("alpha.bin"));
  try {
    Par2Repairer::repair(checked.set, checked.report.perFile, checked.report.found, {}, scratch.path(), {}, {}, {});
    ADD_FAILURE() << "a wrong copy was put in place";
  } catch (const Par2Error& error) {
    EXPECT_STREQ(error.what(), kWentWrong);
  }
  // Compared inside EXPECT_TRUE so that a failure does not print the 40001 bytes of both files.
  EXPECT_TRUE(test::readBytes(scratch.file("alpha.bin")) == before) << "the damaged file was replaced";
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().string().find(".plimsa-repair"), std::string::npos) << entry.path();
  }
}

// getxattr returns -1 when the attribute is missing or cannot be read, and the max turns that into
// an empty string. A value of more than 256 bytes fails in the same way and also reads as empty.
std::string originOf(const std::string& path) {
  char value[256] = {};
  const ssize_t size = ::getxattr(path.c_str(), kOriginAttribute, value, sizeof value);
  return std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
}

// A rebuilt file is marked as downloaded like every other download, whether it replaces a
// damaged file, takes a missing one's place, or is moved in beside a displaced one.
TEST(Par2RepairChecks, RebuiltFilesAreMarkedAsDownloaded) {
  for (const bool displace : {false, true}) {
    SCOPED_TRACE(displace ? "displacing" : "replacing");
    test::ScratchFolder scratch;
    test::writeBytes(scratch.file("probe"), {1});
    // Tried on a throwaway file first, since a file system without such attributes would fail the
    // test for a reason that has nothing to do with the repair.
    if (!markQuarantined(scratch.file("probe"))) GTEST_SKIP() << "this file system keeps no user attributes";
    fs::remove(scratch.file("probe"));
    std::map<std::string, Bytes> originals;
    std::string names;
    const std::vector<std::pair<std::string, std::size_t>> files = {{"alpha.bin", 40000}, {"beta.bin", 30000},
                                                                      {"gamma.bin", 9000}};
    for (const auto& [name, size] : files) {
      originals[name] = test::randomBytes(size, size);
      test::writeBytes(scratch.file(name), originals[name]);
      names += std::string(" ") + name;
    }
    const auto created = test::runIn(scratch.path(), "par2 create -t1 -q -q -s4096 -c6 set.par2" + names);
    ASSERT_EQ(created.status, 0) << created.output;
    // One slice of alpha.bin and the three of gamma.bin are lost, four in all, and the set has six
    // recovery blocks.
    test::damage(scratch.file("alpha.bin"), 100, 10);
    fs::remove(scratch.file("gamma.bin"));
    Par2Repairer::RepairOptions options;
    if (displace) options.displace = [](const std::string& path) { fs::rename(path, path + ".old"); };
    const auto outcome = checkAndRepair(scratch.path(), options);
    ASSERT_EQ(outcome.rebuilt.size(), 2u);
    for (const auto& [name, bytes] : originals) {
      // The test wrote its files without the attribute, so a mark found here was put there by the
      // repair.
      EXPECT_EQ(test::readBytes(scratch.file(name)), bytes) << name;
      // beta.bin was whole and is left as it was.
      EXPECT_EQ(originOf(scratch.file(name)), name == "beta.bin" ? "" : std::string(usenetOrigin)) << name;
    }
  }
}

TEST(Par2Solve, PivotsAndUnsolvableColumns) {
  const auto exponents5 = Par2Field::constantExponents(5);
  ConcurrentLoop loop(1);
  const auto solution = Par2Repairer::solve({1, 3}, exponents5, {0, 1, 2}, loop, {});
  // Two missing slices need two rows. The first two exponents will do, so 2 stays unused and the
  // matrix has order 2.
  EXPECT_EQ(solution.usedExponents, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(solution.order, 2u);
  // Exponent 0 and 65535 give the same row: with exactly two exponents there is no pivot.
  try {
    // Row e holds each slice's constant to the power e. The field has 65535 nonzero elements, so
    // the power 65535 gives 1 just as the power 0 does, and both rows are 1, 1.
    Par2Repairer::solve({1, 3}, exponents5, {0, 65535}, loop, {});
    FAIL();
  } catch (const Par2Error& error) {
    EXPECT_STREQ(error.what(), "The repair blocks at hand cannot be combined to repair these files.");
  }
  // A spare row saves it.
  EXPECT_EQ(Par2Repairer::solve({1, 3}, exponents5, {0, 65535, 7}, loop, {}).usedExponents,
            (std::vector<std::uint32_t>{0, 7}));
  EXPECT_THROW(Par2Repairer::solve({1}, exponents5, {0}, loop, [] { return true; }), Cancelled);
}

TEST(Par2Solve, ParallelEliminationGivesTheSameMatrix) {
  const auto exponents = Par2Field::constantExponents(1000);
  std::vector<std::int64_t> missing;
  // The even numbers from 0 to 298 make 150 missing slices, so the matrix is large enough to share
  // out among threads.
  for (std::int64_t i = 0; i < 300; i += 2) missing.push_back(i);
  std::vector<std::uint32_t> recovery;
  // 200 exponents for 150 unknowns leave the solve a choice of rows, and that choice must not
  // depend on the number of threads either.
  for (std::uint32_t e = 0; e < 200; ++e) recovery.push_back(e);
  ConcurrentLoop one(1), four(4);
  const auto a = Par2Repairer::solve(missing, exponents, recovery, one, {});
  const auto b = Par2Repairer::solve(missing, exponents, recovery, four, {});
  EXPECT_EQ(a.inverse, b.inverse);
  EXPECT_EQ(a.usedExponents, b.usedExponents);
}

}  // namespace
}  // namespace plimsa
