/*
 * Paints a name cell and answers presses on its arrow from the same geometry. No row state is
 * kept: paint, paintedTexts and press each read the CellFill afresh and take their rectangles from
 * disclosureRect and iconRect, so the arrow drawn and the arrow hit agree. paintedTexts settles
 * the label's place, font and cut, and paint draws what it returns.
 */
#include "ui/views/center/NameCell.h"

#include <QPainter>

#include "ui/platform/Symbols.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/center/TextCell.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

QRect NameCell::disclosureRect(const QRect& cell, const CellFill& fill) {
  if (fill.disclosure == CellFill::Disclosure::hidden) return {};
  return {cell.left() + fill.indent, cell.center().y() - 7, 16, 16};
}

QRect NameCell::iconRect(const QRect& cell, const CellFill& fill) {
  // The arrow's 16 points count even when it is hidden, so symbols at one indent line up: cell
  // left 0 and indent 20 put the symbol at 39.
  return {cell.left() + fill.indent + 16 + 3, cell.center().y() - 8, 17, 17};
}

bool NameCell::press(const QModelIndex& index, const QRect& cell, const QPoint& point) const {
  // A hidden arrow gives an empty rectangle, which contains no point, so the press is left to the
  // caller.
  if (!disclosureRect(cell, TextCell::fillOf(index)).contains(point)) return false;
  if (onToggle) onToggle(index);
  return true;
}

void NameCell::paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const {
  QStyleOptionViewItem option = given;
  initStyleOption(&option, index);
  TextCell::paintBackground(painter, option, index);
  const CellFill fill = TextCell::fillOf(index);
  const bool selected = TextCell::isSelected(option);
  const QColor soft = TextCell::toneColour(CellFill::Tone::secondary, option.palette, selected);
  // The painter is shared with other cells; antialiasing, font and pen must not leak out of this
  // one.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (const QRect arrow = disclosureRect(option.rect, fill); !arrow.isEmpty()) {
    // The arrow is drawn at 10 points in the middle of its 16-point square.
    const char* name = fill.disclosure == CellFill::Disclosure::open ? "chevron.down" : "chevron.right";
    Symbols::draw(*painter, QRectF(arrow).adjusted(3, 3, -3, -3), name, soft);
  }
  const QRect icon = iconRect(option.rect, fill);
  if (!fill.symbol.empty()) Symbols::draw(*painter, QRectF(icon), fill.symbol, soft);
  for (const Text& text : paintedTexts(given, index)) {
    painter->setFont(text.font);
    painter->setPen(TextCell::toneColour(fill.tone, option.palette, selected));
    painter->drawText(text.rect, Qt::AlignLeft | Qt::AlignVCenter, text.shown);
  }
  painter->restore();
}

std::vector<PaintedTexts::Text> NameCell::paintedTexts(const QStyleOptionViewItem& given, const QModelIndex& index) const {
  QStyleOptionViewItem option = given;
  initStyleOption(&option, index);
  const CellFill fill = TextCell::fillOf(index);
  const QRect icon = iconRect(option.rect, fill);
  // QRect::right() is the last pixel inside, hence the extra 1. For a cell 200 wide at 0 with no
  // indent, the symbol ends at 35, and the label starts at 41, is 157 wide and ends at 197.
  const QRect label(icon.right() + 1 + 5, option.rect.top(), option.rect.right() - 2 - (icon.right() + 5),
                    option.rect.height());
  // A deep indent in a narrow column can bring the width to zero or below; paint then draws no
  // name.
  if (fill.text.empty() || label.width() <= 0) return {};
  QFont font = option.font;
  font.setWeight(fill.medium ? QFont::Medium : QFont::Normal);
  const QString whole = index.data(Qt::DisplayRole).toString();
  return {{whole, elidedShown(whole, font, Qt::ElideMiddle, label.width()), label, font, false, true}};
}

}  // namespace plimsa::ui
