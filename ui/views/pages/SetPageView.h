// SetPageView: the page of one open set: its banner, a header about its files, and the files
// as a grid of file cards or as a table (Name, Size, Parts, Date), as the model's layout
// choice says. The page is worked from the keyboard: a click selects a file, Space previews,
// Return downloads (the selected file, or the whole set), the arrows move the selection
// (up and down by a grid row) and Escape closes the page. Everything it shows is the
// application model's; it keeps only the grid's column count.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/SetRecords.h"
#include "ui/model/observe/Watcher.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QTableView;

namespace plimsa::ui {

class AppModel;
class FileCard;
class SetBanner;
class SymbolLabel;

// The files of the set as a table; rows in the model's order, never sorted.
class SetFilesTable : public QAbstractTableModel {
 public:
  enum Column { name, size, parts, date };
  static const char* symbolOf(FileKind kind);
  // The font of the figures' columns: digits of equal width, so the columns line up.
  static QFont figuresFont();

  explicit SetFilesTable(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void setFiles(const std::vector<FileRow>& files);
  const std::vector<FileRow>& files() const noexcept { return files_; }
  std::optional<int> rowOf(std::int64_t id) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<FileRow> files_;
};

// The header above the files: title row with the count (or a spinner) and the layout
// picker, the truncation line, the missing-parts line and the hint.
class SetPageHeader : public QWidget {
 public:
  static constexpr const char* hint =
      "A click selects a file. Space shows a picture, Return downloads: the selected file, or the whole set when "
      "none is selected.";
  static constexpr const char* repairable =
      "Some parts are missing. The repair files may be able to fix that after downloading.";
  static constexpr const char* unrepairable = "Some parts are missing and the set has no repair files.";
  // "Only the first 2,000 files of “<name>” are listed. Downloading the set fetches all of them."
  static QString truncationLine(const SetRow& set);
  // The missing-parts sentence; empty for a complete set.
  static QString missingLine(const SetRow& set);

  SetPageHeader(const SetRow& set, QWidget* parent = nullptr);
  // The lines that speak of the set, for another set shown in the same header.
  void setSet(const SetRow& set);
  void showState(std::size_t count, bool loading, bool truncated, bool asList);

  std::function<void(bool asList)> chose;

  QLabel* count() const noexcept { return count_; }
  QProgressBar* spinner() const noexcept { return spinner_; }
  QLabel* truncation() const noexcept { return truncation_; }
  QLabel* missing() const noexcept { return missing_; }
  QAbstractButton* cardsButton() const noexcept { return cards_; }
  QAbstractButton* listButton() const noexcept { return list_; }

 private:
  QLabel* count_;
  QProgressBar* spinner_;
  QWidget* truncationRow_;
  QLabel* truncation_;
  QWidget* missingRow_;
  QLabel* missing_;
  QAbstractButton* cards_;
  QAbstractButton* list_;
};

// The grid of file cards: as many columns as fit (150 to 220 points, 12 apart), cards made
// only once their row comes near the visible stretch.
class FileCardGrid : public QWidget {
 public:
  static constexpr int leastColumn = 150;
  static constexpr int mostColumn = 220;
  static constexpr int gap = 12;
  static constexpr int sides = 20;
  static constexpr int bottom = 24;

  // max(1, ⌊(width + 12) / 162⌋) for the width inside the side paddings.
  static int columnsFor(int width);

  explicit FileCardGrid(QWidget* parent = nullptr);

  void setFiles(const std::vector<FileRow>& files, std::optional<std::int64_t> selected);
  void setSelected(std::optional<std::int64_t> selected);
  // The stretch of the grid on screen, in its own coordinates.
  void setVisibleStretch(int top, int bottom);
  int columns() const;
  // The cards made so far, by list position.
  std::size_t cardsMade() const noexcept { return made_; }
  FileCard* cardAt(std::size_t index) const;

  std::function<void(std::int64_t id)> clicked;
  std::function<void(std::int64_t id, QPoint global)> menuAsked;
  std::function<void(int columns)> columnsChanged;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int cardWidth(int width) const;
  int rowHeight(int width) const;
  void place();
  FileCard* cardUnder(QPoint pos) const;
  // A card for the file at `index`: a spare one refilled, else a new one.
  FileCard* cardFor(std::size_t index);

  std::vector<FileRow> files_;
  std::vector<FileCard*> cards_;
  // Cards of files no longer listed, hidden, kept for the next files that come into view.
  std::vector<FileCard*> spare_;
  // The height of a card's row at a card width (one probe card measures it), while the font
  // stays the same.
  mutable std::optional<std::pair<int, int>> rowHeightAt_;
  std::size_t made_ = 0;
  std::optional<std::int64_t> selected_;
  int stretchTop_ = 0;
  int stretchBottom_ = 0;
  int reported_ = -1;
};

class SetPageView : public QWidget {
 public:
  static constexpr int startColumns = 4;

  // The selection after a step: the first file when none (or a missing one) is selected,
  // else the file `step` places on, held within the list; none for an empty list.
  static std::optional<std::int64_t> stepped(const std::vector<FileRow>& files, std::optional<std::int64_t> selected,
                                             int step);

  SetPageView(std::shared_ptr<AppModel> model, SetRow set, QWidget* parent = nullptr);
  ~SetPageView() override;

  const SetRow& set() const noexcept { return set_; }
  int columns() const noexcept { return columns_; }
  bool asList() const noexcept { return asList_; }
  // Shows `set` as a page made for it would: the banners, the header's lines and the title
  // speak of it, the files scroll from the top, and the files and the selection follow the
  // model. The window keeps one page and refills it, so that opening a set makes no widgets.
  void open(SetRow set);
  // Moves the selection by a step (the arrow keys).
  void move(int step);
  // The window's status bar along the page's foot; the page takes it.
  void setFoot(QWidget* foot);

  // ---- The parts, for the tests and the self-check.
  SetBanner* banner() const;
  SetPageHeader* header() const;
  FileCardGrid* grid() const noexcept { return grid_; }
  QTableView* table() const noexcept { return table_; }
  SetFilesTable* tableModel() const noexcept { return tableModel_; }
  QScrollArea* cardsScroll() const noexcept { return scroll_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void apply(AppModel& model);
  void select(std::int64_t id);
  void space();
  void enter();
  void reportStretch();
  void applyTitle();

  std::weak_ptr<AppModel> model_;
  SetRow set_;
  int columns_ = startColumns;
  bool asList_ = false;
  bool syncing_ = false;
  QStackedWidget* layouts_;
  QScrollArea* scroll_;
  SetBanner* fullBanner_;
  SetBanner* compactBanner_;
  SetPageHeader* cardsHeader_;
  SetPageHeader* listHeader_;
  FileCardGrid* grid_;
  QTableView* table_;
  SetFilesTable* tableModel_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
