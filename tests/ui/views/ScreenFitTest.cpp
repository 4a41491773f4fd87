// Every top-level window (and the sheets of Settings for a server) on the screens people have: 1366 by 768 and 1280 by 800 at scale 1,
// 1920 by 1080 at scale 2 (a laptop: 960 by 540 points) and at scale 1, where the main window
// must be able to take half the screen. Each screen is its own run of this program under Qt's
// offscreen platform, given that screen's size and scale factor; there every window's least
// size lies within the screen, and at that least size every button can be reached (inside
// the window, or in a part that scrolls) and the layout check finds nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QToolBar>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/RightBar.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/center/NameCell.h"
#include "ui/views/center/PlimsaTableView.h"
#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/ViewTest.h"
#include "ui/views/settings/AddGroupSheet.h"
#include "ui/views/settings/FirstRunView.h"
#include "ui/views/settings/ServerEditSheet.h"
#include "ui/views/settings/ServerSetupSheet.h"
#include "ui/views/settings/SettingsWindow.h"

extern char** environ;

namespace plimsa::ui::test {
namespace {

constexpr const char* screenFitMark = "PLIMSA_SCREEN_FIT";

struct ScreenCase {
  const char* name;
  int width;
  int height;
  int scale;
  // The window manager says what frame it adds; without, a window is shown before it has
  // framed it (X11 tells the frame only after the first showing).
  bool frameTold = true;
};

// The runs of this program, one per screen.
TEST(ScreenFit, EveryWindowFitsEachScreenAndItsButtonsCanBeReached) {
  const ScreenCase screens[] = {
      {"1366x768 at 1", 1366, 768, 1},
      {"1920x1080 at 2", 1920, 1080, 2},
      {"1280x800 at 1", 1280, 800, 1},
      {"half of 1920x1080 at 1", 1920, 1080, 1},
      {"1920x1080 at 2, before the frame is told", 1920, 1080, 2, false},
      {"1366x768 at 1, before the frame is told", 1366, 768, 1, false},
      {"1280x800 at 1, before the frame is told", 1280, 800, 1, false},
  };
  plimsa::test::ScratchFolder scratch;
  int index = 0;
  for (const ScreenCase& screen : screens) {
    SCOPED_TRACE(screen.name);
    const std::string config = scratch.file("screen-" + std::to_string(index) + ".json");
    std::ofstream(config) << R"({"screens":[{"name":"fit","x":0,"y":0,"width":)" << screen.width
                          << R"(,"height":)" << screen.height << R"(,"logicalDpi":96,"logicalBaseDpi":96}],)"
                          << R"("windowFrameMargins":)" << (screen.frameTold ? "true" : "false") << "}";
    std::vector<std::string> env;
    for (char** at = environ; *at; ++at) {
      const std::string entry = *at;
      if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("QT_SCALE_FACTOR=", 0) == 0 ||
          entry.rfind("GTEST_", 0) == 0 || entry.rfind(screenFitMark, 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + config);
    env.push_back("QT_SCALE_FACTOR=" + std::to_string(screen.scale));
    // The half-screen run asks for the main window at half the screen's width.
    env.push_back(std::string(screenFitMark) + "=" + (std::string(screen.name).rfind("half", 0) == 0 ? "half" : "whole"));
    const std::string output = scratch.file("output-" + std::to_string(index) + ".txt");
    const int status = plimsa::test::runProcess(
        {plimsa::test::ownProgram(), "--gtest_filter=ScreenFitHere.*", "--gtest_brief=1"}, env, output, std::nullopt,
        std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << plimsa::test::readWholeFile(output);
    ++index;
  }
}

class ScreenFitHere : public ViewTest {
 protected:
  void SetUp() override {
    const char* mark = std::getenv(screenFitMark);
    if (!mark) GTEST_SKIP() << "runs on each screen as a child of ScreenFit";
    half_ = std::string(mark) == "half";
    ViewTest::SetUp();
    // The pictures' style, font and palettes: the same texts and colours on every machine.
    look_ = std::make_unique<SnapshotLook>();
    QApplication::setPalette(snapshotAppearances[0].palette());
  }
  void TearDown() override {
    if (!look_) return;  // skipped: nothing was set up
    windows_.clear();
    settle();
    look_.reset();
    ViewTest::TearDown();
  }

  // `window` shown on the screen: within its room, its least size too, and at that size
  // every button reachable and nothing the layout check would call a fault.
  void fits(QWidget* window, const char* what) {
    SCOPED_TRACE(what);
    windows_.emplace_back(window);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    window->show();
    settle();
    // The frame the window manager adds; before it says, a title bar of 24 points at least,
    // the least window managers draw.
    const QSize told = window->frameGeometry().size() - window->size();
    const QSize frame = told.width() > 0 || told.height() > 0 ? told : QSize(0, 24);
    const QRect framed = window->frameGeometry().size() == window->size()
                             ? QRect(window->pos(), window->size() + frame)
                             : window->frameGeometry();
    EXPECT_TRUE(room.contains(framed))
        << "frame at " << framed.x() << ", " << framed.y() << ", " << framed.width() << " x " << framed.height()
        << " on " << room.width()
        << " x " << room.height();
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
    EXPECT_LE(least.width() + frame.width(), room.width()) << "least width " << least.width();
    EXPECT_LE(least.height() + frame.height(), room.height()) << "least height " << least.height();
    window->resize(least);
    settle();
    reachable(window);
  }

  void reachable(QWidget* window) {
    const QRect inside = window->rect();
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (!button->isVisibleTo(window) || button->window() != window) continue;
      // A button in a part that scrolls is reached by scrolling it; the part itself must be in.
      QWidget* holder = button;
      for (QWidget* at = button->parentWidget(); at && at != window; at = at->parentWidget())
        if (qobject_cast<QScrollArea*>(at)) holder = at;
      const QRect placed(holder->mapTo(window, QPoint(0, 0)), holder->size());
      EXPECT_TRUE(inside.contains(placed)) << LayoutCheck::describe(button).toStdString() << " at " << placed.x()
                                           << ", " << placed.y() << ", " << placed.width() << " x " << placed.height()
                                           << " in " << inside.width() << " x " << inside.height();
    }
    for (const auto& finding : LayoutCheck::findings(window))
      ADD_FAILURE() << finding.widget.toStdString() << " " << finding.fault.toStdString();
  }

  // The set list in `main`: no column beyond its width, the names with room for a dozen
  // letters and more (at 960 points they were stubs of four), and the preview pane beside it
  // when `pane`.
  void listWhole(MainWindow& main, bool pane) {
    SCOPED_TRACE(pane ? "as opened" : "at its least size");
    auto* list = dynamic_cast<BrowserTable*>(main.center()->table());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisibleTo(&main));
    EXPECT_EQ(main.rightBar()->panelShown(), pane)
        << "window " << main.width() << " wide, the list " << list->width() << " and needs " << list->leastWidth();
    const QTableView* table = list->table();
    ASSERT_GT(table->model()->rowCount(), 0);
    int columns = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c) columns += table->horizontalHeader()->sectionSize(c);
    EXPECT_LE(columns, table->viewport()->width()) << "the columns scroll sideways";
    const QModelIndex first = table->model()->index(0, 0);
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.rect = table->visualRect(first);
    option.font = table->font();
    const auto texts = list->nameCell()->paintedTexts(option, first);
    ASSERT_FALSE(texts.empty());
    QString kept = texts.front().shown;
    kept.remove(QChar(0x2026));
    EXPECT_GE(kept.size(), std::min<qsizetype>(12, texts.front().whole.size()))
        << "the name reads " << texts.front().shown.toStdString() << " in " << option.rect.width() << " points";
  }

  bool half_ = false;
  std::unique_ptr<SnapshotLook> look_;
  std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(ScreenFitHere, EveryWindowFitsTheScreenAndEveryButtonCanBeReached) {
  started();
  shownGroup("alt.binaries.screen.fit");
  model->fetchArticles(1, 40);
  run(model->waitForAllRefreshes());
  run(model->show(GroupViewMode::list));
  auto* main = new MainWindow(MainWindow::Hooks{});
  main->showModel(model, "Veldrian");
  ASSERT_TRUE(model->settings().showPreviewPane.peek()) << "the pane is shown by default";
  // As the window opens, fitted to the screen: the list shows every column and its names
  // have their room beside the preview pane (at 960 points the sidebar gave way).
  main->show();
  settle();
  listWhole(*main, true);
  fits(main, "the main window");
  listWhole(*main, false);
  if (half_) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const int half = room.width() / 2 - (main->frameGeometry().width() - main->width());
    main->resize(half, main->height());
    settle();
    EXPECT_EQ(main->width(), half) << "the main window takes half the screen";
    reachable(main);
  }
  fits(new SettingsWindow(model), "the settings window");
  fits(new FirstRunView(model, [] {}, nullptr), "the first-run sheet");
  fits(new ServerSetupSheet(model, nullptr), "the server setup sheet");
  // The sheets of Settings for a server: changing one and adding one (with encryption off,
  // which shows one more warning).
  const auto server = model->settings().mainServer();
  ASSERT_TRUE(server);
  fits(new ServerEditSheet(model, ServerDraft::of(*server), nullptr), "the server edit sheet");
  auto* added = new ServerEditSheet(model, ServerDraft::fresh(), nullptr);
  added->findChild<QCheckBox*>(QStringLiteral("tls"))->click();
  fits(added, "the add-server sheet");
  fits(new AddGroupSheet(model, nullptr), "the add group sheet");
}

}  // namespace
}  // namespace plimsa::ui::test
