// FirstViews: how long the main thread is held when each page of a fresh program is shown for
// the first time, and again. The windowed program's own start-up runs in this process with
// "--demo" (the application model over the built-in news server, the real views, offscreen),
// and once its window is open a script shows, one after another, Home, a group's list, its
// cards, Downloads, Saved, Search, the Settings window and a set page, then the same pages
// once more. Each showing is watched by a LoopWatchdog from the click until the page has been
// on show for a while; its longest slice of the main thread is reported as `<page>_ms`, split
// into `<page>_cpu_ms` (the thread on a processor) and `<page>_blocked_ms`, with
// `<page>_again_ms` for the second showing. The processor wait of a loaded machine is taken
// off every slice. Aim: 50 ms for every first showing on a quiet machine, 16 ms for a second.
//
// `start_ms` is the start-up's longest slice from the open window on, until it has settled;
// the list and the cards are those of the demo's group with posts. Run it by itself (--benchmark_filter=FirstViews): a
// benchmark that drew views before it in the same process leaves nothing to show first, and
// the program makes the one application object of the process.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QApplication>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/base/LoopWatchdog.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/window/Toolbar.h"
#include "ui/shell/CommandLine.h"
#include "ui/shell/PlimsaApp.h"
#include "bench/BenchFolder.h"
#include "bench/PageScript.h"

namespace {

using namespace plimsa;
using Detail = bench::PageScript::Detail;

// What the search step looks for.
constexpr const char* kSearch = "demo";

// The pages shown, each twice, against the running program's window.
class FirstViewsScript : public bench::PageScript {
 public:
  FirstViewsScript(ui::MainWindow& window, ui::AppSession& session)
      : PageScript(window, session, [this] { return stuck(); }, [this] { finish(); }) {
    for (int round = 0; round < 2; ++round) {
      const std::string tail = round == 0 ? "" : "_again";
      if (round == 0) {
        add("start", [] {}, [this] { return started() && shows(window_.detail()); }, false);
        // The demo's group is fetched once, without being shown, so that its list and
        // cards have posts when they first show.
        add("fetch", [this] { fetchGroup(); }, [this] {
          const auto group = firstGroup();
          return group && !model().isRefreshing(*group) && model().notes().count(*group);
        }, false);
      }
      add("home" + tail, [this] { pick(ui::SidebarItem::home()); }, [this] { return shows(Detail::home); });
      add("list" + tail, [this] { showGroup(ui::GroupViewMode::list); }, [this] {
        if (!showsGroup(Detail::center, ui::GroupViewMode::list)) return false;
        // The list's first set, kept for the set page.
        const auto* browser = model().browser().get();
        if (!set_ && browser) set_ = browser->knownSetRow(0);
        return set_.has_value();
      });
      add("cards" + tail, [this] { showGroup(ui::GroupViewMode::cards); }, [this] { return showsGroup(Detail::cards, ui::GroupViewMode::cards); });
      add("downloads" + tail, [this] { pick(ui::SidebarItem::downloads()); }, [this] { return shows(Detail::downloads); });
      add("saved" + tail, [this] { pick(ui::SidebarItem::saved()); }, [this] { return shows(Detail::saved); });
      add("search" + tail, [this] { search(kSearch); }, [this] {
        const auto* browser = model().browser().get();
        return browser && browser->appliedSearch() == kSearch && !browser->isOpening() && !model().opening();
      });
      add("settings" + tail, [this] { openSettings(); }, [this] { return settingsShown(); });
      add("set_page" + tail, [this] { openSetPage(); }, [this] { return shows(Detail::setPage); });
    }
  }

 private:
  bool started() const {
    const auto& m = model();
    return m.engine() && !m.opening() && !m.groups().empty();
  }

  bool showsGroup(Detail detail, ui::GroupViewMode mode) const {
    return PageScript::showsGroup(firstGroup(), detail, mode);
  }

  void pick(const ui::SidebarItem& item) {
    closeSettings();
    PageScript::pick(item);
  }

  // The demo's group with posts.
  std::optional<std::int64_t> firstGroup() const { return groupNamed(std::string(Brand::demoGroupStem) + ".demo"); }

  // Words typed into the toolbar's search field.
  void search(const char* words) {
    closeSettings();
    window_.toolbar()->searchField()->setText(QString::fromUtf8(words));
  }

  void fetchGroup() {
    if (const auto group = firstGroup()) model().startRefresh(*group, RefreshMode::update());
  }

  void showGroup(ui::GroupViewMode mode) {
    closeSettings();
    PageScript::showGroup(firstGroup(), mode);
  }

  QWidget* settingsWindow() const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QStringLiteral("SettingsWindow")) return top;
    }
    return nullptr;
  }
  bool settingsShown() const {
    const QWidget* settings = settingsWindow();
    return settings && settings->isVisible();
  }
  void openSettings() {
    for (QAction* action : window_.menuBar()->findChildren<QAction*>()) {
      if (action->text().startsWith(QStringLiteral("Settings"))) {
        action->trigger();
        return;
      }
    }
  }
  void closeSettings() {
    if (!window_.toolbar()->searchField()->text().isEmpty() && current().rfind("search", 0) != 0) {
      window_.toolbar()->searchField()->clear();
    }
    if (QWidget* settings = settingsWindow(); settings && settings->isVisible()) settings->close();
  }

  // The first set of the group's list, opened on its page.
  void openSetPage() {
    closeSettings();
    if (set_) model().open(*set_);
  }

  std::string stuck() const {
    const auto& m = model();
    std::string text = std::string("showing ") + ui::MainWindow::detailName(window_.detail()) +
                       (m.opening() ? ", opening" : "") + (m.engine() ? "" : ", no engine") + ", " +
                       std::to_string(m.groups().size()) + " groups";
    for (const auto& g : m.groups()) text += " " + g.name + "=" + std::to_string(g.setCount) + "/" + std::to_string(g.segmentCount);
    return text + " center " + std::to_string(static_cast<int>(m.centerState().kind));
  }

  void finish() {
    closeSettings();
    window_.close();
  }

  std::optional<SetRow> set_;
};

void FirstViews(benchmark::State& state) {
  if (QCoreApplication::instance()) {
    state.SkipWithError("run FirstViews by itself: an application object exists already");
    return;
  }
  // The demo's lock and socket, and anything the desktop keeps, under a folder of the run's
  // own, so that a demo of someone else's on this machine does not take the launch.
  const auto folder = bench::runFolder("first-views");
  std::filesystem::remove_all(folder);
  for (const char* sub : {"runtime", "config", "data", "cache"}) std::filesystem::create_directories(folder / sub);
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
  // Offscreen unless a platform is named (to compare with a real display's).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

  std::map<std::string, bench::PageFigure> figures;
  std::string failure;
  for (auto _ : state) {
    static char name[] = "veldrian";
    static char demo[] = "--demo";
    char* argv[] = {name, demo, nullptr};
    int argc = 2;
    const ui::CommandLine line({"veldrian", "--demo"});
    const int status = ui::PlimsaApp::run(argc, argv, line, [&](ui::MainWindow& window, ui::AppSession& session) {
      auto* script = new FirstViewsScript(window, session);
      // The figures are read before the window goes with its children.
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&, script] {
        figures = script->figures();
        failure = script->failure();
      });
    });
    if (status != 0 && failure.empty()) failure = "the program ended with status " + std::to_string(status);
  }
  std::filesystem::remove_all(folder);
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  bench::reportPages(state, figures, {"start", "home", "list", "cards", "downloads", "saved", "search", "settings", "set_page"});
}

BENCHMARK(FirstViews)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
