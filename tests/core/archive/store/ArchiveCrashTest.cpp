// A real writer process killed with SIGKILL in the middle of sealing, then a writer open:
// the index and the packs agree, every committed block reads back with the rows it must
// hold, and nothing committed is lost. And a writer in another process keeps this one out.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/archive/store/ArchiveStore.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "tests/core/archive/store/CrashRows.h"
#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

const std::string kChild = plimsa::test::binaryDir() + "/tests/plimsa-child-ArchiveWriter";

class ArchiveCrashTest : public test::StoreTest {
 protected:
  std::string output = scratch.file("child.txt");
  plimsa::test::ChildHold child;


  void start(std::vector<std::string> args) {
    args.insert(args.begin(), kChild);
    child = test::spawnProcess(args, {}, output);
    ASSERT_GT(child, 0);
  }

  // The child's lines so far.
  std::vector<std::string> lines() {
    std::istringstream in(readWholeFile(output));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // How many iterations the child said it ended with `word` ("sealed", "saved").
  std::int64_t iterationsSaid(const std::string& word = "sealed") {
    std::int64_t count = 0;
    for (const auto& line : lines()) {
      if (line.rfind(word + " ", 0) == 0) count = std::stoll(line.substr(word.size() + 1)) + 1;
      EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
    }
    return count;
  }
  std::int64_t sealedIterations() { return iterationsSaid(); }

  void killChild() {
    // Never kill(-1): without a child that would signal every process this user may.
    ASSERT_GT(child, 0) << "no child to kill";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    child = -1;
  }

  // Opens the folder as writer and checks it against what the child said it committed.
  void checkAfterCrash(std::int64_t said) {
    auto store = open();
    EXPECT_TRUE(store->lostBlocks().empty()) << "a committed block lost its bytes";
    // The packs end exactly where their last referenced block ends.
    std::map<int, std::int64_t> ends;
    for (const auto& info : store->blocks()) ends[info.pack] = std::max(ends[info.pack], info.offset + info.length);
    for (const int pack : store->packNumbers()) {
      EXPECT_EQ(fileSize(store->packPath(pack).filename().string()), ends.count(pack) ? ends[pack] : 16) << pack;
    }
    // Every block holds the rows of every iteration the child reported, and perhaps of the
    // one it committed but could not report before it died.
    for (std::int64_t b = 0; b < crash::kBlocks; ++b) {
      const auto info = store->block(b);
      const auto reported = crash::blockRows(b, said);
      if (!info) {
        EXPECT_TRUE(reported.empty()) << "block " << b << " was committed and is gone";
        continue;
      }
      const auto rows = store->readRows(*info);
      EXPECT_TRUE(rows == reported || rows == crash::blockRows(b, said + 1)) << "block " << b << " after " << said;
    }
    // Staged windows left by the killed seal still read, and sealing goes on.
    EXPECT_NO_THROW(store->stagedSubBlocks());
    for (const std::int64_t b : store->stagedBlocks()) EXPECT_NO_THROW(store->seal(b));
    for (const auto& info : store->blocks()) EXPECT_NO_THROW(store->readRows(info));
  }

  // Starts the child so that it stops itself at one step of one seal, then kills it there.
  void killAt(const std::string& step, std::int64_t iteration) {
    ASSERT_NO_FATAL_FAILURE(killWhereItStops({"seal", folder.string(), step, std::to_string(iteration)}));
    EXPECT_EQ(sealedIterations(), iteration);
  }

  // Starts the child with `args`, waits until it stops itself, and kills it there.
  void killWhereItStops(const std::vector<std::string>& args) {
    ASSERT_NO_FATAL_FAILURE(start(args));
    int status = 0;
    const bool stopped = test::eventually([&] { return ::waitpid(child, &status, WNOHANG | WUNTRACED) == child; });
    ASSERT_TRUE(stopped) << readWholeFile(output);
    ASSERT_TRUE(WIFSTOPPED(status)) << readWholeFile(output);
    ASSERT_NO_FATAL_FAILURE(killChild());
  }
};

TEST_F(ArchiveCrashTest, KilledAfterThePackWriteBeforeItsFlush) {
  ASSERT_NO_FATAL_FAILURE(killAt("written", 7));
  const std::int64_t size = fileSize("pack-0001.plp");
  auto probe = open(true);  // a reader sees the unreferenced tail and repairs nothing
  EXPECT_EQ(fileSize("pack-0001.plp"), size);
  probe.reset();
  checkAfterCrash(7);
}

TEST_F(ArchiveCrashTest, KilledAfterThePackFlushBeforeTheIndexCommit) {
  ASSERT_NO_FATAL_FAILURE(killAt("flushed", 8));
  checkAfterCrash(8);
}

TEST_F(ArchiveCrashTest, KilledAfterTheCommitBeforeTheCallerHeard) {
  ASSERT_NO_FATAL_FAILURE(killAt("committed", 6));
  auto store = open();
  // The seventh seal committed: block 6 % 5 = 1 holds the rows of iterations 1 and 6.
  const auto block = store->block(1);
  ASSERT_TRUE(block) << "block 1 was committed and is gone";
  EXPECT_EQ(store->readRows(*block), crash::blockRows(1, 7));
  store.reset();
  checkAfterCrash(6);
}

TEST_F(ArchiveCrashTest, KilledAtAnyMomentOfABusyWriter) {
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove_all(folder);
    std::filesystem::remove(output);
    ASSERT_NO_FATAL_FAILURE(start({"seal", folder.string()}));
    const std::int64_t wanted = 5 + 4 * round;
    ASSERT_TRUE(test::eventually([&] { return sealedIterations() >= wanted; })) << readWholeFile(output);
    ASSERT_NO_FATAL_FAILURE(killChild());
    checkAfterCrash(sealedIterations());
  }
}

TEST_F(ArchiveCrashTest, KilledAtEachWriteOfSetTotalsItKeepsTheSavesThatCommitted) {
  // The n-th time the child comes to a write of its set totals: a piece, a piece folded
  // into a newer one, a block's totals put together whole. The save under way is lost
  // whole; every one before it reads back, and saves go on from there.
  const std::pair<std::string, int> points[] = {{"piece", 1},  {"piece", 9},    {"folded", 1},
                                                {"folded", 7}, {"together", 1}, {"together", 3}};
  for (const auto& [step, n] : points) {
    std::filesystem::remove_all(folder);
    std::filesystem::remove(output);
    ASSERT_NO_FATAL_FAILURE(killWhereItStops({"sets", folder.string(), step, std::to_string(n)}));
    const std::int64_t said = iterationsSaid("saved");
    auto store = open();
    for (std::int64_t b = 0; b < crash::kSetBlocks; ++b) {
      EXPECT_EQ(store->setsOfBlock(b), crash::setTotals(b, said)) << step << " " << n << ", block " << b;
    }
    for (std::int64_t i = said; i < said + 40; ++i) store->saveSets(crash::setsOf(i));
    for (std::int64_t b = 0; b < crash::kSetBlocks; ++b) {
      EXPECT_EQ(store->setsOfBlock(b), crash::setTotals(b, said + 40)) << step << " " << n << ", block " << b;
    }
  }
}

TEST_F(ArchiveCrashTest, AWriterInAnotherProcessKeepsThisOneOut) {
  open().reset();
  ASSERT_NO_FATAL_FAILURE(start({"hold", folder.string()}));
  ASSERT_TRUE(test::eventually([&] { return !lines().empty(); }));
  ASSERT_EQ(lines().front(), "ready");
  EXPECT_EQ(test::archiveErrorOf([&] { open(); }),
            ArchiveError::busy("another Plimsa is storing headers into this archive"));
  EXPECT_EQ(std::string(ArchiveError::busy("another Plimsa is storing headers into this archive").what()),
            "in use: another Plimsa is storing headers into this archive");
  EXPECT_NO_THROW(open(true));  // readers need no lock
  ASSERT_NO_FATAL_FAILURE(killChild());
  EXPECT_NO_THROW(open());  // the lock ends with its process
}

}  // namespace
}  // namespace plimsa
