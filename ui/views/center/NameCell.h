// NameCell: the painting delegate of the set list's name column. From the leading edge: the
// row's indentation, a 16-point disclosure arrow (hidden on files and on rows still
// loading), 3 points, a 17-point kind symbol, 5 points, then the name cut in the middle, up to
// 2 points before the trailing edge. The arrow is not a widget: the table hit-tests a press
// against disclosureRect and reports it through onToggle.
#pragma once

#include <QStyledItemDelegate>

#include <functional>

#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/center/BrowserCells.h"

namespace plimsa::ui {

class NameCell : public QStyledItemDelegate, public PaintedTexts {
 public:
  explicit NameCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  // Called with the cell whose arrow was pressed; unset, a press on the arrow does nothing.
  std::function<void(const QModelIndex&)> onToggle;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The name, cut in the middle: it gives way first where the column is narrow.
  std::vector<Text> paintedTexts(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Where the arrow of a cell of `fill` lies; empty when the row shows none.
  static QRect disclosureRect(const QRect& cell, const CellFill& fill);
  static QRect iconRect(const QRect& cell, const CellFill& fill);
  // A press at `point` in the cell at `index` (shown at `cell`): true, after calling
  // onToggle when set, when it hit the arrow.
  bool press(const QModelIndex& index, const QRect& cell, const QPoint& point) const;
};

}  // namespace plimsa::ui
