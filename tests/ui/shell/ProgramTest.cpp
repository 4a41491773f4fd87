// The program as the desktop starts it: its usage, its version, an unknown switch and a
// switch's missing or unknown value, which only print, the icon mode, the refused self-check, the demo that cannot start, a start
// without a display, the window started and ended by SIGTERM, a download stopped by SIGTERM
// that the next start takes up again, a later launch handing its file to the running
// program, two launches at once making one program, and the window's titles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/Clock.h"
#include "core/net/ServerConfig.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentScope.h"
#include "support/FileText.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/PostedNZB.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/platform/FileSettingsStore.h"
#include "ui/shell/AppIcon.h"
#include "ui/shell/CommandLine.h"
#include "ui/views/window/MainWindow.h"
#include "ui/shell/PlimsaApp.h"
#include "ui/shell/PlimsaMain.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(said(), "veldrian: unknown option '--demo=1'. Try 'veldrian --help' for more information.\n");
  EXPECT_EQ(run({"--selfcheck", "--demo-server", "ready"}, environment()), 2);
  // Refused before anything starts: no snapshot folder, nothing in the temporary folder.
  const std::string tmp = scratch.file("tmp");
  std::filesystem::create_directories(tmp);
  EXPECT_EQ(run({"--snapshots", scratch.file("shots"), "--selfcheck"}, environment(true, tmp)), 2);
  EXPECT_EQ(said(), std::string(PlimsaMain::selfCheckRefused) + "\n");
  EXPECT_FALSE(plimsa::test::present(scratch.file("shots")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// Each of these ends at once with its words and status: no window, no display needed, no
// library's lock or socket, and nothing for a running program.
TEST_F(ProgramTest, HelpVersionAndAnUnknownSwitchOnlyPrint) {
  const std::string usage =
      "Usage: veldrian [OPTION]... [FILE.nzb]...\n"
      "Read Usenet groups and download what they hold. Each FILE.nzb, a path or a file://\n"
      "URL, is opened by the program already running with the library, if there is one.\n"
      "\n"
      "      --demo               run against the built-in news server with made-up posts\n"
      "                             and no network\n"
      "      --demo-server STATE  how the demo's news server answers: ready (the default),\n"
      "                             refused or offline\n"
      "      --selfcheck          with --demo: run the built-in self-check and exit\n"
      "      --snapshots DIR      with --selfcheck --demo: write the self-check's pictures\n"
      "                             of the views into DIR\n"
      "      --make-icon DIR      write the program's icons into DIR as PNG files and exit\n"
      "      --help               display this help and exit\n"
      "      --version            output version information and exit\n"
      "\n"
      "Every argument after -- is a file. The toolkit's own options, such as\n"
      "-platform NAME or -style NAME, are passed on to it.\n";
  const auto refused = [](const std::string& why) {
    return "veldrian: " + why + ". Try 'veldrian --help' for more information.\n";
  };
  const std::string unknown = refused("unknown option '--bogus'");
  const std::string notADoor = refused("invalid argument 'nonsense' for '--demo-server' (it takes ready, refused or offline)");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, usage, ""},
      {{"--demo", "a.nzb", "--help", "--bogus"}, 0, usage, ""},
      {{"--version"}, 0, "veldrian 1\n", ""},
      {{"--bogus"}, 2, "", unknown},
      {{"--selfcheck", "--demo", "--bogus", "--help"}, 2, "", unknown},
      {{"--make-icon", scratch.file("icons"), "--bogus"}, 2, "", unknown},
      // A switch without its value, or with a word it does not take, starts nothing either.
      {{"--make-icon"}, 2, "", refused("option '--make-icon' requires an argument")},
      {{"--demo", "--demo-server"}, 2, "", refused("option '--demo-server' requires an argument")},
      {{"--selfcheck", "--demo", "--snapshots"}, 2, "", refused("option '--snapshots' requires an argument")},
      {{"--demo-server", "nonsense"}, 2, "", notADoor},
      {{"--demo-server", "nonsense", "--demo"}, 2, "", notADoor},
      {{"--selfcheck"}, 2, "", std::string(PlimsaMain::selfCheckRefused) + "\n"},
  };
  const std::string errors = scratch.file("errors.txt");
  for (const bool display : {true, false}) {
    for (const auto& c : cases) {
      std::vector<std::string> arguments = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRORS\"", program};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      std::vector<std::string> env = environment(display);
      env.push_back("ERRORS=" + errors);
      std::filesystem::remove(output);
      std::string named;
      for (const auto& argument : c.arguments) named += " " + argument;
      EXPECT_EQ(plimsa::test::runProcess(arguments, env, output), c.status) << named;
      EXPECT_EQ(said(), c.out) << named;
      EXPECT_EQ(plimsa::test::fileText(errors), c.err) << named;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "no socket, no lock";
  for (const char* folder : {"config", "data", "cache", "icons"}) {
    EXPECT_FALSE(plimsa::test::present(scratch.file(folder))) << folder;
  }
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

TEST_F(ProgramTest, TheWindowStartsAndSigtermQuits) {
  const pid_t pid = plimsa::test::spawnProcess({program}, environment(), output);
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
  EXPECT_EQ(plimsa::test::fileText(secondOutput), "") << "an NZB file is no switch";
  EXPECT_EQ(::kill(pid, 0), 0) << "the running program goes on";
  EXPECT_EQ(terminate(pid), 0) << said();
}

// The user's own setup, as the settings window leaves it: one server, the built-in news
// server on loopback, whose answers to BODY wait on a clock of the test's, and the data and
// download folders in the scratch folder.
class OwnSetupTest : public ProgramTest {
 protected:
  std::shared_ptr<ManualClock> newsClock = std::make_shared<ManualClock>();
  testsupport::FakeNNTPServer news{newsClock};
  std::string downloads = scratch.file("Downloads");

  void SetUp() override {
    ProgramTest::SetUp();
    news.start();
    const std::string library = scratch.file("Library");
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(downloads);
    AppSettings settings(std::make_shared<FileSettingsStore>(scratch.file("config") + "/veldrian/settings.json"), false);
    settings.servers.set(
        {ServerConfig("main", "Loopback", ServerKind::direct, "127.0.0.1", news.port(), false, "", 4, true)});
    settings.dataFolder.set(library);
    settings.downloadFolder.set(downloads);
    settings.save();
  }

  void TearDown() override {
    // Answers still held go out, to connections that are gone.
    news.setBodyDelay(0);
    newsClock->advance(std::chrono::hours(2));
  }

  // The size of the downloaded file `name` anywhere in the download folder; none before it is there.
  std::optional<std::uintmax_t> downloaded(const std::string& name) const {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(downloads, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() == name && it->is_regular_file()) return it->file_size();
    }
    return std::nullopt;
  }
};

TEST_F(OwnSetupTest, ADownloadStoppedBySigtermIsTakenUpAgainAtTheNextStart) {
  news.setBodyDelay(3600);
  const std::string nzb = postedNZB(news, scratch.path(), "resumed.bin", 30000);
  const pid_t first = plimsa::test::spawnProcess({program, nzb}, environment(), output);
  ASSERT_TRUE(plimsa::test::waitUntil([&] { return news.bodyRequestsArrived() > 0; }, "the download's first BODY"));
  EXPECT_EQ(terminate(first), 0) << said();
  EXPECT_EQ(downloaded("resumed.bin"), std::nullopt) << "nothing was answered before SIGTERM";

  // Started again without the NZB, the program downloads what the last run left queued.
  news.setBodyDelay(0);
  const pid_t second = plimsa::test::spawnProcess({program}, environment(), output);
  EXPECT_TRUE(plimsa::test::waitUntil([&] { return downloaded("resumed.bin") == 30000u; },
                                      "the download to finish after the restart"))
      << said();
  EXPECT_EQ(terminate(second), 0) << said();
}

TEST_F(OwnSetupTest, ALaterLaunchHandsItsNZBToTheRunningProgramWhichAddsItAndComesToTheFront) {
  // The running program is this test's own process, which sees the file arrive and its window
  // come back; the later launch is the program itself, in the same desktop.
  std::vector<std::pair<std::string, std::string>> desktop;
  for (const auto& entry : environment()) {
    const auto equals = entry.find('=');
    desktop.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  std::vector<std::unique_ptr<plimsa::test::EnvironmentScope>> scopes;
  for (const auto& [name, value] : desktop) {
    scopes.push_back(std::make_unique<plimsa::test::EnvironmentScope>(name.c_str(), value));
  }
  const std::string nzb = postedNZB(news, scratch.path(), "handed.bin", 20000);
  const std::string laterOutput = scratch.file("later.txt");
  std::optional<pid_t> later;
  bool added = false;
  bool inFront = false;
  const auto deadline = std::chrono::steady_clock::now() + plimsa::test::kTaskLimit;

  static char name[] = "veldrian";
  char* argv[] = {name, nullptr};
  int argc = 1;
  const int status = PlimsaApp::run(argc, argv, CommandLine({"veldrian"}), [&](MainWindow& window, AppSession& session) {
    // When the later launch comes, the main window is minimised and another one is in front.
    auto* other = new QWidget(nullptr, Qt::Window);
    window.showMinimized();
    other->show();
    other->activateWindow();
    auto* watch = new QTimer(&window);
    QObject::connect(watch, &QTimer::timeout, [&, other, watch] {
      if (!later) {
        if (QApplication::activeWindow() == other && window.isMinimized()) {
          later = plimsa::test::spawnProcess({program, nzb}, environment(), laterOutput);
        }
      } else {
        const auto& rows = session.model()->downloads()->rows();
        added = std::any_of(rows.begin(), rows.end(), [](const DownloadRow& row) { return row.title == "handed.bin"; });
        inFront = !window.isMinimized() && window.isActiveWindow();
      }
      const bool late = std::chrono::steady_clock::now() > deadline;
      if (!(added && inFront) && !late) return;
      if (late) {
        ADD_FAILURE() << "Gave up waiting for the running program to "
                      << (!later ? "lose the front" : !added ? "add the handed NZB" : "come to the front") << ".";
      }
      watch->stop();
      delete other;
      // The quit path, as the desktop's session manager takes it.
      ::kill(::getpid(), SIGTERM);
    });
    watch->start(5);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(added) << "the running program added the handed NZB to Downloads";
  EXPECT_TRUE(inFront) << "and brought its window back to the front";
  ASSERT_TRUE(later.has_value());
  int laterStatus = -1;
  ASSERT_TRUE(plimsa::test::waitForExit(
      *later, std::chrono::duration_cast<std::chrono::milliseconds>(plimsa::test::kTaskLimit), &laterStatus));
  EXPECT_TRUE(WIFEXITED(laterStatus) && WEXITSTATUS(laterStatus) == 0) << plimsa::test::fileText(laterOutput);
}

// Which of two programs ends first, and its exit status (-1 when neither ends in time):
// waited for on their process descriptors, without polling.
std::pair<pid_t, int> firstToEnd(pid_t a, pid_t b) {
  const int fdA = static_cast<int>(::syscall(SYS_pidfd_open, a, 0));
  const int fdB = static_cast<int>(::syscall(SYS_pidfd_open, b, 0));
  pollfd ends[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(plimsa::test::kTaskLimit);
  pid_t ended = -1;
  if (::poll(ends, 2, static_cast<int>(limit.count())) > 0) ended = (ends[0].revents & POLLIN) ? a : b;
  ::close(fdA);
  ::close(fdB);
  if (ended < 0) return {-1, -1};
  int status = -1;
  ::waitpid(ended, &status, 0);
  return {ended, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(OwnSetupTest, TwoLaunchesTogetherMakeOneProgramThatDownloadsTheirNZBOnce) {
  // Both launches are given the same NZB, 50 times in a row: one takes the library, the
  // other hands the file over and ends; the file is imported once (the second copy waits as
  // a duplicate) and the server is asked for each part once.
  constexpr int rounds = 50;
  std::vector<std::string> parts;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "together" + std::to_string(round) + ".bin";
    const std::string nzb = postedNZB(news, scratch.path(), name, 20000);
    parts.push_back(name + ".1@test.invalid");
    parts.push_back(name + ".2@test.invalid");
    const std::string laterOutput = scratch.file("together-" + std::to_string(round) + ".txt");
    plimsa::test::ChildHold first;
    plimsa::test::ChildHold second;
    first = plimsa::test::spawnProcess({program, nzb}, environment(), output);
    second = plimsa::test::spawnProcess({program, nzb}, environment(), laterOutput);
    const auto [ended, status] = firstToEnd(first, second);
    ASSERT_NE(ended, -1) << "round " << round << ": neither launch ended: " << said();
    EXPECT_EQ(status, 0) << "round " << round << ": the launch that handed over ends well: "
                         << plimsa::test::readWholeFile(ended == first ? output : laterOutput);
    const pid_t running = ended == first ? second : first;
    (ended == first ? first : second) = -1;
    ASSERT_TRUE(plimsa::test::waitUntil([&] { return downloaded(name) == 20000u; }, "the round's download"))
        << "round " << round;
    EXPECT_EQ(::kill(running, 0), 0) << "round " << round << ": the library's program still runs";
    EXPECT_EQ(terminate(running), 0) << said();
    (running == first ? first : second) = -1;
  }
  for (const auto& part : parts) EXPECT_EQ(news.bodyRequests(part), 1) << part;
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
