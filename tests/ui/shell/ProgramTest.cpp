// The program as the desktop starts it: its switches, the icon mode, the refused and the
// missing self-check, the demo that cannot start, a start without a display, the window
// started and ended by SIGTERM, a later launch handing its file to the running program, and
// the window's titles.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/shell/AppIcon.h"
#include "ui/shell/CommandLine.h"
#include "ui/shell/PlimsaApp.h"
#include "ui/shell/PlimsaMain.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

TEST(CommandLineTest, SwitchesMatchWhole) {
  const CommandLine line({"veldrian", "--demo-server", "--demo=1", "--Demo", "--selfcheck", "--snapshots"});
  EXPECT_FALSE(line.has("--demo")) << "neither --demo-server, --demo=1 nor --Demo is --demo";
  EXPECT_TRUE(line.has("--selfcheck"));
  EXPECT_EQ(line.value("--demo-server"), "--demo=1") << "a value is taken as it is";
  EXPECT_EQ(line.value("--snapshots"), std::nullopt) << "the last argument has no value";
  EXPECT_EQ(line.value("--make-icon"), std::nullopt);
  const CommandLine twice({"veldrian", "--make-icon", "a", "--make-icon", "b"});
  EXPECT_EQ(twice.value("--make-icon"), "a");
}

class ProgramTest : public ::testing::Test {
 protected:
  plimsa::test::ScratchFolder scratch;
  std::string program = plimsa::test::binaryDir() + "/veldrian";
  std::string runtime = scratch.file("run");
  std::string output = scratch.file("output.txt");

  void SetUp() override {
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
  }

  // A desktop of the test's own: its folders in the scratch folder, drawn offscreen.
  std::vector<std::string> environment(bool display = true, std::string tmp = "") const {
    std::vector<std::string> env = {"HOME=" + scratch.file("home"),
                                    "XDG_CONFIG_HOME=" + scratch.file("config"),
                                    "XDG_DATA_HOME=" + scratch.file("data"),
                                    "XDG_CACHE_HOME=" + scratch.file("cache"),
                                    "XDG_RUNTIME_DIR=" + runtime,
                                    "TMPDIR=" + (tmp.empty() ? scratch.path() : tmp)};
    if (display) env.push_back("QT_QPA_PLATFORM=offscreen");
    // The sanitizers' settings reach the program as they reach the test.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
  }

  int run(std::vector<std::string> arguments, std::vector<std::string> env) {
    arguments.insert(arguments.begin(), program);
    std::filesystem::remove(output);
    return plimsa::test::runProcess(arguments, env, output);
  }

  std::string said() const { return plimsa::test::present(output) ? plimsa::test::fileText(output) : ""; }

  // Waits, through inotify and within the limit, for `name` to appear in the runtime folder.
  bool appears(const std::string& name) const {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, runtime.c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + plimsa::test::kTaskLimit;
    bool found = false;
    while (!(found = std::filesystem::exists(runtime + "/" + name))) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
      }
    }
    ::close(fd);
    if (!found) ADD_FAILURE() << "Gave up waiting for the program's socket " << name << ".";
    return found;
  }

  // SIGTERM, and the exit status it ended with.
  int terminate(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = -1;
    EXPECT_TRUE(plimsa::test::waitForExit(pid, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   plimsa::test::kTaskLimit), &status))
        << "the program did not end on SIGTERM";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ProgramTest, SelfCheckSwitches) {
  EXPECT_EQ(run({"--selfcheck"}, environment()), 2);
  EXPECT_EQ(said(), std::string(PlimsaMain::selfCheckRefused) + "\n");
  EXPECT_EQ(run({"--selfcheck", "--demo=1"}, environment()), 2) << "--demo=1 is not --demo";
  EXPECT_EQ(run({"--selfcheck", "--demo-server", "ready"}, environment()), 2);
  // The self-check is not in the program yet, and it says so rather than passing.
  EXPECT_EQ(run({"--selfcheck", "--demo"}, environment()), 1);
  EXPECT_EQ(said(), std::string(PlimsaMain::selfCheckMissing) + "\n");
}

TEST_F(ProgramTest, MakeIconWithAFolderWinsOverEverything) {
  const std::string folder = scratch.file("icons");
  EXPECT_EQ(run({"--selfcheck", "--make-icon", folder}, environment(false)), 0);
  EXPECT_EQ(said(), "") << "nothing is printed";
  for (const auto& size : AppIcon::sizes()) EXPECT_TRUE(plimsa::test::present(folder + "/" + size.fileName()));
  plimsa::test::putFile(scratch.file("a-file"), "x");
  EXPECT_EQ(run({"--make-icon", scratch.file("a-file/below")}, environment(false)), 1) << "no folder can be made there";
}

TEST_F(ProgramTest, ADemoThatCannotStartSaysWhy) {
  EXPECT_EQ(run({"--demo"}, environment(true, scratch.file("missing/tmp"))), 1);
  const std::string line = said();
  EXPECT_EQ(line.rfind(PlimsaApp::demoStartFailure, 0), 0u) << line;
  EXPECT_GT(line.size(), std::string(PlimsaApp::demoStartFailure).size() + 1) << "with the reason";
}

TEST_F(ProgramTest, WithoutADisplayItSaysSo) {
  EXPECT_EQ(run({}, environment(false)), 1);
  EXPECT_EQ(said(), std::string(PlimsaApp::noDisplay) + "\n");
}

TEST_F(ProgramTest, MakeIconAsTheLastArgumentStartsTheWindowAndSigtermQuits) {
  const pid_t pid = plimsa::test::spawnProcess({program, "--make-icon"}, environment(), output);
  ASSERT_TRUE(appears(PlimsaApp::instanceName));
  EXPECT_EQ(terminate(pid), 0) << said();
  EXPECT_FALSE(std::filesystem::exists(runtime + "/" + PlimsaApp::instanceName)) << "the socket goes with the program";
}

TEST_F(ProgramTest, ALaterLaunchHandsItsFileToTheRunningDemo) {
  const pid_t pid = plimsa::test::spawnProcess({program, "--demo"}, environment(), output);
  ASSERT_TRUE(appears(PlimsaApp::demoInstanceName));
  const std::string nzb = scratch.file("handed.nzb");
  plimsa::test::putFile(nzb, "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\"></nzb>");
  const std::string secondOutput = scratch.file("second.txt");
  EXPECT_EQ(plimsa::test::runProcess({program, "--demo", nzb}, environment(), secondOutput), 0)
      << "the later launch ends once the running program has the file";
  EXPECT_EQ(::kill(pid, 0), 0) << "the running program goes on";
  EXPECT_EQ(terminate(pid), 0) << said();
}

TEST(WindowTitleTest, TheDemoAndTheSampleSayWhatTheyAre) {
  EXPECT_EQ(PlimsaApp::windowTitle(nullptr), "Veldrian");
  plimsa::test::ScratchFolder scratch;
  const auto demo = DemoEnvironment::make(DemoEnvironment::Door::offline, "title", scratch.path());
  EXPECT_EQ(PlimsaApp::windowTitle(demo.get()), "Veldrian (demo: made-up posts, no network)");
  demo->cleanUp();
  const auto sample = DemoEnvironment::makeSample(scratch.file("Sample Server"));
  EXPECT_EQ(PlimsaApp::windowTitle(sample.get()), "Veldrian - Sample server");
  sample->cleanUp();
}

}  // namespace
}  // namespace plimsa::ui::test
