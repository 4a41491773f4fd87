// SavedView: the list of finished downloads the library still knows, "Saved". It lets the
// user narrow the list by words of the titles, select rows, act on them through each row's
// buttons (SavedRowView), the context menu (SavedMenu) and the Space key, and forget the whole
// list. Everything it shows lives in the downloads model; the questions its actions raise
// are presented by the window's download dialogs. It loads the list again each time it comes
// on screen and each time the program becomes active, so a disk plugged in meanwhile or a
// folder moved back shows at once.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "ui/model/observe/Watcher.h"
#include "ui/views/downloads/SavedRowView.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace plimsa::ui {

class AppModel;
class DownloadsActivityButton;
class DownloadsBar;
class DownloadsBarNote;
class EmptyPage;
class RowList;
class SavedListModel;

class SavedView : public QWidget {
 public:
  static constexpr const char* emptySymbol = "tray.full";
  static QString clearHelp();

  explicit SavedView(QWidget* parent = nullptr);
  ~SavedView() override;
  void bind(const std::shared_ptr<AppModel>& model);

  // What the detail lines are read against; the computer's clock, calendar, locale and home
  // folder unless set.
  std::function<SavedRowView::Reading()> reading;

  // ---- For the tests.
  RowList* list() const noexcept { return list_; }
  SavedListModel* rows() const noexcept { return rows_; }
  SavedRowView* rowView() const noexcept { return rowView_; }
  EmptyPage* emptyPage() const noexcept { return empty_; }
  QLineEdit* search() const noexcept { return search_; }
  QLabel* noMatch() const noexcept { return noMatch_; }
  QPushButton* clearSaved() const noexcept { return clear_; }
  DownloadsBarNote* note() const noexcept { return note_; }
  DownloadsActivityButton* activity() const noexcept { return activity_; }
  // Which of the three faces shows.
  enum class Face { empty, list, noMatch };
  Face face() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void applyRows(AppModel& model);
  void applySelection(AppModel& model);
  bool spacePressed();
  void refresh();

  QStackedWidget* stack_;
  EmptyPage* empty_;
  QWidget* page_;
  QLineEdit* search_;
  QStackedWidget* results_;
  RowList* list_;
  QLabel* noMatch_;
  SavedListModel* rows_;
  SavedRowView* rowView_;
  DownloadsBar* bar_;
  DownloadsBarNote* note_;
  DownloadsActivityButton* activity_;
  QPushButton* clear_;
  std::weak_ptr<AppModel> model_;
  Watcher rowsWatcher_;
  Watcher selectionWatcher_;
};

}  // namespace plimsa::ui
