// RowList: the list view under the Downloads and Saved lists: several rows selected at once,
// rows identified by download id, a context menu for the ids a right click applies to, and
// the Space and Delete keys handed to the page, which says whether it took them. A right
// click never changes the selection: the menu's command does that when it is chosen.
#pragma once

#include <QListView>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

class QMenu;

namespace plimsa::ui {

class RowList : public QListView {
 public:
  using Ids = std::set<std::int64_t>;

  explicit RowList(QWidget* parent = nullptr);

  // Set by the page.
  std::function<std::int64_t(int row)> idAt;
  std::function<std::optional<int>(std::int64_t id)> rowOf;
  // Fills the menu for these ids (none: a click outside every row).
  std::function<void(QMenu& menu, const Ids& ids)> fillMenu;
  // True when the page took the key.
  std::function<bool()> onSpace;
  std::function<bool()> onDelete;
  // The user changed the selection.
  std::function<void(const Ids& ids)> onSelection;
  // The viewport's width changed.
  std::function<void(int width)> onWidth;

  // The ids a right click at `point` (viewport coordinates) applies to: the selection when it
  // lands on a selected row, that row alone on another, none outside every row.
  Ids menuIds(const QPoint& point) const;
  // The menu a right click at `point` would open; the caller owns it.
  QMenu* menuAt(const QPoint& point);
  Ids selectedIds() const;
  // Selects exactly these rows without reporting it back.
  void showSelection(const Ids& ids);
  // Runs `change` (a new list of rows) without reporting the selection it drops.
  void withoutReports(const std::function<void()>& change);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  bool showing_ = false;
};

}  // namespace plimsa::ui
