// DownloadsView: the page of every download the engine knows. Nothing of its own: it draws
// the downloads model's rows in the model's order as painted rows (DownloadRowView), keeps the
// list's selection in the model, and carries the bar along its foot: where downloads go, the
// activity button, the sort menu, Clear Finished and the list-wide "More" menu. With no
// download at all it shows the empty page instead of the list. The questions and sheets its
// commands raise are presented by the window's download dialogs.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/model/observe/Watcher.h"

class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace plimsa::ui {

class AppModel;
class DownloadRowView;
class DownloadsActivityButton;
class DownloadsBar;
class DownloadsBarNote;
class DownloadsListModel;
class EmptyPage;
class RowList;

class DownloadsView : public QWidget {
 public:
  static constexpr const char* title = "Downloads";
  static constexpr const char* emptyTitle = "No downloads yet";
  static constexpr const char* emptySymbol = "arrow.down.circle";
  static constexpr const char* sortHelp =
      "The order of this list. Choosing the same order again turns it round. It does not change which download is "
      "fetched first.";
  static constexpr const char* clearFinishedHelp =
      "Takes finished downloads off this list. Their files stay, and they stay in Saved.";
  static constexpr const char* more = "More";
  // The File menu's command the empty page points to.
  static constexpr const char* openNZBCommand = "Open NZB\u2026";
  static QString emptyDescription();

  explicit DownloadsView(QWidget* parent = nullptr);
  ~DownloadsView() override;
  void bind(const std::shared_ptr<AppModel>& model);

  // ---- For the tests.
  RowList* list() const noexcept { return list_; }
  DownloadsListModel* rows() const noexcept { return rows_; }
  DownloadRowView* rowView() const noexcept { return rowView_; }
  EmptyPage* emptyPage() const noexcept { return empty_; }
  bool showsList() const;
  QToolButton* sortButton() const noexcept { return sort_; }
  QMenu* sortMenu() const noexcept { return sortMenu_; }
  QPushButton* clearFinished() const noexcept { return clearFinished_; }
  QToolButton* moreButton() const noexcept { return more_; }
  DownloadsBarNote* note() const noexcept { return note_; }
  DownloadsActivityButton* activity() const noexcept { return activity_; }
  // The "More" menu as it would open now; the caller owns it.
  QMenu* moreMenu();

 private:
  void apply(AppModel& model);
  bool spacePressed();

  QStackedWidget* stack_;
  EmptyPage* empty_;
  RowList* list_;
  DownloadsListModel* rows_;
  DownloadRowView* rowView_;
  DownloadsBar* bar_;
  DownloadsBarNote* note_;
  DownloadsActivityButton* activity_;
  QToolButton* sort_;
  QMenu* sortMenu_;
  QPushButton* clearFinished_;
  QToolButton* more_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
