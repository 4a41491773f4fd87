// MainWindow: the program's one main window (1320 by 800, object name "main"). A split view
// of the sidebar and the detail area, the toolbar with the search field, the right bar with
// the preview pane beside the list, the questions, and the target for dropped files. It
// draws nothing of its own: what shows is read from the application model, and every action
// is one call of the model's. The detail views, the inspector and the sheets of later work
// are placeholders that name what will stand there. Closing it takes the quit path.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/app/AppModelTypes.h"
#include "ui/model/observe/Watcher.h"
#include "ui/views/center/CenterView.h"

class QLabel;
class QSplitter;
class QStackedWidget;

namespace plimsa::ui {

class AppModel;
class CoverageLine;
class Questions;
class DownloadDialogs;
class DownloadsView;
class SavedView;
class SetPageView;
class RightBar;
class Sheets;
class Sidebar;
class StatusBar;
class Toolbar;
class WindowSeam;

class MainWindow : public QMainWindow {
 public:
  struct Hooks {
    std::function<void()> close;
    // Opens dropped files: each call carries one file. Unset: the session's outside-open
    // path while the model has a session, else the model's NZB import.
    std::function<void(std::vector<std::string>)> dropped;
    // Opens the Settings window (the centre's "Open Settings…").
    std::function<void()> openSettings;
    // The centre's list table; unset, a stand-in.
    CenterView::Table table;
  };

  // What the detail column shows.
  enum class Detail { center, downloads, saved, setPage, home, cards };
  struct DetailInputs {
    bool opening = false;
    std::optional<SidebarItem> sidebar;
    bool setOpen = false;
    bool showsHome = false;
    bool showsCards = false;
  };
  // The first rule that holds: opening, Downloads, Saved, a set page, Home, cards, the centre.
  static Detail detailOf(const DetailInputs& in);
  static const char* detailName(Detail detail);

  static constexpr int defaultWidth = 1320;
  static constexpr int defaultHeight = 800;
  // The widths the window is laid out for, with and without the sidebar: narrowed below the
  // first, the sidebar collapses; below them the panes take less and the toolbar overflows.
  static constexpr int roomyWidthWithSidebar = 1240;
  static constexpr int roomyWidthWithoutSidebar = 1010;
  // The least the content can be made: half of a 1920-point screen holds it with the sidebar.
  static constexpr int leastWidthWithoutSidebar = 700;
  static constexpr int leastWidthWithSidebar = leastWidthWithoutSidebar + 190;
  static constexpr int leastHeight = 508;
  static constexpr int sidebarLeast = 190;
  static constexpr int sidebarIdeal = 230;
  static constexpr int sidebarMost = 360;

  explicit MainWindow(Hooks hooks);
  ~MainWindow() override;

  // Shows `model` anew (after a change of model).
  void showModel(const std::shared_ptr<AppModel>& model, const std::string& title);
  // Brings the window back to the front, restored when it was minimised.
  void bringToFront();

  // ---- The parts, for the tests and the self-check.
  Sidebar* sidebar() const noexcept { return sidebar_; }
  Toolbar* toolbar() const noexcept { return toolbar_; }
  RightBar* rightBar() const noexcept { return rightBar_; }
  Questions* questions() const noexcept { return questions_; }
  Sheets* sheets() const noexcept { return sheets_; }
  DownloadDialogs* downloadDialogs() const noexcept { return downloadDialogs_; }
  WindowSeam* seam() const noexcept { return seam_; }
  // The centre, its foot and its coverage line.
  CenterView* center() const noexcept { return center_; }
  StatusBar* status() const noexcept;
  CoverageLine* coverage() const noexcept;
  QSplitter* splitter() const noexcept { return splitter_; }
  // The content's least size now.
  QSize leastContentSize() const;
  // The content's least size: the layout's own, except where the screen has less room (a
  // small screen, a large scale factor), where it yields to the room the screen leaves the
  // content (its free room less the window's frame and toolbar), so that the whole window
  // can always be seen.
  static QSize leastSize(bool sidebar, std::optional<QSize> room);
  Detail detail() const noexcept { return detail_; }
  // The detail view on show.
  QWidget* detailView() const;
  // Filter changes that rebuilt the list so far.
  int filterRuns() const noexcept { return *filterRuns_; }

  // Opens dropped local files, one opening per file; false when none of `urls` is a file.
  bool openDropped(const QList<QUrl>& urls);
  // A drag is taken only when it carries at least one file.
  static bool acceptsDrag(const QList<QUrl>& urls);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Reacted;

  void apply(AppModel& model);
  void react(AppModel& model);
  void showDetail(AppModel& model, Detail detail);
  void applySidebar(bool shown);
  // Sizes and places the window within its screen's free room.
  void fitScreen();
  // Fits again when the frame is not the one the last fit took off.
  void refitOnNewFrame();
  // The cards pages and the inspector of `model`; placeholders without one.
  void showPages(const std::shared_ptr<AppModel>& model);
  void splitterMoved();
  // The focus into the list the search field searches (the set list, the cards, the downloads).
  void focusSearched();

  Hooks hooks_;
  // The free room of the screen the window is on; none while it is on no screen (pictures).
  std::optional<QSize> screenRoom_;
  // The frame the last fit took off the screen's room.
  QSize fittedFrame_;
  bool sidebarShown_ = true;
  bool followsScreen_ = false;
  // The window is being fitted to its screen (not narrowed by the user).
  bool fitting_ = false;
  Toolbar* toolbar_;
  QSplitter* splitter_;
  Sidebar* sidebar_;
  RightBar* rightBar_;
  QWidget* inspectorSlot_;
  QStackedWidget* details_;
  CenterView* center_;
  // The set page, made at the first opening of a set and kept for every later one; out of
  // the stack while another view shows.
  SetPageView* page_ = nullptr;
  DownloadsView* downloads_ = nullptr;
  SavedView* saved_ = nullptr;
  Detail detail_ = Detail::center;
  Questions* questions_;
  Sheets* sheets_;
  DownloadDialogs* downloadDialogs_;
  WindowSeam* seam_;
  bool applying_ = false;
  std::unique_ptr<Reacted> reacted_;
  std::shared_ptr<int> filterRuns_ = std::make_shared<int>(0);
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
  Watcher reactions_;
};

}  // namespace plimsa::ui
