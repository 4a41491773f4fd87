// The user's folders as the desktop names them, and the folder-access service that is off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/EnvironmentScope.h"
#include "support/ScratchFolder.h"
#include "ui/platform/FolderAccess.h"
#include "ui/platform/RealHome.h"

namespace plimsa::ui {
namespace {

using plimsa::test::EnvironmentScope;

// Asks for the download folder again after each change to one user-dirs.dirs file, with HOME and
// XDG_CONFIG_HOME pointed at scratch folders so the tester's own desktop settings play no part.
// The answer has to follow the file's present text, and falls back to Downloads under HOME when
// the file or its entry is absent. The second test needs no such set-up, as it compares fixed
// texts.
TEST(RealHomeTest, TheDownloadFolderIsTheDesktopsElseDownloadsAtHome) {
  plimsa::test::ScratchFolder scratch;
  const std::string home = scratch.file("home");
  const std::string config = scratch.file("config");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(config);
  EnvironmentScope homeScope("HOME", home);
  EnvironmentScope configScope("XDG_CONFIG_HOME", config);
  EXPECT_EQ(RealHome::path(), home);
  EXPECT_EQ(RealHome::downloads(), home + "/Downloads") << "no user directories file";

  // The temporary stream truncates the file and closes it at the end of the statement, so the next
  // query sees this text alone.
  const auto write = [&](const std::string& text) { std::ofstream(config + "/user-dirs.dirs") << text; };
  write("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(RealHome::downloads(), home + "/Fetched");
  write("XDG_DOWNLOAD_DIR=\"/srv/shared downloads\"\n");
  EXPECT_EQ(RealHome::downloads(), "/srv/shared downloads");
  write("XDG_MUSIC_DIR=\"$HOME/Music\"\n");
  EXPECT_EQ(RealHome::downloads(), home + "/Downloads") << "a file without the download folder";
}

TEST(RealHomeTest, NamesAndTheFolderAccessThatIsOff) {
  EXPECT_EQ(RealHome::display("/home/someone/Films"), "/home/someone/Films");
  EXPECT_EQ(RealHome::ownStorage(), "Veldrian\u2019s own storage");
  EXPECT_FALSE(FolderAccess::isOn());
  FolderAccess::stopAll();  // nothing is held, so nothing to end
}

}  // namespace
}  // namespace plimsa::ui
