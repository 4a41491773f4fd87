#include "ui/views/center/CompleteCell.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/model/base/Formatting.h"
#include "ui/views/PlainText.h"
#include "ui/views/center/TextCell.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

CompleteCell::Look CompleteCell::look(std::optional<double> fraction, bool complete) {
  Look look;
  if (!fraction) {
    look.accessibleValue = "not known yet";
    return look;
  }
  look.drawn = true;
  const double share = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
  look.fillShare = share;
  look.tone = complete ? Tone::green : (share < 0.5 ? Tone::red : Tone::orange);
  look.text = percentText(*fraction);
  look.accessibleValue = complete ? std::string("complete") : look.text + ", not complete";
  return look;
}

int CompleteCell::barWidth(int width) { return std::max(width - 44 - 8, 10); }

void CompleteCell::paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const {
  QStyleOptionViewItem option = given;
  initStyleOption(&option, index);
  TextCell::paintBackground(painter, option, index);
  const CellFill fill = TextCell::fillOf(index);
  const Look shown = look(fill.fraction, fill.complete);
  if (!shown.drawn) return;
  const QRectF cell(option.rect);
  const double bar = barWidth(option.rect.width());
  const double top = cell.center().y() - 3;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  QPainterPath track;
  track.addRoundedRect(QRectF(cell.left() + 2, top, bar, 6), 3, 3);
  painter->fillPath(track, Palette::fill(option.palette));
  if (const double filled = shown.fillShare * bar; filled > 0) {
    QPainterPath part;
    part.addRoundedRect(QRectF(cell.left() + 2, top, filled, 6), 3, 3);
    const QColor colour = shown.tone == Tone::green  ? Palette::green(option.palette)
                          : shown.tone == Tone::red ? Palette::red(option.palette)
                                                     : Palette::orange(option.palette);
    painter->fillPath(part, colour);
  }
  QFont small = option.font;
  if (small.pointSizeF() > 0) small.setPointSizeF(std::max(1.0, small.pointSizeF() - 1.5));
  painter->setFont(small);
  painter->setPen(TextCell::toneColour(CellFill::Tone::secondary, option.palette, TextCell::isSelected(option)));
  const double h = QFontMetricsF(small).height();
  painter->drawText(QRectF(cell.right() + 1 - 44 - 2, cell.center().y() - h / 2, 44, h), Qt::AlignRight | Qt::AlignVCenter,
                    qt(shown.text));
  painter->restore();
}

}  // namespace plimsa::ui
