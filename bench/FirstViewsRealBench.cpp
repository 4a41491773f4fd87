// FirstViewsReal: FirstViews on real-sized content. The windowed program's own start-up runs
// in this process on a desktop of its own (not the demo), against the built-in news server
// in this process, which holds a group of 300 sets of 25 files, each with a picture, and a
// newest set of 100 files. The library also holds an archived group of 10,000,000 header rows
// (PLIMSA_FIRSTVIEWS_ARCHIVED_ROWS gives another size), made once under the build tree's
// "bench-cache" folder and kept: making it takes minutes. Once the window is open a script
// fetches the group, queues 200 of its sets as 200 downloads (then pauses them), and shows,
// one after another: Home, the group's list, its cards, the list again from the cards, the
// set page of the 100 files, the list again from it, the archived group's list and Downloads;
// then the same pages once more.
//
// The screen is 1920 by 1080 (the offscreen platform's, unless QT_QPA_PLATFORM names another)
// at the argument's scale factor, and the window fills it, as on a desktop: an offscreen
// window of the platform's default 800 by 600 shows a third of the rows and cards.
//
// Each showing is watched as FirstViews watches it (PageSteps): its longest slice of the main
// thread as `<page>_ms`, split into the processor time `<page>_cpu_ms` and the blocked time
// `<page>_blocked_ms`, with `<page>_again_*` for the second showing. The load average when the
// run began is `load_1min`. Aim: first showings 50 ms, later ones 16 ms of the main thread.
// Run each scale by itself (--benchmark_filter=FirstViewsReal/scale:1), as FirstViews.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <QScreen>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/AppBrowseData.h"
#include "bench/BenchFolder.h"
#include "bench/PageScript.h"
#include "core/db/DataFolder.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "testsupport/SyntheticGroup.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/platform/FileSettingsStore.h"
#include "ui/shell/CommandLine.h"
#include "ui/shell/PlimsaApp.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/Sidebar.h"

namespace {

using namespace plimsa;
using Detail = bench::PageScript::Detail;

constexpr const char* kGroup = "alt.binaries.bench.pictures";
constexpr const char* kArchived = "alt.binaries.bench.archived";
constexpr int kSets = 300;
constexpr int kFilesPerSet = 25;
constexpr int kBigSetFiles = 100;
constexpr const char* kBigSet = "Harbour at dusk";
constexpr int kDownloads = 200;
constexpr std::int64_t kArchivedRows = 10'000'000;

std::int64_t archivedRows() {
  const char* given = std::getenv("PLIMSA_FIRSTVIEWS_ARCHIVED_ROWS");
  return given && *given ? std::max<std::int64_t>(std::atoll(given), 1) : kArchivedRows;
}

// A picture of smooth colours, as photographs compress: a set's card picture.
Bytes picture(int seed) {
  constexpr std::uint32_t width = 400;
  constexpr std::uint32_t height = 300;
  Bytes pixels(width * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = &pixels[(y * width + x) * 3];
      p[0] = static_cast<std::uint8_t>((x + seed * 37) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y + seed * 11) & 0xFF);
      p[2] = static_cast<std::uint8_t>(((x + y) / 2 + seed * 5) & 0xFF);
    }
  }
  return testsupport::Synthetic::png(width, height, pixels);
}

std::string counter(int i, int n) {
  const int digits = static_cast<int>(std::to_string(n).size());
  std::string a = std::to_string(i);
  return std::string(static_cast<std::size_t>(digits) - std::min<std::size_t>(a.size(), digits), '0') + a + "/" +
         std::to_string(n);
}

// One set: a picture first, then archive volumes, posted a second apart from `date`.
void postSet(testsupport::SyntheticGroup& group, const std::string& title, int files, int seed, std::int64_t date,
             const std::string& poster) {
  for (int f = 1; f <= files; ++f) {
    std::string name;
    Bytes data;
    if (f == 1) {
      name = title + ".png";
      data = picture(seed);
    } else {
      const std::string volume = counter(f - 1, files - 1);
      name = title + ".part" + volume.substr(0, volume.find('/')) + ".rar";
      data = testsupport::Synthetic::bytes(3000, static_cast<std::uint64_t>(seed) * 1000 + f);
    }
    group.addFile(name, data, 200'000, poster, date + f, {}, std::nullopt, 0,
                  [&](std::int64_t part, std::int64_t parts) {
                    return title + " [" + counter(f, files) + "] - \"" + name + "\" yEnc (" + std::to_string(part) +
                           "/" + std::to_string(parts) + ")";
                  });
  }
}

// The group of pictures: kSets sets of kFilesPerSet files, a few posters, a minute apart, and
// the set of kBigSetFiles files newest of all.
testsupport::SyntheticGroup picturesGroup(std::int64_t now) {
  testsupport::SyntheticGroup group(kGroup, 3'000'000);
  const char* words[] = {"Lighthouse", "Meadow", "Glacier", "Canyon", "Harbour", "Forest", "Dune", "Lagoon",
                         "Summit", "Valley", "Orchard", "Estuary"};
  for (int s = 0; s < kSets; ++s) {
    const std::string title = std::string(words[s % 12]) + " walk " + std::to_string(2000 + s) + " - Photo set " +
                              std::to_string(s + 1);
    const std::string poster = "poster" + std::to_string(s % 7) + "@example.invalid (Poster " + std::to_string(s % 7) + ")";
    postSet(group, title, kFilesPerSet, s + 1, now - 86'400 + 60 * s, poster);
  }
  postSet(group, kBigSet, kBigSetFiles, 999, now - 600, "poster0@example.invalid (Poster 0)");
  return group;
}

// The desktop's kept part: a library naming the group of pictures and the archived group,
// whose archive it holds. Made once per size under the cache folder.
struct RealDesktop {
  static constexpr int version = 1;
  std::filesystem::path root;
  std::filesystem::path library() const { return root / "library"; }
  std::filesystem::path archive() const { return root / "archive"; }
  std::filesystem::path marker() const { return root / "made"; }
};

RealDesktop realDesktop(std::int64_t rows) {
  RealDesktop desk;
  desk.root = std::filesystem::path(PLIMSA_BENCH_CACHE_DIR) /
              ("first-views-real-v" + std::to_string(RealDesktop::version) + "-" + std::to_string(rows));
  if (std::filesystem::exists(desk.marker())) return desk;
  const auto started = std::chrono::steady_clock::now();
  std::filesystem::remove_all(desk.root);
  std::filesystem::create_directories(desk.library());
  std::int64_t sealed = 0;
  {
    DataFolder::prepare(desk.library().string());
    Database db((desk.library() / Database::kFileName).string());
    const std::int64_t pictures = db.addGroup(kGroup).id;
    db.execute("UPDATE groups SET subscribed=1 WHERE id=" + bench::n(pictures));
    const std::int64_t archived = db.addGroup(kArchived).id;
    sealed = bench::appbrowse::archivedGroupRows(db, desk.archive(), archived, rows);
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::ofstream(desk.marker()) << sealed << " archived rows\n";
  std::fprintf(stderr, "FirstViewsReal: made the archived group of %lld rows in %.1f s\n",
               static_cast<long long>(sealed),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return desk;
}

// The pages shown, each twice, against the running program's window.
class RealViewsScript : public bench::PageScript {
 public:
  RealViewsScript(ui::MainWindow& window, ui::AppSession& session)
      : PageScript(window, session, [this] { return stuck(); }, [this] { window_.close(); }) {
    for (int round = 0; round < 2; ++round) {
      const std::string tail = round == 0 ? "" : "_again";
      if (round == 0) {
        add("start", [] {}, [this] { return started() && shows(window_.detail()); }, false);
        add("fetch", [this] { model().startRefresh(*group(kGroup), RefreshMode::update()); }, [this] {
          const auto id = group(kGroup);
          return id && !model().isRefreshing(*id) && model().notes().count(*id);
        }, false);
        add("queue", [this] { queueDownloads(); }, [this] { return queued_; }, false);
      }
      add("home" + tail, [this] { pick(ui::SidebarItem::home()); }, [this] { return shows(Detail::home); });
      add("list" + tail, [this] { showGroup(kGroup, ui::GroupViewMode::list); }, [this] {
        if (!showsGroup(kGroup, Detail::center, ui::GroupViewMode::list)) return false;
        if (!bigSet_) bigSet_ = findBigSet();
        return bigSet_.has_value();
      });
      add("cards" + tail, [this] { showGroup(kGroup, ui::GroupViewMode::cards); },
          [this] { return showsGroup(kGroup, Detail::cards, ui::GroupViewMode::cards); });
      add("cards_to_list" + tail, [this] { showGroup(kGroup, ui::GroupViewMode::list); },
          [this] { return showsGroup(kGroup, Detail::center, ui::GroupViewMode::list); });
      add("set_page" + tail, [this] { model().open(*bigSet_); }, [this] {
        return shows(Detail::setPage) && !model().setFilesLoading() && model().setFiles().size() == kBigSetFiles;
      });
      add("set_to_list" + tail, [this] { model().closeSet(); },
          [this] { return showsGroup(kGroup, Detail::center, ui::GroupViewMode::list); });
      add("archived" + tail, [this] { showGroup(kArchived, ui::GroupViewMode::list); }, [this] {
        const auto* browser = model().browser().get();
        return showsGroup(kArchived, Detail::center, ui::GroupViewMode::list) && browser && !browser->isOpening() &&
               browser->rowCount() > 0;
      });
      add("downloads" + tail, [this] { pick(ui::SidebarItem::downloads()); }, [this] {
        return shows(Detail::downloads) && model().downloads()->rows().size() >= kDownloads;
      });
    }
  }

 private:
  bool started() const {
    const auto& m = model();
    return m.engine() && !m.opening() && group(kGroup) && group(kArchived);
  }

  bool showsGroup(const char* name, Detail detail, ui::GroupViewMode mode) const {
    return PageScript::showsGroup(group(name), detail, mode);
  }

  std::optional<std::int64_t> group(const char* name) const { return groupNamed(name); }

  void showGroup(const char* name, ui::GroupViewMode mode) { PageScript::showGroup(group(name), mode); }

  std::optional<SetRow> findBigSet() const {
    const auto* browser = model().browser().get();
    if (!browser) return std::nullopt;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(browser->rowCount(), kSets + 1); ++i) {
      const auto row = browser->knownSetRow(i);
      if (row && row->name.find(kBigSet) != std::string::npos) return row;
    }
    return std::nullopt;
  }

  // kDownloads sets of the group, each queued as a download of its own, then all paused, so
  // that Downloads lists them without their work going on under the pages' showings.
  void queueDownloads() {
    spawn([](RealViewsScript* self, ui::AppModel* m, std::int64_t group) -> Task<void> {
      const auto engine = m->engine();
      const auto window = co_await engine->openSetWindow(group, SetQuery{});
      const auto rows = co_await engine->rows(window, 0, kDownloads);
      co_await engine->closeSetWindow(window);
      for (const auto& row : rows) co_await m->download({row.id}, {}, false);
      co_await m->downloads()->pauseAllActive();
      self->queued_ = true;
    }(this, &model(), *group(kGroup)));
  }

  std::string stuck() const {
    const auto& m = model();
    std::string text = std::string("showing ") + ui::MainWindow::detailName(window_.detail()) +
                       (m.opening() ? ", opening" : "") + (m.engine() ? "" : ", no engine") + ", " +
                       std::to_string(m.downloads()->rows().size()) + " downloads,";
    for (const auto& g : m.groups()) text += " " + g.name + "=" + std::to_string(g.setCount);
    return text;
  }

  std::optional<SetRow> bigSet_;
  bool queued_ = false;
};

double loadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void FirstViewsReal(benchmark::State& state) {
  if (QCoreApplication::instance()) {
    state.SkipWithError("run FirstViewsReal by itself: an application object exists already");
    return;
  }
  const RealDesktop desk = realDesktop(archivedRows());
  const auto folder = bench::runFolder("first-views-real");
  std::filesystem::remove_all(folder);
  for (const char* sub : {"home", "runtime", "config/veldrian", "data", "cache", "Downloads"}) {
    std::filesystem::create_directories(folder / sub);
  }
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  // The library is a fresh copy each run (the fetch and the downloads write into it); the
  // archive it names stays in the cache.
  bench::copyToDisk(desk.library(), folder / "data" / "library");
  ::setenv("HOME", (folder / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
  const auto screen = folder / "screen.json";
  std::ofstream(screen) << R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96}]})";
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.string()).c_str(), 0);
  ::setenv("QT_SCALE_FACTOR", std::to_string(state.range(0)).c_str(), 1);

  testsupport::FakeNNTPServer server;
  picturesGroup(static_cast<std::int64_t>(std::time(nullptr))).install(server);
  server.start();
  {
    ui::AppSettings settings(std::make_shared<ui::FileSettingsStore>((folder / "config/veldrian/settings.json").string()),
                             false);
    settings.servers.set({ServerConfig("main", "Loopback", ServerKind::direct, "127.0.0.1", server.port(), false, "", 4, true)});
    settings.dataFolder.set((folder / "data" / "library").string());
    settings.downloadFolder.set((folder / "Downloads").string());
    settings.fetchCardPictures.set(true);
    settings.save();
    settings.saveWindowState();
  }

  state.counters["load_1min"] = loadAverage();
  state.counters["scale"] = static_cast<double>(state.range(0));
  std::map<std::string, bench::PageFigure> figures;
  std::string failure;
  for (auto _ : state) {
    static char name[] = "veldrian";
    char* argv[] = {name, nullptr};
    int argc = 1;
    const ui::CommandLine line({"veldrian"});
    const int status = ui::PlimsaApp::run(argc, argv, line, [&](ui::MainWindow& window, ui::AppSession& session) {
      // As a window the desktop gives the whole screen.
      if (const QScreen* shown = window.screen()) window.setGeometry(shown->availableGeometry());
      auto* script = new RealViewsScript(window, session);
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&, script] {
        figures = script->figures();
        failure = script->failure();
      });
    });
    if (status != 0 && failure.empty()) failure = "the program ended with status " + std::to_string(status);
  }
  server.stop();
  std::filesystem::remove_all(folder);
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  bench::reportPages(state, figures,
                     {"start", "fetch", "queue", "home", "list", "cards", "cards_to_list", "set_page", "set_to_list",
                      "archived", "downloads"});
}

BENCHMARK(FirstViewsReal)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
