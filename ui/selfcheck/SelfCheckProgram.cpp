#include "ui/selfcheck/SelfCheckProgram.h"

#include <QApplication>

#include <asio/co_spawn.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/RandomUUID.h"
#include "core/base/WallClock.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/platform/QtMainContext.h"
#include "ui/selfcheck/SelfCheck.h"
#include "ui/shell/PlimsaApp.h"

namespace plimsa::ui::SelfCheckProgram {

namespace {

// Qt wants a runtime folder of the user's own with owner-only access; without one (none set,
// or one it may not use) it makes one in the temporary folder and leaves it there. The
// self-check needs nothing of the user's, so it lends Qt a throw-away one, removed at the end.
class SelfCheckRuntimeFolder {
 public:
  SelfCheckRuntimeFolder() {
    folder_ = DemoEnvironment::temporaryFolder() + "/plimsa-selfcheck-runtime-" + randomUUID();
    std::error_code error;
    if (!std::filesystem::create_directory(folder_, error) || error) {
      folder_.clear();
      return;
    }
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, error);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  ~SelfCheckRuntimeFolder() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  SelfCheckRuntimeFolder(const SelfCheckRuntimeFolder&) = delete;
  SelfCheckRuntimeFolder& operator=(const SelfCheckRuntimeFolder&) = delete;

 private:
  std::string folder_;
};

// The instant the self-check takes for now: 12 June 2026, 10:30 UTC.
constexpr std::int64_t pinnedNow = 1'781'260'200;

}  // namespace

int run(int argc, char** argv, std::optional<std::string> snapshots) {
  // Set before the application object exists, so that no window can ever show.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Every run stores and shows the same dates, so two runs draw the same pictures.
  WallClock::pin(pinnedNow);
  // ...and the same ports, folders and free space, whatever this run's servers and folders are.
  DemoStandIns::turnOn();
  {
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    DemoStandIns::addHome(home ? home : "", dataHome ? dataHome : "");
  }
  const SelfCheckRuntimeFolder runtimeFolder;
  QApplication application(argc, argv);
  PlimsaApp::nameApplication();
  QApplication::setQuitOnLastWindowClosed(false);
  // Should the loop end without the run, that is a failure.
  int status = 1;
  {
    QtMainContext mainContext;
    Executors pools;
    ModelRuntime runtime{mainContext.get_executor(), pools.work(), Clock::system()};
    asio::co_spawn(runtime.main, SelfCheck::run(runtime, std::move(snapshots), stdout),
                   [&status](std::exception_ptr error, bool passed) {
                     if (error) {
                       try {
                         std::rethrow_exception(error);
                       } catch (const std::exception& stopped) {
                         std::printf("FAIL  the self-check stopped: %s\nSELFCHECK FAIL\n", stopped.what());
                       } catch (...) {
                         std::printf("FAIL  the self-check stopped\nSELFCHECK FAIL\n");
                       }
                     }
                     status = !error && passed ? 0 : 1;
                     std::fflush(stdout);
                     QCoreApplication::exit(status);
                   });
    QApplication::exec();
  }
  std::fflush(stdout);
  return status;
}

}  // namespace plimsa::ui::SelfCheckProgram
