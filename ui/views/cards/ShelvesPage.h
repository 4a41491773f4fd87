// ShelvesPage: a shelves model as a scrolling column: the caller's header, then one shelf row
// per shelf with cards, 26 points apart, and a slot at the foot for the status bar. Rows are
// made only near the visible stretch and let go far from it. The page owns the vertical
// place (put back each time the model raises its place revision, reported to the model on
// every scroll once the current revision is applied), keeps the focused card's shelf in view,
// and turns the arrow keys into focus moves, Space into a preview and Return into a download
// of the focused card's set.
#pragma once

#include <QAbstractScrollArea>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/observe/Watcher.h"

class QVariantAnimation;

namespace plimsa::ui {

class AppModel;
class ShelfRow;
class ShelvesModel;

class ShelvesPage : public QAbstractScrollArea {
 public:
  static constexpr int spacing = 26;
  static constexpr int bottomPad = 20;
  static constexpr int motionMs = 150;

  // `header` (may be null) becomes the page's first element; `motion` is the milliseconds of
  // the page's and its rows' animated scrolls, 0 for none.
  ShelvesPage(std::shared_ptr<AppModel> model, std::shared_ptr<ShelvesModel> shelves, QWidget* header,
              QWidget* parent = nullptr, int motion = motionMs);
  ~ShelvesPage() override;

  // The status bar below the page (12 points at the sides, 4 above, 8 below); the scrolling
  // content ends above it. None removes it. The page takes ownership.
  void setFoot(QWidget* foot);
  QWidget* foot() const noexcept { return foot_; }

  // The vertical offset shown.
  double offset() const noexcept { return offset_; }
  // Scrolls to `y` (kept within the content), at once.
  void scrollTo(double y);
  std::int64_t placed() const noexcept { return placed_; }
  // The rows made now, by shelf id.
  ShelfRow* rowOf(const std::string& shelf) const;
  std::size_t rowsMade() const noexcept { return rows_.size(); }
  // Where a shelf's row stands in the content; empty for a shelf not shown.
  QRect slotOf(const std::string& shelf) const;
  double contentHeight() const noexcept { return contentHeight_; }
  bool moving() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Slot {
    std::string shelf;
    bool note = false;
    int top = 0;
    int height = 0;
  };

  void apply(ShelvesModel& shelves);
  void restorePlace();
  void relayout();
  void setOffset(double y);
  void keepRows();
  void placeFoot();

  std::weak_ptr<AppModel> model_;
  std::shared_ptr<ShelvesModel> shelves_;
  int motion_;
  QWidget* content_;
  QWidget* header_;
  QWidget* foot_ = nullptr;
  std::vector<Slot> slots_;
  std::map<std::string, ShelfRow*> rows_;
  double offset_ = 0;
  double contentHeight_ = 0;
  std::int64_t placed_ = -1;
  bool shown_ = false;
  bool settingBar_ = false;
  std::optional<std::string> focusShelf_;
  QVariantAnimation* motionAnimation_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
