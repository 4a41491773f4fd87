// CenterView: the middle of the main window whenever a group's list, or a message about why it
// cannot be shown, belongs there. For each centre state of the application model it shows one
// screen: the list table, the group's text posts, a progress screen or a message screen whose
// buttons put things right. Above the list it stacks the notice banners, the coverage line and
// the notes about the list; over the list floats the new-posts line; with the reader open the
// article pane stands below a divider; along the foot runs the status bar. It keeps no state
// of its own, sets the window's title, and each button calls one operation of the model.
//
// The list table is made by a factory and bound through a hook (tests put a stand-in there);
// by default it is the set list's `BrowserTable`.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/observe/Watcher.h"
#include "ui/views/center/CenterScreen.h"
#include "ui/views/center/ListNoteBar.h"

class QStackedWidget;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;
class ArticlePane;
class CenterScreenView;
class CoverageLine;
class NewPostsLine;
class NoteRow;
class NoticeBanners;
class ReaderSplit;
class StatusBar;
class TextPostsList;

class CenterView : public QWidget {
 public:
  // The list table: how it is made and how it is bound to the model.
  struct Table {
    std::function<QWidget*(QWidget* parent)> make;
    std::function<void(QWidget* table, const std::shared_ptr<AppModel>& model)> bind;
  };
  // Everything the view decides in one pass, as a value.
  struct Frame {
    CenterScreen screen;
    std::string title;
    bool banners = false;
    std::optional<std::string> cappedNote;
    std::optional<std::string> partialNote;
    std::optional<ListNoteBar::Content> noteBar;
    bool reader = false;
  };
  static Frame frameOf(const AppModel& model);
  // The title the window takes: the group's name, "Home", or the program's name.
  static std::string titleOf(const AppModel& model);

  explicit CenterView(Table table = {}, QWidget* parent = nullptr);
  ~CenterView() override;

  void bind(const std::shared_ptr<AppModel>& model);
  void present(const Frame& frame);

  // Opens the Settings window ("Open Settings…"); unset, the button does nothing.
  std::function<void()> openSettings;

  const Frame& frame() const noexcept { return frame_; }
  NoticeBanners* banners() const noexcept { return banners_; }
  CoverageLine* coverage() const noexcept { return coverage_; }
  NoteRow* cappedNote() const noexcept { return capped_; }
  NoteRow* partialNote() const noexcept { return partial_; }
  ListNoteBar* noteBar() const noexcept { return noteBar_; }
  NewPostsLine* newPosts() const noexcept { return newPosts_; }
  StatusBar* status() const noexcept { return status_; }
  ArticlePane* article() const noexcept { return article_; }
  TextPostsList* textPosts() const noexcept { return textPosts_; }
  // The list table.
  QWidget* table() const noexcept { return table_; }
  // The split while the reader is open beside the list; none otherwise.
  ReaderSplit* split() const noexcept { return split_; }
  // The screen of the state on show: the table, the text posts or a screen view.
  QWidget* screen() const;
  // The message or progress screen on show; none for the table and the text posts.
  CenterScreenView* screenView() const noexcept { return screenView_; }
  // The list area: the screen with the new-posts line over it.
  QWidget* listArea() const noexcept { return listArea_; }

 private:
  void apply(AppModel& model);
  void act(const CenterScreen& screen, const CenterScreen::Button& button);
  void placeReader(bool open);

  Table tableMaker_;
  QVBoxLayout* column_;
  NoticeBanners* banners_;
  CoverageLine* coverage_;
  NoteRow* capped_;
  NoteRow* partial_;
  ListNoteBar* noteBar_;
  QWidget* body_;
  QVBoxLayout* bodyColumn_;
  QWidget* listArea_;
  QStackedWidget* screens_;
  NewPostsLine* newPosts_;
  QWidget* table_ = nullptr;
  TextPostsList* textPosts_;
  CenterScreenView* screenView_ = nullptr;
  ArticlePane* article_;
  ReaderSplit* split_ = nullptr;
  StatusBar* status_;
  Frame frame_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
