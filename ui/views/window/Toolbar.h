// Toolbar: the main window's toolbar. The sidebar button, Back (with a set page open), the
// cards/list switch, Update with its menu, Load older, Download, Stop, the filter menu and
// the preview-pane switch, then the search field. Every item reads its state from the model
// and every action is one call of the model's or one flag set; the items keep nothing.
// The search field's text is the list's search text; a search starts once the text has
// stayed unchanged for 0.3 s (on the model's clock), and a find request moves the focus
// into the field; Down in the field hands the focus to what it searches (`onDown`).
#pragma once

#include <QToolBar>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/base/ModelTask.h"
#include "ui/model/observe/Watcher.h"

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

namespace plimsa::ui {

class AppModel;

class Toolbar : public QToolBar {
 public:
  static constexpr std::chrono::milliseconds searchWait{300};
  static constexpr const char* searchPrompt = "Search this group";

  explicit Toolbar(QWidget* parent = nullptr);
  ~Toolbar() override;

  void bind(const std::shared_ptr<AppModel>& model);

  QAction* sidebarAction() const noexcept { return sidebar_; }
  QAction* backAction() const noexcept { return back_; }
  QAction* cardsAction() const noexcept { return cards_; }
  QAction* listAction() const noexcept { return list_; }
  QAction* updateAction() const noexcept { return update_; }
  QMenu* updateMenu() const noexcept { return updateMenu_; }
  // Makes the Update arrow's menu for the model now: the amounts, then any part of the group.
  void fillUpdateMenu();
  QAction* loadOlderAction() const noexcept { return loadOlder_; }
  QAction* downloadAction() const noexcept { return download_; }
  QAction* stopAction() const noexcept { return stop_; }
  QAction* filterAction() const noexcept { return filter_; }
  QMenu* filterMenu() const noexcept { return filterMenu_; }
  QAction* previewAction() const noexcept { return preview_; }
  QLineEdit* searchField() const noexcept { return search_; }
  // The filter item's symbol now: filled while a filter or a date range is on.
  const std::string& filterSymbol() const noexcept { return filterSymbol_; }
  // Searches the wait let through so far (each one the model's searchChanged).
  int searchesRun() const noexcept { return *searches_; }
  // An entry of the filter menu by its title; none when there is none.
  QAction* filterEntry(const QString& title) const;

  // Down in the search field: the window moves the focus to the list it searches.
  std::function<void()> onDown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The toolbar meets the content without a line.
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void apply(AppModel& model);
  void restartSearch(AppModel& model);
  QToolButton* buttonOf(QAction* action) const;
  QAction* item(const char* title, const char* symbol, const char* help, bool iconOnly);

  QAction* sidebar_ = nullptr;
  QAction* back_ = nullptr;
  QAction* cards_ = nullptr;
  QAction* list_ = nullptr;
  QAction* showAs_ = nullptr;
  QAction* update_ = nullptr;
  QMenu* updateMenu_ = nullptr;
  QAction* loadOlder_ = nullptr;
  QAction* download_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* filter_ = nullptr;
  QMenu* filterMenu_ = nullptr;
  QAction* dates_ = nullptr;
  QAction* preview_ = nullptr;
  QLineEdit* search_ = nullptr;
  std::string filterSymbol_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
  // The last search text the wait started for, and the find requests last seen.
  std::optional<std::string> waitedFor_;
  std::optional<std::int64_t> findsSeen_;
  ModelTask searchTask_;
  std::shared_ptr<int> searches_ = std::make_shared<int>(0);
  bool applying_ = false;
};

}  // namespace plimsa::ui
