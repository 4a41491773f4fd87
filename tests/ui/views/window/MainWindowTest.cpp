// The main window offscreen: the detail rule, the least sizes with and without the sidebar,
// the sidebar hidden and shown both ways, one set page kept for every set, the preview pane
// beside the list only, the filter reaction, and dropped files opened one by one; alerts
// above every window of the program, as a window manager stacks them.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QScreen>

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QMessageBox>
#include <QMimeData>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <map>

#include "support/FileText.h"
#include <QUrl>

#include "ui/model/browser/BrowserModel.h"
#include "ui/views/sheets/CoverageLine.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/platform/FileSettingsStore.h"
#include "ui/views/settings/SettingsWindow.h"
#include "ui/views/sheets/FrontDialogs.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/sheets/Questions.h"
#include "ui/views/window/RightBar.h"
#include "ui/views/sheets/SheetDialog.h"
#include "ui/views/sheets/Sheets.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/ViewTest.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/CenterScreenView.h"
#include "ui/views/center/PlimsaTableView.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/pages/SetBanner.h"
#include "ui/views/pages/SetPageView.h"

namespace plimsa::ui::test {
namespace {

using Detail = MainWindow::Detail;

TEST(MainWindowRule, TheFirstRuleThatHoldsPicksTheDetail) {
  const auto group = SidebarItem::ofGroup(7);
  struct Case {
    const char* what;
    MainWindow::DetailInputs in;
    Detail expected;
  };
  const Case cases[] = {
      {"opening beats downloads", {true, SidebarItem::downloads(), false, false, false}, Detail::center},
      {"opening beats saved", {true, SidebarItem::saved(), false, false, false}, Detail::center},
      {"opening beats a set page", {true, group, true, true, true}, Detail::center},
      {"downloads beat a set page", {false, SidebarItem::downloads(), true, false, false}, Detail::downloads},
      {"saved beats a set page", {false, SidebarItem::saved(), true, false, false}, Detail::saved},
      {"a set page over a group", {false, group, true, false, true}, Detail::setPage},
      {"a set page over home", {false, SidebarItem::home(), true, true, false}, Detail::setPage},
      {"a set page over search", {false, SidebarItem::search(), true, false, false}, Detail::setPage},
      {"home", {false, SidebarItem::home(), false, true, false}, Detail::home},
      {"cards", {false, group, false, false, true}, Detail::cards},
      {"a list", {false, group, false, false, false}, Detail::center},
      {"nothing selected", {false, std::nullopt, false, false, false}, Detail::center},
  };
  for (const auto& c : cases) EXPECT_EQ(MainWindow::detailOf(c.in), c.expected) << c.what;
}

class MainWindowTest : public ViewTest {
 protected:
  void TearDown() override {
    window.reset();
    settle();
    ViewTest::TearDown();
  }

  MainWindow& build(MainWindow::Hooks hooks = {}) {
    window = std::make_unique<MainWindow>(std::move(hooks));
    window->showModel(model, "Veldrian");
    settle();
    return *window;
  }

  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, TheSidebarSetsTheLeastWidthAndHidesBothWays) {
  auto& m = make();
  auto& w = build();
  EXPECT_EQ(w.leastContentSize(), QSize(890, 508));
  EXPECT_EQ(w.sidebar()->minimumWidth(), 190);
  EXPECT_EQ(w.sidebar()->maximumWidth(), 360);
  EXPECT_EQ(w.splitter()->sizes().value(0), 230) << "the sidebar starts at its ideal width";

  m.sidebarShown.set(false);
  settle();
  EXPECT_EQ(w.leastContentSize(), QSize(700, 508));
  EXPECT_TRUE(w.sidebar()->isHidden());
  m.sidebarShown.set(true);
  settle();
  EXPECT_EQ(w.leastContentSize(), QSize(890, 508));
  EXPECT_FALSE(w.sidebar()->isHidden());

  // Dragged to the edge the sidebar is gone, and the model hears it; dragged out, it is back.
  w.splitter()->setSizes({0, 1320});
  emit w.splitter()->splitterMoved(0, 1);
  settle();
  EXPECT_FALSE(m.sidebarShown.peek());
  EXPECT_EQ(w.leastContentSize(), QSize(700, 508));
  m.sidebarShown.set(true);
  settle();
  EXPECT_EQ(w.splitter()->sizes().value(0), 230) << "shown again at its ideal width";
  w.splitter()->setSizes({300, 1020});
  emit w.splitter()->splitterMoved(300, 1);
  settle();
  EXPECT_TRUE(m.sidebarShown.peek());
}

// Made narrower than the width it is laid out for with the sidebar, the window lets the
// sidebar collapse; shown again it stays at that width, and a window already narrow keeps it.
TEST_F(MainWindowTest, NarrowedBelowItsRoomyWidthTheSidebarCollapsesOnce) {
  auto& m = make();
  auto& w = build();
  ASSERT_TRUE(m.sidebarShown.peek());
  // Shown on the offscreen screen, narrower than the least width with the sidebar: fitted to
  // it, the window lets the sidebar collapse.
  w.show();
  settle();
  ASSERT_LT(w.width(), MainWindow::roomyWidthWithSidebar);
  EXPECT_FALSE(m.sidebarShown.peek()) << "collapsed below 1240";
  EXPECT_TRUE(w.sidebar()->isHidden());
  m.sidebarShown.set(true);
  settle();
  w.resize(w.width() - 20, w.height());
  settle();
  EXPECT_TRUE(m.sidebarShown.peek()) << "shown again by the user, it stays";
  EXPECT_FALSE(w.sidebar()->isHidden());
  // Made wide and then narrowed by the user below 1240 points, it collapses again.
  w.resize(1300, w.height());
  settle();
  EXPECT_TRUE(m.sidebarShown.peek());
  w.resize(1239, w.height());
  settle();
  EXPECT_FALSE(m.sidebarShown.peek()) << "collapsed below 1240";
}

// Drawn as a picture, the window is laid out by its host, through sizes of the host's own on
// the way: the sidebar of the model it shows stays as it was.
TEST_F(MainWindowTest, DrawnAsAPictureItLeavesTheSidebarAlone) {
  auto& m = make();
  auto* drawn = new MainWindow(MainWindow::Hooks{});
  drawn->showModel(model, "Veldrian");
  settle();
  const auto host = SnapshotDrawing::host(drawn, QSize(1320, 800), snapshotAppearances[0], true);
  SnapshotDrawing::layOut(host.get());
  settle();
  EXPECT_TRUE(m.sidebarShown.peek());
  EXPECT_FALSE(drawn->sidebar()->isHidden());
}

TEST_F(MainWindowTest, TheDetailFollowsTheModelAndOnePageShowsEverySetOpened) {
  auto& m = make();
  auto& w = build();
  EXPECT_EQ(w.detail(), Detail::center);
  ASSERT_NE(w.center()->screenView(), nullptr);
  EXPECT_FALSE(w.center()->screenView()->title()->text().isEmpty()) << "the centre says what the model is doing";

  loop.run(m.select(SidebarItem::downloads(), false));
  settle();
  EXPECT_EQ(w.detail(), Detail::downloads);
  EXPECT_EQ(w.detailView()->objectName(), "DownloadsView");

  loop.run(m.select(SidebarItem::home(), false));
  SetRow first;
  first.id = 1;
  first.name = "First";
  m.open(first);
  settle();
  ASSERT_EQ(w.detail(), Detail::setPage);
  QWidget* page = w.detailView();
  m.open(first);
  settle();
  EXPECT_EQ(w.detailView(), page) << "the same set keeps its page";
  SetRow second = first;
  second.id = 2;
  second.name = "Second";
  m.open(second);
  settle();
  const auto shownSet = [&] {
    auto* shown = dynamic_cast<SetPageView*>(w.detailView());
    return shown ? shown->set().name + " / " + shown->banner()->set().name + " / " + shown->windowTitle().toStdString()
                 : std::string("no page");
  };
  EXPECT_EQ(w.detailView(), page) << "the page is kept for another set";
  EXPECT_EQ(shownSet(), "Second / Second / Second");

  loop.run(m.select(SidebarItem::saved(), false));
  settle();
  EXPECT_EQ(w.detail(), Detail::saved) << "saved wins over the open set";
  EXPECT_FALSE(page->isVisible());
  EXPECT_EQ(static_cast<QStackedWidget*>(page->parentWidget())->indexOf(page), -1) << "while another view shows, the page is out of the stack";
  m.closeSet();
  loop.run(m.select(SidebarItem::home(), false));
  m.open(first);
  settle();
  EXPECT_EQ(w.detailView(), page);
  EXPECT_EQ(shownSet(), "First / First / First");
  m.closeSet();
}

TEST_F(MainWindowTest, ThePreviewPaneStandsBesideTheListOnly) {
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.pane");
  run(m.reloadGroups());
  auto& w = build();
  m.settings().showPreviewPane.set(true);
  run(m.select(SidebarItem::ofGroup(id), false));
  run(m.setViewMode(GroupViewMode::cards));
  settle();
  EXPECT_FALSE(w.rightBar()->presented()) << "not beside the cards";
  run(m.setViewMode(GroupViewMode::list));
  settle();
  EXPECT_TRUE(w.rightBar()->presented());
  EXPECT_EQ(w.rightBar()->barWidth(), RightBar::startWidth);
  m.settings().showPreviewPane.set(false);
  settle();
  EXPECT_FALSE(w.rightBar()->presented());
}

TEST_F(MainWindowTest, AFilterChangeRebuildsTheListWithoutItsSelection) {
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.filters");
  run(m.reloadGroups());
  auto& w = build();
  run(m.select(SidebarItem::ofGroup(id), false));
  run(m.setViewMode(GroupViewMode::list));
  m.update();
  run(m.waitForRefresh(id));
  settle();
  auto& list = *m.browser();
  ASSERT_GT(list.rowCount(), 0);
  list.select(IndexRanges{0}, false);
  ASSERT_TRUE(list.hasSelection());
  const int before = w.filterRuns();

  list.completeOnly.set(true);
  settle();
  EXPECT_EQ(w.filterRuns(), before + 1) << "one change, one rebuild";
  ASSERT_TRUE(loop.until([&] { return !list.hasSelection(); }, "the rebuilt list without a selection"));
  list.kind.set(FileKind::picture);
  list.hideGone.set(true);
  settle();
  EXPECT_GE(w.filterRuns(), before + 2);
  const int settled = w.filterRuns();
  list.searchText.set("x");
  settle();
  EXPECT_EQ(w.filterRuns(), settled) << "the search is no filter change";
}

TEST_F(MainWindowTest, ASheetIsUpWhileItsFlagIsTrueAndClosingItLowersTheFlag) {
  auto& m = make();
  auto& w = build();
  ASSERT_EQ(Sheets::table().size(), 10u);
  for (const auto& entry : Sheets::table()) {
    auto& flag = m.*entry.flag;
    EXPECT_EQ(w.sheets()->sheet(entry.name), nullptr) << entry.name;
    flag.set(true);
    settle();
    QDialog* sheet = w.sheets()->sheet(entry.name);
    ASSERT_NE(sheet, nullptr) << entry.name;
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << entry.name;
    EXPECT_TRUE(m.sheetIsUp()) << entry.name;
    // The large-group sheets are their own views, no longer placeholders.
    const std::string name = entry.name;
    if (name == "OtherAmountSheet" || name == "FetchDatesSheet" || name == "GoToDateSheet" ||
        name == "ListDatesSheet" || name == "ClearOlderSheet" || name == "HeaderCountsSheet") {
      EXPECT_NE(dynamic_cast<SheetDialog*>(sheet), nullptr) << entry.name;
      EXPECT_EQ(sheet->objectName().toStdString(), name);
    }
    sheet->reject();
    settle();
    if (entry.flag == &AppModel::showFirstRun) {
      // Escape does not close the first-run sheet: the model lowers its flag after Start.
      EXPECT_TRUE(flag.peek()) << entry.name;
      EXPECT_EQ(w.sheets()->sheet(entry.name), sheet) << entry.name;
      flag.set(false);
      settle();
    }
    EXPECT_FALSE(flag.peek()) << entry.name << ": closing it lowers its flag";
    EXPECT_EQ(w.sheets()->sheet(entry.name), nullptr) << entry.name << ": it does not come back";
    EXPECT_FALSE(m.sheetIsUp()) << entry.name;
  }
  // A flag the model lowers closes its sheet.
  m.showAddGroup.set(true);
  settle();
  ASSERT_NE(w.sheets()->sheet("AddGroupSheet"), nullptr);
  m.showAddGroup.set(false);
  settle();
  EXPECT_EQ(w.sheets()->sheet("AddGroupSheet"), nullptr);
}

// A drag of these URLs over the window, then a drop; whether each was accepted.
struct DragResult {
  bool entered;
  bool dropped;
};

DragResult dragAndDrop(MainWindow& window, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  return {enter.isAccepted(), drop.isAccepted()};
}

TEST_F(MainWindowTest, DroppedFilesOpenOneByOneAndADragWithoutAFileIsRefused) {
  make();
  std::vector<std::vector<std::string>> openings;
  auto& w = build(MainWindow::Hooks{.dropped = [&](std::vector<std::string> paths) { openings.push_back(paths); }});

  const auto three = dragAndDrop(w, {QUrl::fromLocalFile("/tmp/a.nzb"), QUrl::fromLocalFile("/tmp/b.nzb"),
                                     QUrl::fromLocalFile("/tmp/c.nzb")});
  EXPECT_TRUE(three.entered);
  EXPECT_TRUE(three.dropped);
  const std::vector<std::vector<std::string>> expected{{"/tmp/a.nzb"}, {"/tmp/b.nzb"}, {"/tmp/c.nzb"}};
  EXPECT_EQ(openings, expected) << "three files, three openings of one file each";

  openings.clear();
  const auto web = dragAndDrop(w, {QUrl("https://example.org/a.nzb")});
  EXPECT_FALSE(web.entered) << "a drag that carries no file is refused";
  EXPECT_FALSE(web.dropped);
  EXPECT_TRUE(openings.empty());

  const auto mixed = dragAndDrop(w, {QUrl("https://example.org/a.nzb"), QUrl::fromLocalFile("/tmp/d.nzb")});
  EXPECT_TRUE(mixed.entered);
  ASSERT_EQ(openings.size(), 1u) << "of a mixed drop only the file opens";
  EXPECT_EQ(openings.front(), std::vector<std::string>{"/tmp/d.nzb"});
}

TEST_F(MainWindowTest, WithoutASessionDroppedFilesGoToTheModelsImport) {
  auto& m = make();
  auto& w = build();
  dragAndDrop(w, {QUrl::fromLocalFile(scratch.file("one.nzb").c_str()), QUrl::fromLocalFile(scratch.file("two.nzb").c_str())});
  settle();
  // No engine yet: the model keeps each file for later.
  EXPECT_EQ(m.pendingNZBs().size(), 2u);
}

// The least size yields to a screen with less room (a small screen, or a large scale factor,
// which gives fewer logical points); a screen with room keeps the layout's own.
TEST(MainWindowRule, TheLeastSizeYieldsToASmallScreen) {
  const struct {
    bool sidebar;
    std::optional<QSize> room;
    QSize least;
  } cases[] = {
      {true, std::nullopt, {890, 508}},        {false, std::nullopt, {700, 508}},
      {true, QSize(1920, 1050), {890, 508}},   {false, QSize(1920, 1050), {700, 508}},
      {true, QSize(800, 470), {800, 470}},     {false, QSize(800, 470), {700, 470}},
      {true, QSize(956, 505), {890, 505}},     {false, QSize(640, 600), {640, 508}},
  };
  for (const auto& c : cases) EXPECT_EQ(MainWindow::leastSize(c.sidebar, c.room), c.least);
}

// Shown on a screen smaller than its default size (the offscreen screen is 800 by 600), the
// window opens within the screen and can be made as small as the screen.
TEST_F(MainWindowTest, TheWindowOpensWithinItsScreenAndItsLeastSizeYields) {
  make();
  auto& w = build();
  w.show();
  settle();
  const QRect room = w.screen()->availableGeometry();
  ASSERT_LT(room.width(), MainWindow::defaultWidth) << "the test needs a screen smaller than the window";
  EXPECT_TRUE(room.contains(w.frameGeometry())) << "frame " << w.frameGeometry().width() << "x"
                                                 << w.frameGeometry().height() << " on " << room.width() << "x"
                                                 << room.height();
  EXPECT_LE(w.minimumSizeHint().width(), room.width());
  EXPECT_LE(w.minimumSizeHint().height(), room.height());
  EXPECT_LE(w.leastContentSize().width(), room.width());
}

// Every page gives the window its title, whichever page stood before it: the group's name
// for its list and its cards, "Home", "Downloads", "Saved", the set's name for a set page,
// and the searched group's name for a search.
TEST_F(MainWindowTest, EveryPageGivesTheWindowItsTitle) {
  auto& m = started();
  const auto id = shownGroup("alt.binaries.titles");
  // Fetched, so that the group's list and its cards can show.
  m.fetchArticles(1, 40);
  run(m.waitForAllRefreshes());
  run(m.setViewMode(GroupViewMode::list));
  auto& w = build();
  w.show();
  settle();
  SetRow set;
  set.id = 1;
  set.name = "Holiday pictures";
  struct Step {
    const char* what;
    std::function<void()> go;
    Detail detail;
    const char* title;
  };
  const auto select = [&](SidebarItem item) { return [&m, this, item] { run(m.select(item, false)); }; };
  const Step steps[] = {
      {"the group's list", [] {}, Detail::center, "alt.binaries.titles"},
      {"home after the list", select(SidebarItem::home()), Detail::home, "Home"},
      {"downloads after home", select(SidebarItem::downloads()), Detail::downloads, "Downloads"},
      {"saved after downloads", select(SidebarItem::saved()), Detail::saved, "Saved"},
      {"the list after saved", select(SidebarItem::ofGroup(id)), Detail::center, "alt.binaries.titles"},
      {"saved after the list", select(SidebarItem::saved()), Detail::saved, "Saved"},
      {"home after saved", select(SidebarItem::home()), Detail::home, "Home"},
      {"a set page over home", [&m, &set] { m.open(set); }, Detail::setPage, "Holiday pictures"},
      {"downloads after a set page", select(SidebarItem::downloads()), Detail::downloads, "Downloads"},
      {"a search from downloads", select(SidebarItem::search()), Detail::center, "alt.binaries.titles"},
      {"downloads after the search", select(SidebarItem::downloads()), Detail::downloads, "Downloads"},
      {"the group's cards", [&m, this, id] {
         run(m.select(SidebarItem::ofGroup(id), false));
         run(m.setViewMode(GroupViewMode::cards));
       }, Detail::cards, "alt.binaries.titles"},
      {"home after the cards", select(SidebarItem::home()), Detail::home, "Home"},
      {"a search from home", select(SidebarItem::search()), Detail::cards, "alt.binaries.titles"},
      {"saved after the search", select(SidebarItem::saved()), Detail::saved, "Saved"},
  };
  for (const auto& step : steps) {
    step.go();
    settle();
    EXPECT_EQ(w.detail(), step.detail) << step.what;
    EXPECT_EQ(w.windowTitle().toStdString(), step.title) << step.what;
  }
  m.closeSet();
}

// An alert raised as the program starts, before its window is on screen (a settings file that
// cannot be read), and a sheet the program shows after it: the alert comes to the front of
// the window once the window shows, and stays in front, active, when the sheet comes up.
TEST_F(MainWindowTest, AnAlertRaisedBeforeItsWindowShowsComesToTheFrontAndStaysThere) {
  auto& m = make();
  m.alert.set("The settings file could not be read, so the settings start from their defaults.");
  auto& w = build();
  QMessageBox* alert = w.questions()->box();
  ASSERT_NE(alert, nullptr);
  w.show();
  settle();
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->window()->parentWidget(), &w) << "over its window";
  EXPECT_EQ(QApplication::activeWindow(), alert) << "in front once the window shows";
  m.showFirstRun.set(true);
  settle();
  ASSERT_NE(w.sheets()->sheet("FirstRunView"), nullptr) << "the first-run sheet is up";
  EXPECT_TRUE(w.sheets()->sheet("FirstRunView")->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), alert) << "still in front of the sheet shown after it";
  EXPECT_EQ(alert->windowHandle()->transientParent(), w.sheets()->sheet("FirstRunView")->windowHandle())
      << "over the sheet";
  EXPECT_EQ(FrontDialogs::shown(), std::vector<QWidget*>{alert});
  m.showFirstRun.set(false);
  m.alert.set(std::nullopt);
  settle();
}

// The program's windows as a window manager stacks them: each window shown goes on top (a
// raise the program asks for may be refused), a transient stays above the window it is the
// transient of, and a window on top brings its transients with it. Bottom first.
class WindowStack : public QObject {
 public:
  WindowStack() { qApp->installEventFilter(this); }
  ~WindowStack() override { qApp->removeEventFilter(this); }

  std::vector<QWidget*> order() const {
    std::vector<QWidget*> on;
    for (const auto& [widget, step] : raised_) {
      if (widget && widget->isVisible()) on.push_back(widget);
    }
    const auto parentOf = [&](QWidget* w) -> QWidget* {
      const QWindow* parent = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
      for (QWidget* other : on) {
        if (other->windowHandle() == parent) return other;
      }
      return nullptr;
    };
    // A group's place is its latest raise; within it the parent, then its transients in the
    // order they were raised.
    std::function<int(QWidget*)> latest = [&](QWidget* w) {
      int at = step(w);
      for (QWidget* other : on) {
        if (parentOf(other) == w) at = std::max(at, latest(other));
      }
      return at;
    };
    std::vector<QWidget*> stacked;
    std::function<void(QWidget*)> place = [&](QWidget* w) {
      stacked.push_back(w);
      std::vector<QWidget*> above;
      for (QWidget* other : on) {
        if (parentOf(other) == w) above.push_back(other);
      }
      std::sort(above.begin(), above.end(), [&](QWidget* a, QWidget* b) { return latest(a) < latest(b); });
      for (QWidget* other : above) place(other);
    };
    std::vector<QWidget*> roots;
    for (QWidget* w : on) {
      if (!parentOf(w)) roots.push_back(w);
    }
    std::sort(roots.begin(), roots.end(), [&](QWidget* a, QWidget* b) { return latest(a) < latest(b); });
    for (QWidget* root : roots) place(root);
    return stacked;
  }
  QWidget* top() const {
    const auto stacked = order();
    return stacked.empty() ? nullptr : stacked.back();
  }
  // How many times `w` was shown, raised or activated since `from`.
  int raisedSince(const QWidget* w, int from) const {
    int count = 0;
    for (const auto& [widget, at] : history_) count += widget == w && at > from;
    return count;
  }
  int now() const { return step_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type == QEvent::Show || type == QEvent::ZOrderChange || type == QEvent::WindowActivate) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog || widget->windowType() == Qt::Sheet) {
        ++step_;
        // A window manager that prevents focus stealing may refuse a raise: only a window
        // mapped goes on top.
        if (type == QEvent::Show) raised_[widget] = step_;
        history_.emplace_back(widget, step_);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int step(QWidget* w) const {
    const auto it = raised_.find(w);
    return it == raised_.end() ? 0 : it->second;
  }
  std::map<QPointer<QWidget>, int> raised_;
  std::vector<std::pair<QPointer<QWidget>, int>> history_;
  int step_ = 0;
};

// A settings file that does not parse: it is put aside, the program starts as on a first
// start, and the alert that says so opens above every window of the program, the first-run
// sheet shown after it included, active and taking the keys; its OK closes it.
TEST_F(MainWindowTest, TheUnreadableSettingsAlertOpensAboveTheFirstRunSheetAndTakesTheKeys) {
  const std::string file = scratch.file("config/settings.json");
  std::filesystem::create_directories(scratch.file("config"));
  plimsa::test::putFile(file, "{\"servers\": [ this is not json");
  const auto fileStore = std::make_shared<FileSettingsStore>(file);
  ASSERT_EQ(fileStore->setAside(), file + ".unreadable");
  settings = std::make_shared<AppSettings>(fileStore, false);
  WindowStack stack;
  auto& m = make();
  const std::string sentence =
      "The settings file could not be read, so the settings start from their defaults. It was kept as " + file +
      ".unreadable.";
  ASSERT_EQ(m.alert.peek(), sentence);
  auto& w = build();
  w.show();
  settle();
  run(m.start());
  settle();
  ASSERT_TRUE(m.showFirstRun.peek()) << "no server: the welcome sheet, as on a first start";
  QWidget* sheet = w.sheets()->sheet("FirstRunView");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->isVisible());
  QMessageBox* alert = w.questions()->box();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->informativeText().toStdString(), sentence);
  EXPECT_EQ(stack.order(), (std::vector<QWidget*>{&w, sheet, alert})) << "main window, sheet, alert, bottom first";
  EXPECT_EQ(alert->windowHandle()->transientParent(), sheet->windowHandle());
  EXPECT_EQ(QApplication::activeWindow(), alert);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->window(), alert) << "the keys go to the alert";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_EQ(m.alert.peek(), std::nullopt) << "Return answers OK";
  EXPECT_EQ(stack.top(), sheet);
}

// An alert raised while the user is in Settings (a password the keyring would not keep)
// opens over Settings: the main window is not raised over it, and after OK Settings is where
// the user was, on top and active.
TEST_F(MainWindowTest, AnAlertRaisedInSettingsOpensOverSettingsAndLeavesItOnTop) {
  auto& m = started();
  WindowStack stack;
  auto& w = build();
  w.show();
  settle();
  SettingsWindow settingsWindow(model);
  settingsWindow.show();
  settingsWindow.activateWindow();
  QApplication::setActiveWindow(&settingsWindow);
  settle();
  ASSERT_EQ(stack.top(), &settingsWindow);
  const int before = stack.now();
  m.alert.set(std::string(AppModel::passwordNotSaved));
  settle();
  QMessageBox* alert = w.questions()->box();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text().toStdString(), AppModel::passwordNotSavedTitle);
  EXPECT_EQ(alert->windowHandle()->transientParent(), settingsWindow.windowHandle());
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(stack.order(), (std::vector<QWidget*>{&w, &settingsWindow, alert}))
      << "the main window stays under Settings, the alert over it";
  EXPECT_EQ(stack.raisedSince(&w, before), 0) << "the main window is neither raised nor activated";
  EXPECT_EQ(QApplication::activeWindow(), alert);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  EXPECT_EQ(stack.order(), (std::vector<QWidget*>{&w, &settingsWindow}));
  EXPECT_EQ(QApplication::activeWindow(), &settingsWindow) << "back where the user was";
  EXPECT_EQ(stack.raisedSince(&w, before), 0);
}

// A group switched from its cards to its list: the focus the cards had goes to the list's
// table, so the arrow keys move in the list at once.
TEST_F(MainWindowTest, FromCardsToTheListTheFocusLandsOnTheTable) {
  auto& m = started();
  const auto id = shownGroup("alt.binaries.focus");
  // Two ranges with a gap between them: the coverage line, and its button, stand over the list.
  m.fetchArticles(21, 40);
  run(m.waitForAllRefreshes());
  m.fetchArticles(1, 5);
  run(m.waitForAllRefreshes());
  run(m.reloadCoverage(id));
  settle();
  auto& w = build();
  w.show();
  QApplication::setActiveWindow(&w);
  run(m.setViewMode(GroupViewMode::cards));
  settle();
  ASSERT_EQ(w.detail(), Detail::cards);
  w.detailView()->setFocusPolicy(Qt::StrongFocus);
  w.detailView()->setFocus();
  settle();
  run(m.setViewMode(GroupViewMode::list));
  settle();
  ASSERT_EQ(w.detail(), Detail::center);
  ASSERT_TRUE(w.center()->coverage()->isVisibleTo(&w));
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_TRUE(QApplication::focusWidget() == w.center()->table() || w.center()->table()->isAncestorOf(QApplication::focusWidget()))
      << QApplication::focusWidget()->metaObject()->className() << " "
      << QApplication::focusWidget()->objectName().toStdString();
}

// Down in the search field hands the focus to what it searches: the set list's table, and on
// the Downloads list the list of downloads (it stayed in the field, and the list was out of reach
// of the keys).
TEST_F(MainWindowTest, DownFromTheSearchFieldReachesTheList) {
  auto& m = started();
  shownGroup("alt.binaries.search.down");
  m.fetchArticles(1, 40);
  run(m.waitForAllRefreshes());
  run(m.show(GroupViewMode::list));
  auto& w = build();
  w.show();
  QApplication::setActiveWindow(&w);
  settle();
  ASSERT_EQ(w.detail(), Detail::center);
  const auto downFromSearch = [&] {
    QLineEdit* search = w.findChild<QLineEdit*>(QStringLiteral("search"));
    search->setFocus(Qt::ShortcutFocusReason);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::keyClick(search, Qt::Key_Down);
    settle();
  };
  downFromSearch();
  auto* list = dynamic_cast<BrowserTable*>(w.center()->table());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(list->table()))
      << (QApplication::focusWidget() ? LayoutCheck::describe(QApplication::focusWidget()).toStdString() : "none");

  run(m.select(SidebarItem::downloads(), false));
  settle();
  ASSERT_EQ(w.detail(), Detail::downloads);
  downFromSearch();
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_TRUE(w.detailView()->isAncestorOf(QApplication::focusWidget()))
      << QApplication::focusWidget()->metaObject()->className();
}

}  // namespace
}  // namespace plimsa::ui::test
