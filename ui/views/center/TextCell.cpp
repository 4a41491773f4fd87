/*
 * Draws a cell in two layers, the style's row background and then one elided line of text. The
 * CellFill under fillRole decides whether there are words at all, and their tone and side, while
 * the words themselves come from the display role, so a model has to supply both. paint takes its
 * string, box and font from paintedTexts, which keeps what is reported and what is drawn the same.
 */
#include "ui/views/center/TextCell.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

CellFill TextCell::fillOf(const QModelIndex& index) {
  const QVariant value = index.data(fillRole);
  return value.canConvert<CellFill>() ? value.value<CellFill>() : CellFill{};
}

bool TextCell::isSelected(const QStyleOptionViewItem& option) { return option.state & QStyle::State_Selected; }

QColor TextCell::toneColour(CellFill::Tone tone, const QPalette& palette, bool selected) {
  // On the selection's highlight every tone but the warnings reads in its text colour.
  if (selected && (tone == CellFill::Tone::label || tone == CellFill::Tone::secondary)) {
    return palette.color(QPalette::HighlightedText);
  }
  switch (tone) {
    case CellFill::Tone::secondary: return Palette::secondaryText(palette);
    case CellFill::Tone::orange: return Palette::orange(palette);
    case CellFill::Tone::red: return Palette::red(palette);
    case CellFill::Tone::label: break;
  }
  return Palette::text(palette);
}

void TextCell::paintBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) {
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
}

std::vector<PaintedTexts::Text> TextCell::paintedTexts(const QStyleOptionViewItem& given, const QModelIndex& index) const {
  QStyleOptionViewItem option = given;
  initStyleOption(&option, index);
  if (fillOf(index).text.empty()) return {};
  // The 2 points taken off each side match the 4 that sizeHint adds: a text 100 wide asks for 104
  // and gets its 100 back here.
  const QRect box = option.rect.adjusted(2, 0, -2, 0);
  const QString text = index.data(Qt::DisplayRole).toString();
  return {{text, elidedShown(text, option.font, Qt::ElideRight, box.width()), box, option.font}};
}

void TextCell::paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const {
  QStyleOptionViewItem option = given;
  initStyleOption(&option, index);
  // Comes before the check for empty texts, so a cell without words still shows the selection and
  // the alternating colour.
  paintBackground(painter, option, index);
  const CellFill fill = fillOf(index);
  // Passes the untouched option, because paintedTexts runs initStyleOption on its own copy.
  const auto texts = paintedTexts(given, index);
  if (texts.empty()) return;
  painter->save();
  painter->setFont(option.font);
  painter->setPen(toneColour(fill.tone, option.palette, isSelected(option)));
  const Qt::Alignment align = (fill.alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  painter->drawText(texts.front().rect, static_cast<int>(align), texts.front().shown);
  painter->restore();
}

QSize TextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // No column is wider than a screen: a long text is not measured past that.
  constexpr int widestCell = 4096;
  // Cut first and measured after, so the hint ends at 4096 + 4 = 4100 wide.
  const QString text = fitted(index.data(Qt::DisplayRole).toString(), QFontMetricsF(option.font), widestCell, 1,
                              Qt::ElideRight);
  return {std::min(option.fontMetrics.horizontalAdvance(text), widestCell) + 4, 24};
}

}  // namespace plimsa::ui
