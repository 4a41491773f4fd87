// A removal of a group's stored headers killed half way (a real child process, SIGKILL) is
// finished when the model next starts on the library: no header row and no archive folder
// of the group is left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "core/archive/store/ArchiveLocation.h"
#include "core/db/Database.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

namespace fs = std::filesystem;

class AppRemovalTest : public AppModelTest {
 protected:
  std::string output = scratch.file("child.txt");
  plimsa::test::ChildHold child;


  // Rows of the group, or of its archive, that a finished removal leaves none of.
  std::int64_t leftoverRows(std::int64_t group) {
    return run(engine().db()->perform([group](Database& d) {
      std::int64_t n = 0;
      for (const char* sql : {"SELECT count(*) FROM files WHERE group_id=?", "SELECT count(*) FROM sets WHERE group_id=?",
                              "SELECT count(*) FROM arch_items WHERE group_id=?",
                              "SELECT count(*) FROM arch_groups WHERE group_id=?",
                              "SELECT count(*) FROM removals WHERE group_id=?",
                              "SELECT count(*) FROM fetched_ranges WHERE group_id=?"}) {
        n += d.intValue(sql, {SQLValue(group)});
      }
      return n;
    }));
  }
};

TEST_F(AppRemovalTest, ARemovalKilledMidWayIsFinishedAtTheNextStart) {
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.removed", 40);
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(id), false));
  m.update();
  run(m.waitForAllRefreshes());
  const auto location = run(engine().archiveLocation(id));
  ASSERT_TRUE(location && location->kind == ArchiveLocation::Kind::ready) << "the group's headers are in an archive";
  const fs::path folder = location->folder;
  ASSERT_TRUE(fs::exists(folder));
  const std::string library = *m.libraryFolder();
  run(m.shutdown(true));

  // The removal stops itself once the archive's folder went aside, and is killed there.
  const std::string remover = plimsa::test::binaryDir() + "/tests/plimsa-child-EngineRemover";
  child = plimsa::test::spawnProcess({remover, library, std::to_string(id), "moved", "1"}, {}, output);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(plimsa::test::eventually([&] { return ::waitpid(child, &status, WNOHANG | WUNTRACED) == child; }))
      << plimsa::test::readWholeFile(output);
  ASSERT_TRUE(WIFSTOPPED(status)) << plimsa::test::readWholeFile(output);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  child = -1;
  EXPECT_FALSE(fs::exists(folder)) << "the folder went aside before the kill";

  model.reset();
  auto& again = started();
  ASSERT_NE(again.engine(), nullptr);
  // The start takes the stored removal up by itself; waited for as the work it starts.
  run(again.waitForStartWork());
  EXPECT_EQ(leftoverRows(id), 0) << "the removal was finished";
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(run(engine().archiveLocation(id)), std::nullopt);
  EXPECT_TRUE(again.removing().empty());
}

}  // namespace
}  // namespace plimsa::ui::test
