// plimsa-inn-memory: what an Update of 200,000 headers from INN 2.7 leaves resident. A private
// INN (tests/support/InnServer) is fed 200,000 binary posts of one group (posts of 1-5 files
// in 2 parts, real subject forms); the application model with a real engine, set up as the
// program sets itself up (its allocator, its default road), subscribes the group, shows it
// and runs one Update of the newest 200,000 headers. Printed, in MB resident: before the
// Update (10 s after the group is shown), the peak during it (sampled every 5 ms), right
// after it and at rest 10 s after; the process's own part of each; and the threads at rest
// beside the processors. "library" as its argument takes the library road instead; "window"
// (or "window library") runs the windowed program itself, its own start-up over settings
// written beforehand in folders of its own, with the same steps played against it (offscreen
// without a display). Needs inn2 and root (or the news user), and a TMPDIR that the news user
// can enter; run alone.
#include <asio/thread_pool.hpp>

#include <QObject>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchAppModel.h"
#include "bench/BenchLoop.h"
#include "bench/ResidentPeak.h"
#include "core/base/IdleMemory.h"
#include "core/engine/Engine.h"
#include "support/EnvironmentScope.h"
#include "support/InnServer.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/platform/FileSettingsStore.h"
#include "ui/shell/CommandLine.h"
#include "ui/shell/PlimsaApp.h"
#include "ui/views/ViewTask.h"
#include "ui/views/window/MainWindow.h"

namespace {

using namespace plimsa;

constexpr const char* kGroup = "alt.binaries.veldrian.memory";
constexpr std::int64_t kHeaders = 200'000;
constexpr int kConnections = 8;

// Posts of 1 to 5 files in 2 parts each, one article a part, dated up to an hour ago.
std::vector<test::InnServer::Article> articles() {
  std::vector<test::InnServer::Article> all;
  all.reserve(kHeaders);
  const std::int64_t newest = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
  std::int64_t post = 0;
  while (static_cast<std::int64_t>(all.size()) < kHeaders) {
    ++post;
    const int files = 1 + static_cast<int>(post % 5);
    for (int f = 1; f <= files && static_cast<std::int64_t>(all.size()) < kHeaders; ++f) {
      for (int part = 1; part <= 2 && static_cast<std::int64_t>(all.size()) < kHeaders; ++part) {
        const std::int64_t n = static_cast<std::int64_t>(all.size()) + 1;
        const std::time_t date = static_cast<std::time_t>(newest - (kHeaders - n) / 10);
        char when[64];
        std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&date));
        const std::string name = "Holiday." + testsupport::Synthetic::letters(post) + ".Pictures";
        all.push_back({"<" + std::to_string(n) + "@memory.invalid>", kGroup,
                       "[" + std::to_string(f) + "/" + std::to_string(files) + "] - \"" + name + ".part" +
                           std::to_string(f) + ".rar\" yEnc (" + std::to_string(part) + "/2)",
                       "Poster " + std::to_string(post % 7) + " <poster@memory.invalid>",
                       "=ybegin part=" + std::to_string(part) + " line=128 size=768000 name=" + name + "\r\nx\r\n",
                       "", when});
      }
    }
  }
  return all;
}


void printBefore() {
  std::printf("before %.1f MB (own %.1f), threads %d\n", bench::residentMB(), bench::anonymousMB(),
              bench::threadCount());
}

void printRest(const std::string& note) {
  std::printf("rest 10 s %.1f MB (own %.1f), threads %d of %u processors\n", bench::residentMB(), bench::anonymousMB(),
              bench::threadCount(), std::thread::hardware_concurrency());
  std::printf("note \"%s\"\n", note.c_str());
}

// The steps played against the running window, each started once the one before has ended:
// the group added and shown, 10 s of rest, the Update, 10 s of rest; then the program's own
// quit path, as the desktop's session manager takes it.
Task<void> windowSteps(std::shared_ptr<ui::AppModel> model, std::shared_ptr<int> stage,
                       std::shared_ptr<std::int64_t> group) {
  std::vector<std::int64_t> ids;
  co_await bench::subscribeGroups(model->engine(), {kGroup}, &ids);
  *group = ids.at(0);
  co_await model->reloadGroups();
  co_await model->select(ui::SidebarItem::ofGroup(*group), false);
  *stage = 1;
}

int runWindow(int argc, char** argv, test::InnServer& inn, const std::filesystem::path& folder) {
  std::vector<std::unique_ptr<test::EnvironmentScope>> scopes;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto place = folder / name;
    std::filesystem::create_directories(place);
    std::filesystem::permissions(place, std::filesystem::perms::owner_all);
    scopes.push_back(std::make_unique<test::EnvironmentScope>(name, place.string()));
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    scopes.push_back(std::make_unique<test::EnvironmentScope>("QT_QPA_PLATFORM", "offscreen"));
  }
  {
    ui::AppSettings settings(
        std::make_shared<ui::FileSettingsStore>((folder / "XDG_CONFIG_HOME" / "veldrian" / "settings.json").string()),
        false);
    settings.servers.set({ServerConfig("main", "INN", ServerKind::direct, "127.0.0.1", inn.port(), false, "",
                                       kConnections, true)});
    settings.dataFolder.set((folder / "data").string());
    settings.downloadFolder.set((folder / "Downloads").string());
    settings.save();
  }
  (void)argc;
  static char name[] = "veldrian";
  char* own[] = {name, nullptr};
  int ownCount = 1;
  (void)argv;
  return ui::PlimsaApp::run(ownCount, own, ui::CommandLine({"veldrian"}), [](ui::MainWindow& window,
                                                                             ui::AppSession& session) {
    auto stage = std::make_shared<int>(-1);
    auto group = std::make_shared<std::int64_t>(0);
    auto marks = std::make_shared<std::chrono::steady_clock::time_point>();
    auto peak = std::make_shared<std::unique_ptr<bench::ResidentPeak>>();
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, [&session, stage, group, marks, peak, timer] {
      const auto& model = session.model();
      const auto now = std::chrono::steady_clock::now();
      switch (*stage) {
        case -1:
          if (!model || !model->engine()) return;
          *stage = 0;
          model->largeFetchLimit.set(std::int64_t{1} << 40);
          ui::startTask(*model, windowSteps(model, stage, group));
          return;
        case 1:  // shown: rest
          *marks = now;
          *stage = 2;
          return;
        case 2:
          if (now - *marks < std::chrono::seconds(10)) return;
          std::printf("road %s, the window\n", ui::AppModel::oneStorePerGroup ? "archive" : "library");
          printBefore();
          *peak = std::make_unique<bench::ResidentPeak>();
          *marks = now;
          model->update(FetchAmount::newest(kHeaders));
          *stage = 3;
          return;
        case 3:  // the Update registers its run on the model's thread: seen running, then ended
          if (model->isRefreshing(*group)) *stage = 5;
          return;
        case 5:
          if (model->isRefreshing(*group)) return;
          std::printf("update %.1f s\n", std::chrono::duration<double>(now - *marks).count());
          std::printf("peak %.1f MB\n", (*peak)->stop());
          std::printf("after %.1f MB (own %.1f)\n", bench::residentMB(), bench::anonymousMB());
          *stage = 4;
          *marks = now;
          return;
        case 4: {
          if (now - *marks < std::chrono::seconds(10)) return;
          const auto note = model->notes().find(*group);
          printRest(note == model->notes().end() ? "" : note->second);
          timer->stop();
          ::kill(::getpid(), SIGTERM);
          return;
        }
        default: return;
      }
    });
    timer->start(5);
  });
}

}  // namespace

int main(int argc, char** argv) {
  IdleMemory::tuneAllocator();
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "library") ui::AppModel::oneStorePerGroup = false;
    if (std::string(argv[i]) == "window") window = true;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string whyNot;
  auto inn = test::InnServer::start({kGroup}, whyNot, test::InnServer::Readers::direct);
  if (!inn) {
    std::fprintf(stderr, "INN did not start: %s\n", whyNot.c_str());
    return 2;
  }
  const auto fed = std::chrono::steady_clock::now();
  inn->postAll(articles());
  std::printf("fed %lld articles in %.1f s\n", static_cast<long long>(kHeaders),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fed).count());

  test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path();
  std::filesystem::create_directories(folder / "data");
  std::filesystem::create_directories(folder / "Downloads");
  if (window) {
    const int status = runWindow(argc, argv, *inn, folder);
    inn.reset();
    return status;
  }
  bench::BenchLoop loop;
  loop.limit = std::chrono::minutes(20);
  auto work = std::make_unique<asio::thread_pool>(2);
  auto model = bench::benchAppModel(loop.main.get_executor(), work->get_executor(),
                                    std::make_shared<ui::DictionarySettingsStore>(), folder, inn->port(), kConnections);
  model->largeFetchLimit.set(std::int64_t{1} << 40);
  if (!loop.run(model->start()) || !model->engine()) {
    std::fprintf(stderr, "the model built no engine\n");
    return 1;
  }
  std::vector<std::int64_t> ids;
  loop.run(bench::subscribeGroups(model->engine(), {kGroup}, &ids));
  loop.run(model->reloadGroups());
  loop.run(model->select(ui::SidebarItem::ofGroup(ids.at(0)), false));
  const auto rest = [&] { loop.runUntil([] { return false; }, std::chrono::seconds(10)); };
  rest();
  std::printf("road %s\n", ui::AppModel::oneStorePerGroup ? "archive" : "library");
  printBefore();
  const auto began = std::chrono::steady_clock::now();
  bench::ResidentPeak peak;
  model->update(FetchAmount::newest(kHeaders));
  if (!loop.run(model->waitForAllRefreshes())) std::fprintf(stderr, "the Update did not end\n");
  const double highest = peak.stop();
  std::printf("update %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  std::printf("peak %.1f MB\n", highest);
  std::printf("after %.1f MB (own %.1f)\n", bench::residentMB(), bench::anonymousMB());
  rest();
  const auto note = model->notes().find(ids.at(0));
  printRest(note == model->notes().end() ? "" : note->second);
  loop.run(model->shutdown(false));
  model.reset();
  work->join();
  inn.reset();
  return 0;
}
