// The self-check's stand-ins for what differs from run to run: off they change nothing; on,
// the made-up servers' ports and the throw-away folders show as fixed texts, and only those.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/ServerConfig.h"
#include "ui/model/settings/DemoStandIns.h"

namespace plimsa::ui {
namespace {

// Ends in an upper-case id, while the next one ends in a lower-case id, so both spellings are
// covered wherever the two are shortened.
constexpr const char* standInRoot = "/scratch/run/plimsa-selfcheck-4F1C2A9E-7B3D-4C55-9A1E-0123456789AB";
constexpr const char* standInSampleParent = "/scratch/run/veldrian-selfcheck-snap-aa11bb22-cc33-dd44-ee55-ff6677889900";

class DemoStandInsTest : public ::testing::Test {
 protected:
  void TearDown() override { DemoStandIns::reset(); }
};

// Only the port varies, so any difference in the shown address comes from the port alone.
ServerConfig standInServer(int port) { return ServerConfig::direct("Stand-in News", "127.0.0.1", port, false, "", 4, "demo"); }

TEST_F(DemoStandInsTest, OffEveryPortFolderAndDiskIsShownAsItIs) {
  // A port and a folder are registered first, so the checks show that the switch decides and not
  // merely an empty list.
  DemoStandIns::addPort(40123);
  DemoStandIns::addFolder(standInRoot, "/tmp/plimsa-selfcheck");
  EXPECT_FALSE(DemoStandIns::on());
  EXPECT_EQ(DemoStandIns::address(standInServer(40123)), "127.0.0.1:40123");
  const std::string inside = std::string(standInRoot) + "/Veldrian/Harbour";
  EXPECT_EQ(DemoStandIns::path(inside), inside);
  EXPECT_FALSE(DemoStandIns::disk(standInRoot).has_value());
}

TEST_F(DemoStandInsTest, OnTheMadeUpPortsShowAsTheNewsPortAndNoOtherPortChanges) {
  DemoStandIns::turnOn();
  DemoStandIns::addPort(40123);
  DemoStandIns::addPort(40124);
  EXPECT_EQ(DemoStandIns::address(standInServer(40123)), "127.0.0.1:119");
  EXPECT_EQ(DemoStandIns::address(standInServer(40124)), "127.0.0.1:119");
  // 563 was never added, and 40125 below is just one past an added port: the match is by exact
  // number, not by range.
  EXPECT_EQ(DemoStandIns::address(standInServer(563)), "127.0.0.1:563");
  EXPECT_EQ(DemoStandIns::address(standInServer(40125)), "127.0.0.1:40125");
}

TEST_F(DemoStandInsTest, OnPathsInAMadeFolderShowInItsStandIn) {
  DemoStandIns::turnOn();
  // Added with a trailing slash but looked up without one, so both forms must count as the same
  // folder. The sample parent on the next line is added without it.
  DemoStandIns::addFolder(std::string(standInRoot) + "/", DemoStandIns::shownTemporary(standInRoot));
  DemoStandIns::addFolder(standInSampleParent, DemoStandIns::shownTemporary(standInSampleParent));
  // A folder made inside another made one wins over it.
  DemoStandIns::addFolder(std::string(standInRoot) + "/Veldrian/Special", "/elsewhere");
  struct Case {
    std::string path;
    std::string shown;
  };
  const std::string root = standInRoot;
  // The most specific folder decides: Veldrian/Special/a becomes /elsewhere/a, not
  // /tmp/plimsa-selfcheck/Veldrian/Special/a, although the outer folder was added first. A path in
  // no added folder, or an empty one, comes back unchanged.
  const std::vector<Case> cases = {
      {root, "/tmp/plimsa-selfcheck"},
      {root + "/Veldrian", "/tmp/plimsa-selfcheck/Veldrian"},
      {root + "/Veldrian/Holiday set/holiday (2)", "/tmp/plimsa-selfcheck/Veldrian/Holiday set/holiday (2)"},
      {root + "/Veldrian/Special/a", "/elsewhere/a"},
      {std::string(standInSampleParent) + "/Sample Server/Sample downloads",
       "/tmp/veldrian-selfcheck-snap/Sample Server/Sample downloads"},
      // Only whole folder names: a neighbour that starts alike is someone else's.
      {root + "X/Veldrian", root + "X/Veldrian"},
      {"/home/someone/Downloads", "/home/someone/Downloads"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DemoStandIns::path(c.path), c.shown) << c.path;
}

// The home folder and the data home show as a stand-in home; a throw-away folder made inside
// the home still shows as its own stand-in.
TEST_F(DemoStandInsTest, OnTheHomeAndTheDataHomeShowAsAStandInHome) {
  DemoStandIns::turnOn();
  // The two are mapped apart: the home becomes /home/you, and the data home becomes
  // /home/you/.local/share even though it lies outside the home here.
  DemoStandIns::addHome("/scratch/people/ann", "/scratch/data/ann-share");
  DemoStandIns::addFolder(std::string("/scratch/people/ann/") + standInRoot, "/tmp/plimsa-selfcheck");
  struct Case {
    std::string path;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/scratch/people/ann", "/home/you"},
      {"/scratch/people/ann/.local/share/veldrian", "/home/you/.local/share/veldrian"},
      {"/scratch/data/ann-share/veldrian", "/home/you/.local/share/veldrian"},
      {std::string("/scratch/people/ann/") + standInRoot + "/Veldrian", "/tmp/plimsa-selfcheck/Veldrian"},
      {"/scratch/people/anne/Downloads", "/scratch/people/anne/Downloads"},
  };
  for (const auto& c : cases) EXPECT_EQ(DemoStandIns::path(c.path), c.shown) << c.path;
}

TEST_F(DemoStandInsTest, WithoutAHomeOrDataHomeNothingIsAdded) {
  DemoStandIns::turnOn();
  // An empty home would otherwise be a prefix of every path, and a relative data home names no
  // fixed place, so both are passed over.
  DemoStandIns::addHome("", "relative/share");
  EXPECT_EQ(DemoStandIns::path("/home/ann/.local/share/veldrian"), "/home/ann/.local/share/veldrian");
  EXPECT_EQ(DemoStandIns::path("relative/share/veldrian"), "relative/share/veldrian");
}

TEST_F(DemoStandInsTest, TheShownFormOfAThrowAwayFolderDropsItsParentAndRandomID) {
  struct Case {
    std::string folder;
    std::string shown;
  };
  // The last part of the path is kept, a dash and id at its end are cut off, and the rest is put
  // under /tmp. A name without an id only changes its parent, and a bare name is given one.
  const std::vector<Case> cases = {
      {standInRoot, "/tmp/plimsa-selfcheck"},
      {standInSampleParent, "/tmp/veldrian-selfcheck-snap"},
      {"/scratch/run/plimsa-demo", "/tmp/plimsa-demo"},
      // Not an id: a letter past F, or the dash missing before it.
      {"/x/plimsa-demo-4F1C2A9E-7B3D-4C55-9A1E-0123456789AG", "/tmp/plimsa-demo-4F1C2A9E-7B3D-4C55-9A1E-0123456789AG"},
      {"/x/plimsa4F1C2A9E-7B3D-4C55-9A1E-0123456789AB", "/tmp/plimsa4F1C2A9E-7B3D-4C55-9A1E-0123456789AB"},
      {"name", "/tmp/name"},
  };
  for (const auto& c : cases) EXPECT_EQ(DemoStandIns::shownTemporary(c.folder), c.shown) << c.folder;
}

TEST_F(DemoStandInsTest, OnEveryFolderIsOnOneDiskWithAmpleRoom) {
  DemoStandIns::turnOn();
  // The two paths have nothing in common, and only the first looks like a throw-away folder, yet
  // both must get the same disk.
  const auto first = DemoStandIns::disk(standInRoot);
  const auto second = DemoStandIns::disk("/somewhere/else");
  // The lines below dereference the value, so the test stops here if there is none.
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->name, DiskSpace::unnamed);
  // The room left after the reserve is what counts, so that a self-check never shows a shortage;
  // free still may not exceed the total.
  EXPECT_GT(first->free, first->reserve() + 100'000'000'000);
  EXPECT_LE(first->free, first->total);
}

}  // namespace
}  // namespace plimsa::ui
