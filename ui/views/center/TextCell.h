// TextCell: the painting delegate of a plain column of the large tables: one line of text (the
// display role, shown as PlainText makes it) in the tone, alignment and font its cell fill
// asks, cut at the end. It also holds what every
// cell of the set list shares: the role that carries a cell's fill, the tone colours and the
// row background.
#pragma once

#include <QColor>
#include <QMetaType>
#include <QStyledItemDelegate>

#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/center/BrowserCells.h"

namespace plimsa::ui {

class TextCell : public QStyledItemDelegate, public PaintedTexts {
 public:
  // The role under which a table model hands a cell's whole fill (a CellFill).
  static constexpr int fillRole = Qt::UserRole + 1;

  explicit TextCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  std::vector<Text> paintedTexts(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The fill of a cell, an empty one when its model gives none.
  static CellFill fillOf(const QModelIndex& index);
  static QColor toneColour(CellFill::Tone tone, const QPalette& palette, bool selected);
  // The selection or alternating background the style draws under every cell.
  static void paintBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
  static bool isSelected(const QStyleOptionViewItem& option);
};

}  // namespace plimsa::ui

Q_DECLARE_METATYPE(plimsa::ui::CellFill)
