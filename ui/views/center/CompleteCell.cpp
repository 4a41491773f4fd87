/*
 * Paints a completeness bar with its percentage. look turns the fraction and the complete flag
 * into a plain value, from which paint draws the bar; the figure's place and font come from
 * paintedTexts, so what that method reports is what is painted.
 */
#include "ui/views/center/CompleteCell.h"

#include <QPainter>
#include <QFontMetrics>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/model/base/Formatting.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/center/TextCell.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

// The flag, not the share, decides on green: 0.42 incomplete is red, 0.5 incomplete is orange, and
// any share marked complete is green. No fraction gives a look that draws nothing but still has an
// accessible value.
CompleteCell::Look CompleteCell::look(std::optional<double> fraction, bool complete) {
  Look look;
  if (!fraction) {
    look.accessibleValue = "not known yet";
    return look;
  }
  look.drawn = true;
  // NaN is caught first because clamp would pass it through into the bar's width.
  const double share = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
  look.fillShare = share;
  look.tone = complete ? Tone::green : (share < 0.5 ? Tone::red : Tone::orange);
  look.text = percentText(*fraction);
  look.accessibleValue = complete ? std::string("complete") : look.text + ", not complete";
  return look;
}

// The 8 is 2 before the bar, 4 between bar and figure and 2 after the figure. A cell of 120 with a
// figure of 44 gets a bar of 68; one of 50 would get -2 and is held at 10.
int CompleteCell::barWidth(int width, int figure) { return std::max(width - figure - 8, 10); }

namespace {

QFont completeFigureFont(const QFont& font) {
  QFont small = font;
  // A font set in pixels reports a point size of -1 and is left as it is.
  if (small.pointSizeF() > 0) small.setPointSizeF(std::max(1.0, small.pointSizeF() - 1.5));
  return small;
}

}  // namespace

int CompleteCell::figureWidth(const QFont& font) {
  return std::max(44, QFontMetrics(completeFigureFont(font)).horizontalAdvance(qt(look(1.0, true).text)) + 2);
}

void CompleteCell::paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const {
  QStyleOptionViewItem option = given;
  initStyleOption(&option, index);
  TextCell::paintBackground(painter, option, index);
  const CellFill fill = TextCell::fillOf(index);
  const Look shown = look(fill.fraction, fill.complete);
  if (!shown.drawn) return;
  const QRectF cell(option.rect);
  const double bar = barWidth(option.rect.width(), figureWidth(option.font));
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
  // The bar was filled without a pen, so the text needs one set here.
  painter->setPen(TextCell::toneColour(CellFill::Tone::secondary, option.palette, TextCell::isSelected(option)));
  for (const Text& text : paintedTexts(given, index)) {
    painter->setFont(text.font);
    painter->drawText(text.rect, Qt::AlignRight | Qt::AlignVCenter, text.shown);
  }
  painter->restore();
}

std::vector<PaintedTexts::Text> CompleteCell::paintedTexts(const QStyleOptionViewItem& given, const QModelIndex& index) const {
  QStyleOptionViewItem option = given;
  initStyleOption(&option, index);
  const CellFill fill = TextCell::fillOf(index);
  const Look shown = look(fill.fraction, fill.complete);
  if (!shown.drawn || shown.text.empty()) return {};
  const QFont small = completeFigureFont(option.font);
  const int h = QFontMetrics(small).height();
  const int figure = figureWidth(option.font);
  // QRect::right() is one less than the true edge, hence the added 1. In a cell of 120 starting at
  // 0 a figure of 44 runs from 74 to 118.
  const QRect room(option.rect.right() + 1 - figure - 2, option.rect.center().y() - h / 2, figure, h);
  return {{qt(shown.text), qt(shown.text), room, small}};
}

}  // namespace plimsa::ui
