// Removing a group's stored headers through the engine, on both roads: headers kept in the
// library, and headers kept in the group's archive (folder moved aside at once, the rest in
// the background). A removal killed at each of its steps (a real child process, SIGKILL) is
// finished after the next start, leaving no orphan rows and no folder behind.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "core/archive/store/ArchiveRemoval.h"
#include "core/article/ThumbnailStore.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "tests/core/engine/StoredHeadersKit.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

const std::string kChild = test::binaryDir() + "/tests/plimsa-child-EngineRemover";

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  return names;
}

class EngineRemovalTest : public test::StoredHeadersTest {
 protected:
  std::string phase(std::int64_t g) {
    return onLibrary([g](Database& d) {
      Statement& s = d.prepared("SELECT phase FROM removals WHERE group_id=?");
      s.bindInt(1, g);
      std::string out = s.step() ? s.columnText(0) : "none";
      s.reset();
      return out;
    });
  }
};

TEST_F(EngineRemovalTest, ALibraryGroupIsGoneWhenTheCallReturnsAndProgressSawTheRunningTotals) {
  start();
  const std::int64_t g = libraryGroup("alt.binaries.library", 40, 30);
  const std::int64_t other = libraryGroup("alt.binaries.other", 3, 2);
  // One set has a card picture in the cache.
  const std::string key = onLibrary([g](Database& d) {
    const std::int64_t set = d.intValue("SELECT min(id) FROM sets WHERE group_id=?", {g});
    const std::string made = ThumbnailStore::cardPictureKey(set, "<picture@example.com>");
    Statement& s = d.prepared("INSERT INTO thumbs(set_id, state, key, bytes, tried_at, used_at) VALUES(?, 1, ?, 5, 0, 0)");
    s.bind({set, made});
    s.run();
    s.reset();
    return made;
  });
  const fs::path picture = fs::path(data) / "card-pictures" / key;
  fs::create_directories(picture.parent_path());
  std::ofstream(picture) << "jpeg";
  ASSERT_TRUE(fs::exists(picture));

  std::vector<std::int64_t> totals;
  run(engine->removeHeaders(g, [&totals](std::int64_t total) { totals.push_back(total); }));
  EXPECT_TRUE(leftovers(g).empty()) << leftovers(g).front().first;
  EXPECT_FALSE(fs::exists(picture));
  ASSERT_GE(totals.size(), 2u);  // 1200 files go in batches
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  EXPECT_EQ(totals.back(), 1200);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE group_id=?", other), 6);
  EXPECT_EQ(count("SELECT count(*) FROM sets WHERE group_id=?", other), 3);
  // Its counts say so at once.
  EXPECT_EQ(count("SELECT sets FROM group_stats WHERE group_id=? AND exact=1", g), 0);
}

TEST_F(EngineRemovalTest, AnArchivedGroupReturnsOnceItsFolderIsAsideAndSettlingFinishesTheRest) {
  start();
  const std::int64_t g = archivedGroup("alt.binaries.archived", 20, 50);
  const fs::path folder = archives / "alt.binaries.archived";
  ASSERT_TRUE(fs::exists(folder));
  run(engine->removeHeaders(g));
  EXPECT_FALSE(fs::exists(folder));  // gone from the user's side at once
  run(engine->settleRemoval(g));
  EXPECT_TRUE(leftovers(g).empty()) << leftovers(g).front().first;
  EXPECT_TRUE(namesIn(archives).empty());
  EXPECT_EQ(run(engine->archiveLocation(g)), std::nullopt);
  // The group is an ordinary library group again; a new removal finds nothing to do.
  EXPECT_NO_THROW(run(engine->removeHeaders(g)));
  EXPECT_NO_THROW(run(engine->removeArchive(g, true)));
}

TEST_F(EngineRemovalTest, RemovingTheArchiveOfAGroupWithoutOneWritesNothing) {
  start();
  const std::int64_t g = libraryGroup("alt.binaries.plain", 2, 2);
  run(engine->removeArchive(g, true));
  EXPECT_EQ(phase(g), "none");
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE group_id=?", g), 4);
}

TEST_F(EngineRemovalTest, AfterTheHeaderMoveTheSetsMadeFromTheArchiveStay) {
  start();
  const std::int64_t g = archivedGroup("alt.binaries.moved", 5, 0);
  // Library headers of the same group, left behind by a move into its archive.
  onLibrary([g](Database& d) {
    test::LibraryFixture lib(d);
    test::SetToMake s;
    s.group = g;
    const std::int64_t set = lib.set(s);
    test::FileToMake f;
    f.group = g;
    f.set = set;
    lib.segments(lib.file(f), 1);
    Statement& insert = d.prepared("INSERT INTO removals(group_id, phase, cursor) VALUES(?, 'moved', 0)");
    insert.bindInt(1, g);
    insert.run();
    insert.reset();
  });
  const std::int64_t madeSets = count("SELECT count(*) FROM arch_items WHERE group_id=?", g);
  ASSERT_EQ(madeSets, 5);
  run(engine->settleRemoval(g));
  EXPECT_EQ(phase(g), "none");
  EXPECT_EQ(count("SELECT count(*) FROM sets WHERE group_id=?", g), madeSets);
  EXPECT_EQ(count("SELECT count(*) FROM sets WHERE group_id=? AND id NOT IN (SELECT set_id FROM arch_items)", g), 0);
  EXPECT_EQ(count("SELECT count(*) FROM arch_groups WHERE group_id=?", g), 1);
}

TEST_F(EngineRemovalTest, ACancelledRegroupingReturnsWhatItMergedWithoutError) {
  start();
  CancelSource source;
  source.cancel();
  EXPECT_EQ(run(engine->regroupSeries(source.token())), 0);
  EXPECT_NO_THROW(run(engine->regroupSeries()));
}

// ---- Killed in the middle, finished after the next start

struct KillCase {
  std::string name;
  bool archived;
  std::string step;  // the child stops right after this step has committed
  int after;         // ... for the n-th time
  std::string phaseLeft;
};

class EngineRemovalKillTest : public EngineRemovalTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  std::string output = scratch.file("child.txt");
  plimsa::test::ChildHold child;

};

TEST_P(EngineRemovalKillTest, FinishesAfterTheNextStartWithNothingLeft) {
  const KillCase& c = GetParam();
  start();
  const std::int64_t keep = libraryGroup("alt.binaries.kept", 2, 2);
  const std::int64_t g = c.archived ? archivedGroup("alt.binaries.archived", 600, 12000)
                                    : libraryGroup("alt.binaries.library", 30, 100);
  stop();

  child = test::spawnProcess({kChild, data, std::to_string(g), c.step, std::to_string(c.after)}, {}, output);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(test::eventually([&] { return ::waitpid(child, &status, WNOHANG | WUNTRACED) == child; }))
      << test::readWholeFile(output);
  ASSERT_TRUE(WIFSTOPPED(status)) << test::readWholeFile(output);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  child = -1;
  EXPECT_EQ(test::readWholeFile(output).find("error"), std::string::npos) << test::readWholeFile(output);

  start();
  EXPECT_EQ(phase(g), c.phaseLeft);
  EXPECT_FALSE(leftovers(g).empty());
  if (c.archived) {
    EXPECT_FALSE(fs::exists(archives / "alt.binaries.archived"));  // aside from the first step on
  }
  run(engine->finishRemovals());
  EXPECT_TRUE(leftovers(g).empty()) << leftovers(g).front().first << " " << leftovers(g).front().second;
  EXPECT_TRUE(namesIn(archives).empty());
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE group_id=?", keep), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EngineRemovalKillTest,
    ::testing::Values(KillCase{"LibraryAfterTheFirstFileBatch", false, "files", 1, "headers"},
                      KillCase{"LibraryAfterTheFirstSetBatch", false, "sets", 1, "headers"},
                      KillCase{"ArchiveAfterTheFolderWentAside", true, "moved", 1, "trash"},
                      KillCase{"ArchiveAfterTheSweep", true, "swept", 1, "rows"},
                      KillCase{"ArchiveAfterTheFirstBatchOfMadeSets", true, "items", 1, "rows"},
                      KillCase{"ArchiveAfterTheLibraryHeadersOfTheGroup", true, "sets", 1, "rows"}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
}  // namespace plimsa
