// A fetch into an archive killed with SIGKILL in another process mid-run, then started
// again here: the archive opens cleanly, nothing it had committed is lost, the second
// fetch asks the server only for the numbers still missing, and the list then shows what
// an uninterrupted fetch of the same articles shows: every post with its set totals (files,
// parts, bytes, dates) and the same posts marked complete, whether the kill came while
// windows landed or before, during or after a block's seal.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveListFilter.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/InnServer.h"
#include "tests/core/refresh/archive/ArchiveFetchKit.h"

namespace plimsa {
namespace {

const std::string kChild = plimsa::test::binaryDir() + "/tests/plimsa-child-ArchiveFetcher";

// What the list of an archive shows: every listed post as its row (totals, counts, dates),
// and the posts a complete-only list keeps. A post's id is the number of its lead article,
// the first of its articles to land, which depends on the order windows landed in; the
// rows are compared without it, in the order of their contents.
struct ShownList {
  std::vector<SetRow> posts;
  std::vector<SetRow> complete;
};

std::vector<SetRow> withoutIDs(const std::vector<ArchiveListRow>& rows, std::int64_t group) {
  std::vector<SetRow> out;
  for (const auto& row : rows) {
    SetRow s = row.setRow(group);
    s.id = 0;
    out.push_back(std::move(s));
  }
  const auto key = [](const SetRow& s) {
    return std::tie(s.name, s.poster, s.dateMin, s.dateMax, s.bytes, s.partsSeen, s.filesSeen, s.filesComplete);
  };
  std::sort(out.begin(), out.end(), [&](const SetRow& a, const SetRow& b) { return key(a) < key(b); });
  return out;
}

class ArchiveFetchKillTest : public test::ArchiveFetchFixture {
 protected:
  std::string output = scratch.file("child.txt");
  plimsa::test::ChildHold child;

  // The child's last "received" count, -1 before its first line.
  // The rows of the windows the child has landed, as it last said.
  std::int64_t landed() {
    std::istringstream in(test::readWholeFile(output));
    std::int64_t last = -1;
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
      if (line.rfind("landed ", 0) == 0) last = std::stoll(line.substr(7));
      if (line.rfind("done", 0) == 0) ADD_FAILURE() << "the child ended before it was killed";
    }
    return last;
  }

  // Starts the child on the archive folder against `port` with the group, killing itself at
  // `point`, and waits for its death.
  void childKillsItself(int port, const std::string& group, const std::string& point) {
    child = test::spawnProcess({kChild, archiveFolder.string(), std::to_string(port), group, point}, {}, output);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_TRUE(test::waitForExit(child, std::chrono::seconds(120), &status)) << "the child did not end";
    child = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended before " << point;
  }

  // An uninterrupted fetch of the group into a folder of its own.
  std::filesystem::path fetchWhole(const std::string& group = kGroupName) {
    const auto folder = std::filesystem::path(scratch.path()) / "whole";
    ArchiveStore::Options o;
    o.unixNow = [] { return std::int64_t{1'750'000'000}; };
    auto fetch = ArchiveFetch::make(pool, group, std::make_unique<ArchiveStore>(folder, kLibraryID, kGroupID, false, o),
                                    calm(), {}, clock, threads.get_executor());
    auto future = start(fetch);
    EXPECT_EQ(drive(future).outcome, ArchiveFetch::Outcome::finished());
    return folder;
  }

  // The resumed fetch of the killed archive, to its end.
  ArchiveFetch::Report resume(const std::string& group = kGroupName) {
    auto fetch = fetcher(calm(), {}, group);
    auto future = start(fetch);
    return drive(future);
  }

  static ShownList shown(const std::filesystem::path& folder) {
    auto source =
        std::make_shared<ArchiveStoreSource>(std::make_shared<ArchiveStore>(folder, kLibraryID, kGroupID, true));
    ShownList out;
    ArchiveList all(source, ArchiveListFilter{});
    out.posts = withoutIDs(all.rows(0, all.total()), kGroupID);
    ArchiveList complete(source, ArchiveListFilter{.completeOnly = true});
    out.complete = withoutIDs(complete.rows(0, complete.total()), kGroupID);
    return out;
  }

  static std::string describe(const SetRow& s) {
    std::ostringstream out;
    out << "\"" << s.name << "\" by \"" << s.poster << "\", kind " << static_cast<int>(s.kind) << ", files "
        << s.filesSeen << "/" << s.fileTotal << " (" << s.filesComplete << " complete, " << s.par2Files << " PAR2, "
        << s.archiveFiles << " archives), parts " << s.partsSeen << "/" << s.partsTotal << ", " << s.bytes
        << " bytes, dates " << s.dateMin << "-" << s.dateMax;
    return out.str();
  }

  // Every post the same, row by row (the first few that differ are named), and the same
  // posts complete.
  static void expectSameList(const ShownList& resumed, const ShownList& whole) {
    expectSameRows(resumed.posts, whole.posts, "listed");
    expectSameRows(resumed.complete, whole.complete, "complete");
  }
  static void expectSameRows(const std::vector<SetRow>& resumed, const std::vector<SetRow>& whole,
                             const char* which) {
    EXPECT_EQ(resumed.size(), whole.size()) << which << " posts";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::min(resumed.size(), whole.size()); ++i) {
      if (resumed[i] == whole[i]) continue;
      if (++differing > 5) continue;
      ADD_FAILURE() << which << " post " << i << ": " << describe(resumed[i]) << "; uninterrupted: " << describe(whole[i]);
    }
    EXPECT_EQ(differing, 0u) << "of " << whole.size() << " " << which << " posts";
  }
};

TEST_F(ArchiveFetchKillTest, AFetchKilledMidRunResumesWithOnlyTheMissingNumbers) {
  const std::int64_t count = 80'000;
  server.addGroup(stream(count).group());
  // Each answer waits a second of the test's clock, so the child's fetch goes only as fast
  // as the test moves the clock.
  server.setOverviewDelay([](std::int64_t, std::int64_t) { return 1.0; });
  child = test::spawnProcess({kChild, archiveFolder.string(), std::to_string(server.port()), kGroupName}, {}, output);
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (landed() < 20'000) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child fetched too little";
    advance(0.02);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  child = -1;

  // The archive opens as writer in this process, and what it holds is whole.
  std::vector<ArchiveStore::Range> before;
  std::int64_t rowsBefore = 0;
  {
    auto store = openStore();
    EXPECT_TRUE(store->lostBlocks().empty());
    before = store->covered(true);
    ASSERT_FALSE(before.empty());
  }
  rowsBefore = static_cast<std::int64_t>(storedRows().size());
  EXPECT_GE(rowsBefore, 1);

  server.setOverviewDelay([](std::int64_t, std::int64_t) { return 0.0; });
  server.resetLog();
  makePool(4);
  const auto report = fetchAll();
  EXPECT_EQ(report.outcome, ArchiveFetch::Outcome::finished());
  EXPECT_EQ(report.received, count - rowsBefore);

  for (const auto& range : askedRanges()) {
    const auto dash = range.find('-');
    ASSERT_NE(dash, std::string::npos) << range;
    const std::int64_t lo = std::stoll(range.substr(0, dash));
    const std::int64_t hi = dash + 1 < range.size() ? std::stoll(range.substr(dash + 1)) : INT64_MAX;
    for (const auto& done : before) EXPECT_TRUE(hi < done.lo || lo > done.hi) << range << " was fetched before";
  }
  const auto rows = storedRows();
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), count);
  EXPECT_EQ(rows.begin()->first, 1);
  EXPECT_EQ(rows.rbegin()->first, count);
  expectSameList(shown(archiveFolder), shown(fetchWhole()));
}

// The child kills itself at a chosen point: as a window's rows have landed, or at a step of
// the first or second seal (the block written to its pack, synced, committed). Articles
// 40,000 to 149,999: the first block is sealed from the group's low end, the second once
// whole, the third stays staged.
TEST_F(ArchiveFetchKillTest, AFetchKilledAroundItsSealsListsWhatAnUninterruptedOneLists) {
  const std::int64_t count = 110'000;
  server.addGroup(stream(count, 40'000).group());
  makePool(4);
  const ShownList whole = shown(fetchWhole());
  ASSERT_FALSE(whole.posts.empty());
  ASSERT_FALSE(whole.complete.empty());
  const std::vector<std::pair<std::string, std::string>> points{
      {"as the third window landed", "landed:3"},
      {"the first block written, not synced", "written:1"},
      {"the first block synced, not committed", "flushed:1"},
      {"right after the first seal committed", "committed:1"},
      {"the second block synced, not committed", "flushed:2"},
      {"right after the second seal committed", "committed:2"},
  };
  int n = 0;
  for (const auto& [name, point] : points) {
    SCOPED_TRACE(name);
    archiveFolder = std::filesystem::path(scratch.path()) / ("killed-" + std::to_string(++n));
    output = scratch.file("child-" + std::to_string(n) + ".txt");
    childKillsItself(server.port(), kGroupName, point);
    {
      auto store = openStore();
      EXPECT_TRUE(store->lostBlocks().empty());
    }
    EXPECT_EQ(resume().outcome, ArchiveFetch::Outcome::finished());
    EXPECT_EQ(static_cast<std::int64_t>(storedRows().size()), count);
    expectSameList(shown(archiveFolder), whole);
  }
}

// A real server: INN with posts of several files whose parts were posted interleaved, some
// of them missing a part, so that every post runs across the whole group and only some are
// complete.
constexpr const char* kKilledGroup = "veldrian.archive.kill";
constexpr int kKilledPosts = 24, kKilledFiles = 4, kKilledParts = 5;

std::vector<test::InnServer::Article> interleavedPosts() {
  std::vector<test::InnServer::Article> articles;
  for (int j = 0; j < kKilledFiles * kKilledParts; ++j) {
    const int file = j / kKilledParts + 1, part = j % kKilledParts + 1;
    for (int p = 0; p < kKilledPosts; ++p) {
      if (p % 5 == 0 && file == 2 && part == 3) continue;  // an incomplete post
      const std::string name = "post" + std::to_string(p);
      articles.push_back({"<" + name + "." + std::to_string(file) + "." + std::to_string(part) + "@kill.invalid>",
                          kKilledGroup,
                          "Post " + std::to_string(p) + " [" + std::to_string(file) + "/" + std::to_string(kKilledFiles) +
                              "] - \"" + name + ".part" + std::to_string(file) + ".rar\" yEnc (" +
                              std::to_string(part) + "/" + std::to_string(kKilledParts) + ")",
                          "Poster " + std::to_string(p % 3) + " <p" + std::to_string(p % 3) + "@kill.invalid>",
                          "line " + std::to_string(part) + " of " + name + "\r\n"});
    }
  }
  return articles;
}

TEST_F(ArchiveFetchKillTest, AFetchFromINNKilledAsItsFirstWindowLandedListsWhatAnUninterruptedOneLists) {
  std::string whyNot;
  auto inn = test::InnServer::start({kKilledGroup}, whyNot, test::InnServer::Readers::direct);
  if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
  const auto articles = interleavedPosts();
  for (const auto& a : articles) inn->post(a);
  makePool(4, 3600, inn->port());
  const ShownList whole = shown(fetchWhole(kKilledGroup));
  ASSERT_EQ(whole.posts.size(), static_cast<std::size_t>(kKilledPosts));
  ASSERT_EQ(whole.complete.size(), static_cast<std::size_t>(kKilledPosts - (kKilledPosts + 4) / 5));

  childKillsItself(inn->port(), kKilledGroup, "landed:1");
  EXPECT_EQ(resume(kKilledGroup).outcome, ArchiveFetch::Outcome::finished());
  EXPECT_EQ(storedRows().size(), articles.size());
  expectSameList(shown(archiveFolder), whole);
}

}  // namespace
}  // namespace plimsa
