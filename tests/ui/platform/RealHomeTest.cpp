// The user's folders as the desktop names them, and the folder-access service that is off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/ScratchFolder.h"
#include "ui/platform/FolderAccess.h"
#include "ui/platform/RealHome.h"

namespace plimsa::ui {
namespace {

// One environment variable set for a test and put back afterwards.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, const std::string& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentScope() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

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
