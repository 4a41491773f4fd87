/*
 * Verifies folders of real files against their par2 sets and checks what verifySet reports about
 * files, slices and renames. The parameterised cases let the par2 command create a set, harm the
 * folder, then compare verifySet's verdict with that of par2 verify. The fixture tests build their
 * own set and check exact slice offsets, views of a single download, progress totals, cancelling
 * and thread counts. Throughout, the harm must come before the folder is listed and verified,
 * because a report describes the files as they were at that time.
 */
#include "core/par2/Verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/base/Error.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FolderHelpers.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;
using State = FileVerdict::State;
namespace fs = std::filesystem;

struct Verified {
  Par2Set set;
  VerifyReport report;
};

// Threads are handed on as given, so the default 0 reaches VerifyOptions unchanged. No
// DownloadView is passed, so the run is not tied to one download's files. Tests that need a view,
// a progress callback or a stop check call verifySet themselves.
Verified verifyFolder(const std::string& folder, std::size_t threads = 0) {
  auto built = test::readSets(test::par2Files(folder));
  EXPECT_EQ(built.sets.size(), 1u);
  // EXPECT_EQ above only records a failure and goes on, so at(0) is what ends the test with an
  // exception when the folder yields no set.
  Verified out{built.sets.at(0), {}};
  out.report = verifySet(out.set, folder, Par2Folder::listCandidateFiles(folder), std::nullopt, {}, {},
                         VerifyOptions{threads});
  return out;
}

// Counts the slices of one file that were found anywhere, not just in that file. Slices are
// numbered through the whole set, so file slice j has the key firstSlice + j. With firstSlice 13
// and 8 sums, the keys looked up are 13 to 20.
std::int64_t foundOf(const Verified& v, std::size_t file) {
  const auto& f = v.set.files[file];
  std::int64_t n = 0;
  for (std::size_t j = 0; j < f.sums.size(); ++j) n += v.report.found.contains(f.firstSlice + static_cast<std::int64_t>(j));
  return n;
}

// The result points into the report, so the report must outlive it. A missing name throws and so
// fails the test instead of giving a verdict that could be mistaken for a real one.
const FileVerdict& named(const VerifyReport& report, const std::string& name) {
  const auto at = std::find_if(report.perFile.begin(), report.perFile.end(), [&](const FileVerdict& f) { return f.name == name; });
  if (at == report.perFile.end()) throw std::runtime_error("no verdict for " + name);
  return *at;
}

// Turns a state into the word that the parsed par2 output uses for a target, so both sides can be
// compared as text. The switch has no default, which lets the compiler warn when a new state is
// left out.
const char* stateWord(State state) {
  switch (state) {
    case State::complete: return "found";
    case State::damaged: return "damaged";
    case State::missing: return "missing";
    case State::outside: return "outside";
  }
  return "?";
}

// Each case: files of given sizes, a block size, and what is done to them after `par2 create`.
struct PeerCase {
  const char* label;
  std::int64_t blockSize;
  // Entry i becomes the file "file<i>.bin", filled with random bytes from seed 100 + i, so files
  // differ from each other but are the same on every run.
  std::vector<std::size_t> sizes;
  // Runs after the set is created and before either verifier looks. It has to hold a callable,
  // since calling an empty std::function throws; intact cases therefore pass a function that does
  // nothing.
  std::function<void(const std::string& folder)> harm;
};

class VerificationAgainstPeer : public ::testing::TestWithParam<PeerCase> {};

// Both verifiers see the same harmed folder. States, found blocks, available blocks, recovery
// blocks, whether repair is possible and the renames must all agree.
TEST_P(VerificationAgainstPeer, VerdictEqualsPar2Verify) {
  const PeerCase& c = GetParam();
  test::ScratchFolder scratch;
  std::string names;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    test::writeBytes(scratch.file(name), test::randomBytes(c.sizes[i], 100 + i));
    names += " " + name;
  }
  const auto created = test::runIn(scratch.path(), "par2 create -t1 -q -q -r10 -s" + std::to_string(c.blockSize) + " set.par2" + names);
  // Without a set there is nothing to compare, so a failed or absent par2 command stops the case
  // here and shows its output.
  ASSERT_EQ(created.status, 0) << created.output;
  c.harm(scratch.path());

  const Verified ours = verifyFolder(scratch.path());
  // The command looks for blocks in the set's own targets and in files named on its command line,
  // while verifySet gets the whole listing. Passing the rest as extras gives both the same
  // material. Targets are told apart by the prefix "file", so a harm that makes a new file must
  // name it otherwise, as "joined.bin" and "unrelated.dat" do. The quotes keep a name with spaces
  // in one piece.
  std::string extras;
  for (const auto& path : Par2Folder::listCandidateFiles(scratch.path())) {
    const auto name = par2io::lastPathComponent(path);
    if (name.rfind("file", 0) != 0) extras += " '" + name + "'";
  }
  const auto peer = test::parsePeerVerify(test::runIn(scratch.path(), "par2 verify -t1 set.par2" + extras).output);

  for (const auto& verdict : ours.report.perFile) {
    ASSERT_TRUE(peer.targets.contains(verdict.name)) << verdict.name;
    EXPECT_EQ(stateWord(verdict.state), peer.targets.at(verdict.name)) << verdict.name;
    // The parsed output does not have a block count for every target, so counts are compared only
    // where one was read.
    if (peer.foundBlocks.contains(verdict.name)) {
      EXPECT_EQ(foundOf(ours, verdict.index), peer.foundBlocks.at(verdict.name)) << verdict.name;
    }
  }
  const std::int64_t available = ours.set.totalSlices - static_cast<std::int64_t>(ours.report.missingSlices.size());
  // Block totals are compared only when the peer found something wrong. When it calls everything
  // correct, our side must simply have no slice missing.
  if (!peer.allCorrect) {
    EXPECT_EQ(available, peer.available);
    EXPECT_EQ(ours.report.recoveryAvailable, peer.recovery);
  } else {
    EXPECT_TRUE(ours.report.missingSlices.empty());
  }
  // Repair needs one recovery block for each missing slice. In "too_much_damage", 300000 bytes
  // make 74 blocks of 4096, and 60000 damaged bytes from offset 0 touch 15 of them, while ten
  // percent recovery gives only about 7, so both sides must say no.
  EXPECT_EQ(static_cast<std::int64_t>(ours.report.missingSlices.size()) <= ours.report.recoveryAvailable,
            peer.repairPossible);
  // Our renames hold full paths and the peer's matches hold bare names, so both ends are cut to
  // their last component before comparing.
  std::map<std::string, std::string> renames;
  for (const auto& [from, to] : ours.report.renames) renames[par2io::lastPathComponent(from)] = par2io::lastPathComponent(to);
  EXPECT_EQ(renames, peer.matches);
}

void nothing(const std::string&) {}

// Labels become part of the test names, so each must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerificationAgainstPeer,
    ::testing::Values(
        PeerCase{"intact_one_file", 4096, {100000}, nothing},
        PeerCase{"intact_five_files", 16384, {300000, 1, 16384, 65537, 0}, nothing},
        PeerCase{"intact_big_blocks", 262144, {1000000, 700000}, nothing},
        PeerCase{"dd_whole_block", 16384, {300000, 200000},
                 [](const std::string& f) { test::damage(f + "/file0.bin", 16384 * 3, 16384); }},
        PeerCase{"dd_partial_blocks", 8192, {300000, 200000, 50000},
                 [](const std::string& f) {
                   // Ten bytes from offset 100 stay within the first block, so one block of file0
                   // is lost.
                   test::damage(f + "/file0.bin", 100, 10);
                   // Four bytes from 8190 reach across the border at 8192, so this tiny damage
                   // costs two blocks of file1.
                   test::damage(f + "/file1.bin", 8190, 4);
                 }},
        PeerCase{"deleted", 16384, {300000, 200000, 100000},
                 [](const std::string& f) { fs::remove(f + "/file1.bin"); }},
        PeerCase{"truncated", 16384, {300000, 200000},
                 [](const std::string& f) { fs::resize_file(f + "/file1.bin", 100000); }},
        PeerCase{"renamed", 16384, {300000, 200000, 100000},
                 [](const std::string& f) { fs::rename(f + "/file2.bin", f + "/unrelated.dat"); }},
        PeerCase{"too_much_damage", 4096, {300000},
                 [](const std::string& f) { test::damage(f + "/file0.bin", 0, 60000); }},
        // Two files joined into one: the first file's short last slice lies in the middle,
        // right behind its last full slice, where only the look behind a found slice sees it.
        PeerCase{"joined_files", 4096, {60000, 40000},
                 [](const std::string& f) {
                   // With 4096-byte blocks, file0 has 14 full slices and a last one of 2656 bytes.
                   // The bytes of file1 therefore start at offset 60000, which is no multiple of
                   // 4096, and its slices can only be found by looking at unaligned places.
                   Bytes joined = test::readBytes(f + "/file0.bin");
                   const Bytes second = test::readBytes(f + "/file1.bin");
                   joined.insert(joined.end(), second.begin(), second.end());
                   test::writeBytes(f + "/joined.bin", joined);
                   fs::remove(f + "/file0.bin");
                   fs::remove(f + "/file1.bin");
                 }},
        PeerCase{"many_small_blocks", 1024, {100000, 33333, 4097},
                 [](const std::string& f) {
                   // Offset 2000 lies in the second 1024-byte block, so one byte costs one block.
                   // Removing file2 then takes five more from their place, the last of which holds
                   // a single byte of the 4097.
                   test::damage(f + "/file1.bin", 2000, 1);
                   fs::remove(f + "/file2.bin");
                 }}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.label); });

class VerificationTest : public ::testing::Test {
 protected:
  // A builder-made set of three files written into the scratch folder.
  void makeSet(std::int64_t sliceSize = 4096, std::int64_t recovery = 4) {
    // At 4096 bytes a slice these give 13, 8 and 3 slices, 24 in all. None of the sizes is a
    // multiple of the slice size, so each file ends in a short slice. The kept bytes let a test
    // rebuild or compare a file after harming the one on disk.
    inputs = {{"alpha.bin", test::randomBytes(50000, 1)},
              {"beta.bin", test::randomBytes(30001, 2)},
              {"gamma.bin", test::randomBytes(9000, 3)}};
    for (const auto& input : inputs) test::writeBytes(scratch.file(input.name), input.data);
    test::writeSet(scratch.path(), testsupport::Par2Creator::create(inputs, sliceSize, recovery, 0, std::nullopt, "set"));
  }

  test::ScratchFolder scratch;
  std::vector<testsupport::Par2Creator::InputFile> inputs;
};

TEST_F(VerificationTest, IntactFilesNeedNothing) {
  makeSet();
  const auto v = verifyFolder(scratch.path(), 1);
  for (const auto& verdict : v.report.perFile) EXPECT_EQ(verdict.state, State::complete);
  EXPECT_TRUE(v.report.missingSlices.empty());
  EXPECT_TRUE(v.report.renames.empty());
  EXPECT_EQ(v.report.recoveryAvailable, 4);
}

// A file is reported missing when its own path is empty, even if all its bytes exist elsewhere.
// That is why alpha.bin is missing while no slice is, and why the rename alone would restore it.
TEST_F(VerificationTest, RenamedFileIsFoundBySliceAndWholeCopy) {
  makeSet();
  fs::rename(scratch.file("alpha.bin"), scratch.file("zz-something-else"));
  const auto v = verifyFolder(scratch.path());
  const auto& alpha = named(v.report, "alpha.bin");
  EXPECT_EQ(alpha.state, State::missing);
  ASSERT_EQ(v.report.renames.size(), 1u);
  EXPECT_EQ(v.report.renames[0], std::make_pair(scratch.file("zz-something-else"), scratch.file("alpha.bin")));
  EXPECT_TRUE(v.report.missingSlices.empty());
  const auto& file = v.set.files[alpha.index];
  for (std::size_t j = 0; j < file.sums.size(); ++j) {
    // The copy is unchanged, so slice j lies at j * 4096 in it; the last one, j = 12, starts at
    // 49152.
    EXPECT_EQ(v.report.found.at(file.firstSlice + static_cast<std::int64_t>(j)),
              (SliceLocation{scratch.file("zz-something-else"), static_cast<std::int64_t>(j) * 4096}));
  }
}

// One byte put in front moves every slice off its usual offset, so a check in place finds none of
// them. All must turn up one byte later, the last at 49153 instead of 49152, and the file counts
// as damaged although nothing is missing.
TEST_F(VerificationTest, ShiftedBytesAreFoundInTheDamagedFile) {
  makeSet();
  Bytes shifted = inputs[0].data;
  shifted.insert(shifted.begin(), 0x42);
  test::writeBytes(scratch.file("alpha.bin"), shifted);
  const auto v = verifyFolder(scratch.path());
  EXPECT_TRUE(v.report.missingSlices.empty());
  const auto& file = v.set.files[named(v.report, "alpha.bin").index];
  EXPECT_EQ(named(v.report, "alpha.bin").state, State::damaged);
  for (std::size_t j = 0; j < file.sums.size(); ++j) {
    EXPECT_EQ(v.report.found.at(file.firstSlice + static_cast<std::int64_t>(j)).offset, static_cast<std::int64_t>(j) * 4096 + 1);
  }
}

TEST_F(VerificationTest, DownloadViewMarksFilesOutsideAndAvoidsStrangers) {
  makeSet();
  // The download holds alpha and beta; gamma's place is taken by a file of somebody else.
  fs::remove(scratch.file("gamma.bin"));
  // The stranger has gamma's name and its exact size of 9000 bytes, so only the contents tell them
  // apart.
  test::writeBytes(scratch.file("gamma.bin"), test::randomBytes(9000, 99));
  // The view names alpha and beta but not gamma. That makes gamma "outside", and its target moves
  // to a free numbered name so that a repair would not write over the stranger's file.
  DownloadView view;
  for (const char* name : {"alpha.bin", "beta.bin"}) {
    view.knownPaths.insert(scratch.file(name));
    view.dataNames.insert(name);
    view.pathByName[name] = scratch.file(name);
  }
  auto built = test::readSets(test::par2Files(scratch.path()));
  const auto report = verifySet(built.sets[0], scratch.path(), Par2Folder::listCandidateFiles(scratch.path()), view, {}, {});
  EXPECT_EQ(named(report, "alpha.bin").state, State::complete);
  EXPECT_EQ(named(report, "beta.bin").state, State::complete);
  EXPECT_EQ(named(report, "gamma.bin").state, State::outside);
  EXPECT_EQ(named(report, "gamma.bin").target, scratch.file("gamma (2).bin"));
  EXPECT_EQ(test::readBytes(scratch.file("gamma.bin")), test::randomBytes(9000, 99));

  // An unfinished data file the set does not name that holds no slices: nothing is outside.
  view.unlisted.push_back(std::nullopt);
  // Only the view has changed since the first run, so the entry without a value is what turns
  // "outside" into "missing".
  const auto cautious = verifySet(built.sets[0], scratch.path(), Par2Folder::listCandidateFiles(scratch.path()), view, {}, {});
  EXPECT_EQ(named(cautious, "gamma.bin").state, State::missing);
}

// A download's repair looks only at its own files: a whole copy of its missing alpha.bin
// that another download left in the folder as "alpha (2).bin" is that download's file, and
// is neither renamed onto alpha.bin nor read for slices.
TEST_F(VerificationTest, ADownloadsRepairLeavesAnotherDownloadsCopyAlone) {
  makeSet();
  fs::rename(scratch.file("alpha.bin"), scratch.file("alpha (2).bin"));
  DownloadView view;
  for (const char* name : {"alpha.bin", "beta.bin", "gamma.bin"}) {
    view.knownPaths.insert(scratch.file(name));
    view.dataNames.insert(name);
    view.pathByName[name] = scratch.file(name);
  }
  // The recovery files belong to this download too. Their paths are standardized before they go
  // into the set of known paths.
  for (const auto& par2 : test::par2Files(scratch.path())) view.knownPaths.insert(par2io::standardized(par2));
  auto built = test::readSets(test::par2Files(scratch.path()));
  const auto report = verifySet(built.sets[0], scratch.path(), Par2Folder::listCandidateFiles(scratch.path()), view, {}, {});
  EXPECT_EQ(named(report, "alpha.bin").state, State::missing);
  EXPECT_EQ(named(report, "beta.bin").state, State::complete);
  EXPECT_EQ(named(report, "gamma.bin").state, State::complete);
  EXPECT_EQ(report.renames, (std::vector<std::pair<std::string, std::string>>{}));
  const auto& alpha = built.sets[0].files[named(report, "alpha.bin").index];
  // All 13 slices of alpha.bin stay missing although a whole copy lies in the same folder; compare
  // the renamed file above, where no view was given and the copy was used.
  EXPECT_EQ(report.missingSlices.size(), alpha.sums.size()) << "every slice of alpha.bin is missing";
  EXPECT_EQ(std::count_if(report.found.begin(), report.found.end(),
                          [&](const auto& slice) { return slice.second.file == scratch.file("alpha (2).bin"); }),
            0);
  EXPECT_EQ(test::readBytes(scratch.file("alpha (2).bin")), inputs[0].data);
}

// With one recovery block, one lost slice can be repaired without further search. The second
// damage, at byte 4096, breaks slice 1 as well, and two missing against one available makes the
// search worthwhile.
TEST_F(VerificationTest, RightSizeDamageIsSearchedOnlyWhenRecoveryFallsShort) {
  makeSet(4096, 1);
  test::damage(scratch.file("alpha.bin"), 0, 1);
  const auto enough = verifyFolder(scratch.path());
  EXPECT_EQ(enough.report.missingSlices.size(), 1u);
  test::damage(scratch.file("alpha.bin"), 4096, 1);
  // Each progress call overwrites this, so it ends up with the last total reported: 139001 bytes
  // when alpha.bin is counted twice, 89001 if it were not searched.
  std::int64_t searched = 0;
  auto built = test::readSets(test::par2Files(scratch.path()));
  verifySet(built.sets[0], scratch.path(), Par2Folder::listCandidateFiles(scratch.path()), std::nullopt,
            [&](std::int64_t, std::int64_t total) { searched = total; }, {});
  // The in-place check counts every file once; the search of alpha.bin counts it again.
  EXPECT_EQ(searched, 50000 + 30001 + 9000 + 50000);
}

TEST_F(VerificationTest, StopCheckEndsTheRun) {
  makeSet();
  auto built = test::readSets(test::par2Files(scratch.path()));
  // The stop check says yes from its first call, so the run must end by throwing Cancelled instead
  // of returning a partial report.
  EXPECT_THROW(verifySet(built.sets[0], scratch.path(), {}, std::nullopt, {}, [] { return true; }), Cancelled);
}

// What is found, and where, must not depend on how many threads look: the set read with its
// recovery packets hashed on several threads (one volume present twice under two names),
// a damaged file whose slices lie in another file too (a joined copy, shifted), a missing
// file whose whole copy lies under another name, a short file, and more threads than slices.
TEST_F(VerificationTest, EveryThreadCountGivesOneThreadsReport) {
  makeSet(1024, 40);
  auto volumes = test::par2Files(scratch.path());
  ASSERT_GE(volumes.size(), 3u);
  fs::copy_file(volumes[1], scratch.file("again.par2"));
  // Offset 3077 breaks slice 3, and 3000 bytes from 20480 break slices 20, 21 and 22.
  test::damage(scratch.file("alpha.bin"), 3 * 1024 + 5, 2);
  test::damage(scratch.file("alpha.bin"), 20 * 1024, 3000);
  Bytes joined(333, 0x42);
  const Bytes alpha = inputs[0].data;
  // Copies slices 2 to 29 of alpha behind 333 other bytes, so slice j lies at 333 + (j - 2) *
  // 1024; slice 3, broken in alpha.bin itself, is at 1357.
  joined.insert(joined.end(), alpha.begin() + 2048, alpha.begin() + 30 * 1024);
  test::writeBytes(scratch.file("joined.dat"), joined);
  fs::rename(scratch.file("beta.bin"), scratch.file("beta-renamed.bin"));
  // Of gamma's nine slices the first four survive whole; the cut at 5000 falls inside the fifth,
  // so five are lost.
  fs::resize_file(scratch.file("gamma.bin"), 5000);

  Par2SetBuilder serial;
  for (const auto& path : test::par2Files(scratch.path())) Par2Packets::read(path, serial);
  const auto expectedSets = serial.build();
  ASSERT_EQ(expectedSets.sets.size(), 1u);
  // Listed once, after all harm is done, and shared by all runs, so a difference between reports
  // can only come from the set or the threads.
  const auto listing = Par2Folder::listCandidateFiles(scratch.path());
  const auto expected = verifySet(expectedSets.sets[0], scratch.path(), listing, std::nullopt, {}, {}, VerifyOptions{1});
  // Guards the comparison below: an expected report with nothing missing and no rename would agree
  // too easily.
  ASSERT_FALSE(expected.missingSlices.empty());
  ASSERT_EQ(expected.renames.size(), 1u);
  // The three files have 49 + 30 + 9 = 88 slices, so 100 threads is more than there are slices to
  // share out.
  for (const std::size_t threads : {2u, 3u, 8u, 100u}) {
    Par2SetBuilder builder;
    for (const auto& error : Par2Packets::readAll(test::par2Files(scratch.path()), builder, threads)) EXPECT_FALSE(error);
    const auto built = builder.build();
    ASSERT_EQ(built.sets.size(), 1u);
    EXPECT_EQ(built.sets[0], expectedSets.sets[0]) << threads;
    EXPECT_EQ(verifySet(built.sets[0], scratch.path(), listing, std::nullopt, {}, {}, VerifyOptions{threads}), expected)
        << threads;
  }
}

}  // namespace
}  // namespace plimsa
