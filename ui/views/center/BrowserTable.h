// BrowserTable: the list of a group's sets, their files and the posts of grouped titles, as
// a table over the list model (AppModel::browser) that may stand for a list of any length.
// It holds no rows: it asks the list model for each row it paints and follows its three
// counters: a new structure redraws the shown rows and takes the model's selection and top
// row, a new count changes the number of rows and keeps the selection, new content redraws
// the visible rows in place. It reports its top row and scrolling back to the model, and
// sends selection, sorting and expansion to the list model and preview, download, open and
// read to the application model.
//
// While the list model holds only a window of a longer list (an archive's band, or a long
// library list shown band by band), a ListScroller beside the table stands for the whole
// list (its knob and page clicks move the window, Home and End go to the list's ends, and a
// window move keeps Qt's current row on its set); a list held whole scrolls with the
// table's own bar. The column layout is kept in the settings store under
// "PlimsaBrowserTable", never in demo mode (whose settings have no store).
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/model/browser/IndexRanges.h"
#include "ui/model/observe/Watcher.h"

class QMenu;

namespace plimsa::ui {

class AppModel;
class BrowserModel;
class BrowserTableModel;
class CompleteCell;
class FittingScrollView;
class ListScroller;
class NameCell;
class PlimsaTableView;
class TextCell;

class BrowserTable : public QWidget {
 public:
  static constexpr const char* settingsKey = "PlimsaBrowserTable";
  // The columns the user sized by hand, as "2,3": they keep that width in a later session.
  static constexpr const char* draggedKey = "PlimsaBrowserTableDragged";
  static constexpr int rowHeight = 24;

  explicit BrowserTable(QWidget* parent = nullptr);
  ~BrowserTable() override;

  // Shows `model`'s list; null unbinds.
  void bind(const std::shared_ptr<AppModel>& model);

  // The selection the user made, as display rows, and whether Shift or Ctrl extended it.
  // Unset, it becomes the list model's selection (keeping sets selected outside the window
  // when extending); the owner routes it through the application model when that follows
  // the selection with its preview.
  std::function<void(const IndexRanges&, bool)> onSelectionChanged;

  PlimsaTableView* table() const noexcept { return table_; }
  BrowserTableModel* rows() const noexcept { return rows_; }
  ListScroller* scroller() const noexcept { return scroller_; }
  FittingScrollView* fitting() const noexcept { return fitting_; }
  NameCell* nameCell() const noexcept { return nameCell_; }
  QMenu* contextMenu() const noexcept { return menu_; }

  // The counters last applied.
  std::int64_t seenStructure() const noexcept { return seenStructure_; }
  std::int64_t seenContent() const noexcept { return seenContent_; }
  std::int64_t seenCount() const noexcept { return seenCount_; }
  // The list model holds only a window of a longer list.
  bool windowed() const;
  // The width that shows every column at its least (the name's room first): a narrower table
  // scrolls sideways.
  int leastWidth() const;

  // ==== The model's side (BrowserTable.cpp)
  void applyRevisions(std::int64_t structure, std::int64_t content, std::int64_t count);
  void reloadShownRows();
  void showModelSort();
  void restorePlace();

  // ==== The user's side (BrowserTableEvents.cpp)
  void reportTop();
  // The knob for the whole list: (place, length), or none while the list is held whole.
  std::optional<std::pair<double, double>> knobPosition() const;
  bool knobMoved(double value);
  bool pageClicked(bool down);
  bool arrowPressed(bool right);
  // Home or End in a windowed list: the list's first or last set, selected and shown.
  bool endPressed(bool end);
  void toggleRow(int row);
  void sortRequested(int column, Qt::SortOrder order);
  // The row a context menu was asked over (-1: none); the menu's actions act on it.
  void menuRequested(const QPoint& viewportPoint);
  int clickedRow() const noexcept { return clickedRow_; }
  void menuOpen();
  void menuDownload();
  void menuPreview();
  void menuRead();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void unbind();
  void build();
  void buildMenu();
  void selectionChanged();
  void selectRows(const IndexRanges& rows);
  IndexRanges selectedRows() const;
  // The first visible display row and how many are visible.
  std::pair<int, int> visibleRows() const;
  void reloadVisibleRows();
  // The Files / Parts column as wide as its heading and the widest of its texts shown so far.
  void fitFilesColumn();
  void placeScroller();
  void refreshKnob();
  void selectClickedRow();
  void restoreColumns();
  void saveColumns();
  // What the rows stood for when the counters were last applied.
  void noteShownRows();
  // After a window move: Qt's kept places follow their sets to their new rows.
  void followWindowMove();

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<BrowserModel> browser_;
  Watcher watcher_;

  PlimsaTableView* table_ = nullptr;
  BrowserTableModel* rows_ = nullptr;
  NameCell* nameCell_ = nullptr;
  TextCell* textCell_ = nullptr;
  CompleteCell* completeCell_ = nullptr;
  FittingScrollView* fitting_ = nullptr;
  ListScroller* scroller_ = nullptr;
  QMenu* menu_ = nullptr;

  std::int64_t seenStructure_ = -1;
  std::int64_t seenContent_ = -1;
  std::int64_t seenCount_ = 0;
  bool settingSelection_ = false;
  bool isNew_ = true;
  bool placing_ = false;
  int sortOnItsWay_ = 0;
  bool settingSort_ = false;
  // The widest Files / Parts text of the list shown so far; a new list starts again.
  int filesContent_ = 0;

  int clickedRow_ = -1;
  // The sort the header shows, to put back after a click on a column that does not sort.
  int shownSortColumn_ = -1;
  Qt::SortOrder shownSortOrder_ = Qt::DescendingOrder;
  // The window the rows showed: its build, its moves, its start and its opened sets (set
  // index, rows under it), enough to find the set of any row after the window moved.
  struct ShownRows {
    std::int64_t generation = -1;
    std::int64_t moves = 0;
    std::int64_t start = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> opened;
  };
  ShownRows shownRows_;
};

}  // namespace plimsa::ui
