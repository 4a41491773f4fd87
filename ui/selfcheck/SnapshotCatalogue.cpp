// The snapshot catalogue: every picture the snapshot round draws, in its order, with the state
// set up for it. Each row's set-up runs after the row before it was drawn, and what it
// changes stays for the rows after it unless a later row changes it back.
#include <QCheckBox>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/base/RandomUUID.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/net/door/DoorError.h"
#include "core/net/ServerConfig.h"
#include "core/queue/PostWords.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/reader/ArticleSource.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/ServerForm.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/KindTile.h"
#include "ui/selfcheck/SnapshotRound.h"
#include "ui/views/status/ActivityViews.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/center/ArticlePane.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/downloads/ArchivePasswordSheet.h"
#include "ui/views/downloads/CombineSheet.h"
#include "ui/views/downloads/DownloadsView.h"
#include "ui/views/downloads/SavedView.h"
#include "ui/views/pages/HomeView.h"
#include "ui/views/pages/InspectorView.h"
#include "ui/views/pages/SetPageView.h"
#include "ui/views/settings/FirstRunView.h"
#include "ui/views/settings/ServerEditSheet.h"
#include "ui/views/settings/ServerSetupSheet.h"
#include "ui/views/settings/SettingsWindow.h"

namespace plimsa::ui::SelfCheck {

namespace {

// `view` with `margin` points of space on every edge.
QWidget* snapshotPadded(QWidget* view, int margin) {
  auto* frame = new QWidget;
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->addWidget(view);
  return frame;
}

template <class View>
SnapshotDrawer::MakeView snapshotBound(std::shared_ptr<AppModel> model) {
  return [model] {
    auto* view = new View();
    view->bind(model);
    return static_cast<QWidget*>(view);
  };
}

SnapshotDrawer::MakeView snapshotMainWindow(std::shared_ptr<AppModel> model) {
  return [model] {
    auto* window = new MainWindow(MainWindow::Hooks{});
    window->showModel(model, CenterView::titleOf(*model));
    return static_cast<QWidget*>(window);
  };
}

SnapshotDrawer::MakeView snapshotStatusBar(std::shared_ptr<AppModel> model, std::optional<ActivitySnapshot> override_) {
  return [model, override_] {
    auto* bar = new StatusBar();
    bar->bind(model);
    if (override_) bar->setOverride(*override_);
    return snapshotPadded(bar, 8);
  };
}

// A news server that gives no article: it closes the connection at every request, so the
// reader says it could not load the article, with the server's answer in brackets.
class SnapshotNoArticles final : public ArticleSource {
 public:
  Task<std::optional<ArticleRef>> articleRef(std::int64_t) override { co_return std::nullopt; }
  Task<std::optional<ArticleRef>> articleRef(FileRow) override { co_return std::nullopt; }
  Task<ArticleRef> articleRef(TextPost post, std::int64_t group) override {
    co_return ArticleRef(group, "alt.test", post.artnum, post.messageID, post.bytes, post.subject);
  }
  std::shared_ptr<const Bytes> cachedArticle(const ArticleRef&) const override { return nullptr; }
  Task<Bytes> readArticle(ArticleRef, CancelToken) override {
    throw DoorError::closed();
    co_return Bytes{};
  }
  Task<ArticleThread> thread(TextPost, std::int64_t) override { co_return ArticleThread{}; }
  const ServerConfig* mainServer() const override { return nullptr; }
};

// The line the demo's damaged ZIP archive posts when it is unpacked.
constexpr const char* unpackFailedEvent = "Unpack: \u201Choliday.zip.001\u201D does not start like an archive";

// A folder path of 380 characters, ending in the folder's own name.
std::string longPathText() {
  std::string path = "/media/Archive disk two";
  while (path.size() < 360) path += "/pictures of the garden, by year";
  path.resize(360);
  return path + "/Veldrian header list";
}

// `name` made 180 characters long, as names from posts and NZB files can be.
std::string longNameText(std::string name) {
  const std::string seed = name.empty() ? std::string("Holiday") : name;
  while (name.size() < 180) name += " " + seed;
  name.resize(180);
  return name;
}

DownloadRow snapshotDownload(std::int64_t id, std::string title, DownloadState state, std::int64_t filesTotal,
                             std::int64_t filesDone, std::int64_t bytesTotal, std::int64_t queueKey) {
  DownloadRow row;
  row.id = id;
  row.title = std::move(title);
  row.state = state;
  row.filesTotal = filesTotal;
  row.filesDone = filesDone;
  row.bytesTotal = bytesTotal;
  row.queueKey = queueKey;
  return row;
}

}  // namespace

std::vector<SnapshotRound::StatusVariant> SnapshotRound::statusVariants(const std::string& groupName) {
  ActivitySnapshot running;
  ServerActivity server;
  server.id = "news";
  server.name = "Stand-in News";
  server.inUse = 8;
  server.limit = 8;
  running.servers = {server};
  running.headersPerSecond = 13940;
  HeaderJobActivity job;
  job.id = 1;
  job.group = groupName;
  job.scanned = 123456;
  job.total = 600000;
  job.secondsLeft = 252;
  running.headerJobs = {job};

  ActivitySnapshot stalled = running;
  stalled.headersPerSecond = 0;
  stalled.silentFor = 23;
  ActivitySnapshot retry = running;
  retry.event = std::string("No answer for 60 s on one connection. ") + Brand::appName +
                " closed it and is asking again (try 2 of 4).";
  ActivitySnapshot waiting = running;
  waiting.servers[0].opensIn = 42;
  waiting.servers[0].newPerMinute = 12;
  ActivitySnapshot sharing = running;
  sharing.servers[0].downloadsInUse = 7;
  sharing.servers[0].headersInUse = 1;
  sharing.bytesPerSecond = 3400000;
  ActivitySnapshot headersWait = running;
  headersWait.servers[0].downloadsInUse = 8;
  headersWait.servers[0].headersInUse = 0;
  headersWait.servers[0].headersWaiting = true;
  headersWait.headersPerSecond = 0;
  return {{"running", running}, {"stalled", stalled},   {"retry", retry},
          {"waiting", waiting}, {"sharing", sharing}, {"headers-wait", headersWait}};
}

Task<void> SnapshotRound::catalogue() {
  auto& model = *model_;
  const auto browser = model.browser();
  const auto downloads = model.downloads();

  // 2 to 4: the demo group in cards, its cards page, then the list with one set open.
  co_await draw(snapshotMainWindow(model_), "main-cards", 1320, 800, 0.6, false);
  co_await draw([m = model_] { return static_cast<QWidget*>(new GroupCardsView(m)); }, "group-cards", 1000, 700, 0.6);
  if (model.shelves()->focus()) model.shelves()->clearFocus();
  co_await model.setViewMode(GroupViewMode::list);
  co_await browser->expand(1);
  model.selectionChanged(IndexRanges{1}, false);
  co_await draw(snapshotMainWindow(model_), "main-list", 1320, 800, 0.6, false);
  co_await draw(snapshotBound<CenterView>(model_), "table", 900, 420, 0.6);

  // 6: the line over the list.
  if (browser->waiting() != BrowserModel::Waiting::count(12400)) browser->setWaiting(BrowserModel::Waiting::count(12400));
  const std::string line = model.newPostsLine().value_or("");
  check("the line over the list: “" + line + "”", line == "12,400 new, show them");
  co_await draw(snapshotBound<CenterView>(model_), "table-new-posts", 900, 420, 0.6);
  browser->setWaiting(std::nullopt);

  co_await draw([m = model_] { return static_cast<QWidget*>(new InspectorView(m)); }, "inspector", 320, 640, 0.6);

  // 8: home.
  model.selectionChanged(IndexRanges{}, false);
  co_await model.setViewMode(GroupViewMode::cards);
  co_await model.select(SidebarItem::home(), false);
  co_await draw(snapshotMainWindow(model_), "home", 1320, 800, 0.6, false);

  // 9 to 12: set pages, only with their sets.
  if (pictureSet_) {
    model.open(*pictureSet_);
    co_await model.waitForSetFiles();
    // The picture shows a picture: the set's first file selected, as a click on it would.
    if (!model.setFiles().empty()) model.selectedFileID.set(model.setFiles().front().id);
    co_await draw([m = model_, set = *pictureSet_] { return static_cast<QWidget*>(new SetPageView(m, set)); },
                  "set-page-picture", 1000, 720, 0.6);
    co_await draw(snapshotMainWindow(model_), "main-set-page", 1320, 800, 0.6, false);
  }
  if (repairSet_) {
    model.open(*repairSet_);
    co_await model.waitForSetFiles();
    co_await draw([m = model_, set = *repairSet_] { return static_cast<QWidget*>(new SetPageView(m, set)); },
                  "set-page-placeholder", 1000, 720, 0.6);
    model.setPageAsList.set(true);
    co_await draw([m = model_, set = *repairSet_] { return static_cast<QWidget*>(new SetPageView(m, set)); },
                  "set-page-list", 1000, 720, 0.6);
    model.setPageAsList.set(false);
  }

  // 13: the sidebar, the demo group selected again.
  model.closeSet();
  co_await model.select(SidebarItem::ofGroup(demoGroup_), false);
  co_await draw(snapshotBound<Sidebar>(model_), "sidebar", 240, 520, 0.6);

  // 14 to 17: downloads, saved, the combine sheet.
  co_await draw(snapshotBound<DownloadsView>(model_), "downloads", 900, 320, 0.6);
  {
    // The demo's damaged archive as the bars tell it for a while after: its sentence whole in
    // the Downloads view's bar and in the status bar at the window's first size, and at the
    // 960 points of a screen at scale 2, where the window gives up its sidebar.
    ActivitySnapshot failed = model.activity()->snapshot();
    failed.event = unpackFailedEvent;
    model.activity()->setSnapshot(failed);
    const bool sidebar = model.sidebarShown.peek();
    for (const bool narrow : {false, true}) {
      const int width = narrow ? 960 : MainWindow::defaultWidth;
      const int height = narrow ? 540 : MainWindow::defaultHeight;
      const std::string size = narrow ? "-960" : "";
      if (narrow) model.sidebarShown.set(false);
      co_await model.select(SidebarItem::downloads(), false);
      co_await draw(snapshotMainWindow(model_), "main-downloads-unpack-failed" + size, width, height, 0.6, false);
      co_await model.select(SidebarItem::ofGroup(demoGroup_), false);
      co_await draw(snapshotMainWindow(model_), "main-unpack-failed" + size, width, height, 0.6, false);
    }
    model.sidebarShown.set(sidebar);
    if (model.engine()) model.activity()->refreshNow(model.engine());
  }
  co_await downloads->refreshSaved();
  co_await draw(snapshotBound<SavedView>(model_), "saved", 900, 320, 0.6);
  std::vector<std::int64_t> combined;
  for (const SavedRow& row : downloads->saved()) {
    if (combined.size() == 2) break;
    combined.push_back(row.id);
  }
  downloads->startCombine(combined);
  co_await draw([m = model_] { return static_cast<QWidget*>(new CombineSheet(m, nullptr)); }, "combine-sheet", 480, 250,
                0.2);
  if (auto draft = downloads->combine()) {
    draft->moved = 11;
    draft->total = 96;
    downloads->showCombine(draft);
  }
  co_await draw([m = model_] { return static_cast<QWidget*>(new CombineSheet(m, nullptr)); }, "combine-progress", 480,
                170, 0.2);
  downloads->showCombine(std::nullopt);

  // 18: a folder that is gone and a disk that is away.
  if (!downloads->saved().empty()) {
    const SavedRow first = downloads->saved().front();
    SavedRow lake = downloads->saved().back();
    const std::string destination = lake.destination;
    lake.id = 9001;
    lake.title = "Lake pictures";
    lake.bytes = 48200000;
    lake.fileCount = 12;
    lake.place = (std::filesystem::path(destination) / "Lake pictures").string();
    SavedRow mountain = downloads->saved().back();
    mountain.id = 9002;
    mountain.title = "Mountain film";
    mountain.bytes = 3200000000;
    mountain.fileCount = 41;
    // Where a disk named "Travel SSD" is mounted on this desktop.
    mountain.place = std::string("/media/Travel SSD/") + Brand::appName + "/Mountain film";
    downloads->showSaved({first, lake, mountain},
                         {{9001, MissingKind::moved()}, {9002, MissingKind::diskAway("Travel SSD")}});
  }
  co_await draw([m = model_] { return snapshotPadded(snapshotBound<SavedView>(m)(), 16); }, "saved-missing", 900, 320,
                0.2);
  check("saved: a folder that is gone and a disk that is not connected are told apart in words",
        DownloadWords::notFound() ==
                std::string("Not found. The folder was moved or deleted outside ") + Brand::appName + "." &&
            DownloadWords::diskAway("Travel SSD") == "The disk “Travel SSD” is not connected." &&
            downloads->missing().size() == 2,
        "the missing marks when drawn: " + decimal(downloads->missing().size()));
  if (!downloads->saved().empty()) {
    // A saved download whose title and place are at their longest.
    SavedRow row = downloads->saved().front();
    row.id = 9003;
    row.title = longNameText(row.title);
    row.place = longPathText() + "/" + row.title;
    downloads->showSaved({row}, {});
    co_await draw([m = model_] { return snapshotPadded(snapshotBound<SavedView>(m)(), 16); }, "saved-long-name", 900,
                  200, 0.2);
  }
  downloads->releaseSaved();
  co_await downloads->refreshSaved();

  downloads->setSavedSearch("no such name");
  co_await draw(snapshotBound<SavedView>(model_), "saved-search-none", 900, 200, 0.2);
  downloads->setSavedSearch("");

  // 20: two running downloads, only one of which gets bytes.
  std::vector<DownloadRow> rows = {
      snapshotDownload(1, "His folder", DownloadState::done, 3, 3, 0, 0),
      snapshotDownload(2, "Beach pictures", DownloadState::running, 4, 1, 40000000, 2),
      snapshotDownload(3, "Holiday film", DownloadState::running, 5, 0, 900000000, 3),
  };
  rows[0].stage = PostStage::finished;
  rows[0].stageMessage = "Joined into “His folder joined”.";
  rows[0].isFolderJob = true;
  const auto now = run_.runtime.clock->now();
  downloads->apply(rows, now);
  rows[1].bytesDone = 9000000;
  // What the connections report for those bytes: the rows share their total.
  downloads->noteTransferRate(9000000.0);
  downloads->apply(rows, now + std::chrono::seconds(1));
  {
    const auto holiday = downloads->waitingPlace(rows[2]);
    const auto beach = downloads->waitingPlace(rows[1]);
    check("downloads view: a running download that gets nothing while another does says it waits its turn",
          holiday && DownloadWords::waitingTurn(*holiday) == "Waiting its turn (2 of 2)" && !beach,
          holiday ? DownloadWords::waitingTurn(*holiday) : std::string());
  }
  co_await draw([m = model_] { return snapshotPadded(snapshotBound<DownloadsView>(m)(), 16); }, "downloads-rows", 900,
                250, 0.2);
  {
    // The same rows with outside texts at their longest: a title of 180 characters, and the
    // sentence of a finished folder that names it.
    std::vector<DownloadRow> longer = rows;
    for (DownloadRow& row : longer) row.title = longNameText(row.title);
    longer[0].stageMessage = "Joined into “" + longer[0].title + " joined”.";
    downloads->apply(longer, now + std::chrono::seconds(2));
    co_await draw([m = model_] { return snapshotPadded(snapshotBound<DownloadsView>(m)(), 16); },
                  "downloads-rows-long-name", 900, 250, 0.2);
  }
  co_await downloads->refreshNow();
  co_await downloads->refreshSaved();

  // 21 to 27: settings, the first run, activity, the status bar, the kind tiles.
  co_await draw([m = model_] { return static_cast<QWidget*>(new SettingsWindow(m, std::nullopt)); }, "settings", 600,
                1180, 0.6, false);
  co_await draw([m = model_] { return static_cast<QWidget*>(new SettingsWindow(m, 720)); }, "settings-window", 600,
                720, 0.6, false);
  co_await draw([m = model_] { return static_cast<QWidget*>(new FirstRunView(m, [] {}, nullptr)); }, "first-run", 560,
                470, 0.6, false);
  // A data folder deep in a disk: its path over two lines, cut in the middle, the folder's
  // own name kept, and the explanation under it whole.
  co_await draw(
      [m = model_] {
        auto* view = new FirstRunView(m, [] {}, nullptr);
        view->chooseFolder = [](std::string) -> Task<std::optional<std::string>> { co_return longPathText(); };
        view->chooseData();
        return static_cast<QWidget*>(view);
      },
      "first-run-long-path", 560, 500, 0.3, false);
  co_await draw(snapshotBound<ActivityPanel>(model_), "activity", 560, 260, 0.6);
  model.activity()->setSnapshot(busyActivity());
  co_await draw(snapshotBound<ActivityPanel>(model_), "activity-60", 560, 560, 0.6);
  if (model.engine()) model.activity()->refreshNow(model.engine());
  co_await draw(snapshotStatusBar(model_, std::nullopt), "status-bar", 1100, 50, 0.6);
  co_await draw([] { return snapshotPadded(kindTiles(), 16); }, "placeholders", 1010, 170, 0.2);

  // 28 to 35.
  co_await statusBarSeries();

  // 36 to 39: sheets, and one download per stage.
  const ServerConfig example = ServerConfig::direct("Example News", "news.example.invalid", 563, true,
                                                    "synthetic-user", 20, randomUUID());
  co_await draw(
      [m = model_, example] { return static_cast<QWidget*>(new ServerEditSheet(m, ServerDraft::of(example), nullptr)); },
      "server-sheet", 540, 700, 0.6);
  co_await draw([m = model_] { return static_cast<QWidget*>(new ServerSetupSheet(m, nullptr)); }, "server-setup", 540,
                470, 0.6);
  // A new server's sheet once encryption is switched off: the warning has come up under the box.
  co_await draw(
      [m = model_] {
        auto* sheet = new ServerEditSheet(m, ServerDraft::fresh(), nullptr);
        if (auto* tls = sheet->findChild<QCheckBox*>(QStringLiteral("tls"))) tls->click();
        return static_cast<QWidget*>(sheet);
      },
      "server-sheet-plain", 540, 760, 0.6);
  {
    // The article pane when the server gives no article: the whole sentence over "Try again".
    TextPost post;
    post.artnum = 1001;
    post.subject = "Holiday plans";
    post.poster = "Ann Example <ann@example.invalid>";
    post.messageID = "holiday-plans@example.invalid";
    post.bytes = 2400;
    post.date = 1'700'000'000;
    co_await model.reader()->open(ReaderModel::Source::ofText(post, demoGroup_), std::make_shared<SnapshotNoArticles>());
    check("the article pane: an article the server does not give says so, in a sentence",
          model.reader()->phase().kind == ReaderModel::Phase::Kind::failed,
          CheckText::written(model.reader()->phase()));
    co_await draw(
        [m = model_] {
          auto* pane = new ArticlePane();
          pane->bind(m);
          return static_cast<QWidget*>(pane);
        },
        "article-failed", 560, 320, 0.3);
    model.reader()->close();
  }
  co_await draw(
      [] {
        return static_cast<QWidget*>(new ArchivePasswordSheet("Holiday", std::string(PostWords::needsPassword),
                                                               [](std::optional<std::string>, bool) {}, nullptr));
      },
      "password-sheet", 440, 260, 0.2);
  downloads->apply(stageRows(), run_.runtime.clock->now());
  co_await draw([m = model_] { return snapshotPadded(snapshotBound<DownloadsView>(m)(), 16); }, "download-stages", 900,
                900, 0.3);
  co_await downloads->refreshNow();
}

Task<void> SnapshotRound::statusBarSeries() {
  const auto group = model_->selectedGroup();
  double tallest = 0;
  std::vector<std::string> measures;
  for (const StatusVariant& variant : statusVariants(group ? group->name : std::string())) {
    for (const int width : {530, 770, 1100}) {
      {
        StatusBar bar;
        bar.setAttribute(Qt::WA_DontShowOnScreen);
        bar.bind(model_);
        bar.setOverride(variant.activity);
        bar.ensurePolished();
        bar.resize(width, bar.sizeHint().height());
        const int height = bar.hasHeightForWidth() ? bar.heightForWidth(width) : bar.sizeHint().height();
        tallest = std::max<double>(tallest, height);
        measures.push_back(variant.name + " " + decimal(width) + ": " + decimal(height));
      }
      const bool drawn = variant.name == "running" || variant.name == "stalled" || variant.name == "sharing" ||
                         variant.name == "headers-wait";
      if (width < 1000 && drawn)
        co_await draw(snapshotStatusBar(model_, variant.activity), "status-bar-" + variant.name + "-" +
                                                                       decimal(width),
                      width, 50, 0.2);
    }
  }
  check("status bar: one line at 530, 770 and 1100 points wide, also with a stall or a retry sentence",
        tallest > 0 && tallest <= 36, CheckText::joined(measures, ", "));
}

}  // namespace plimsa::ui::SelfCheck
