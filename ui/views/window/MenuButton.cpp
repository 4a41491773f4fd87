/*
 * Widens a text-only tool button by the style's menu mark and paints it in three passes: the empty
 * button, the title in the space left of the mark, then the arrow.
 */
#include "ui/views/window/MenuButton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace plimsa::ui {

MenuButton::MenuButton(const QString& title, QWidget* parent) : QToolButton(parent) {
  setText(title);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setPopupMode(QToolButton::InstantPopup);
}

int MenuButton::markWidth() const { return style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this); }

QSize MenuButton::sizeHint() const {
  QSize size = QToolButton::sizeHint();
  size.rwidth() += markWidth();
  return size;
}

void MenuButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  // The style's own mark would stand over the title: this one is drawn after it.
  option.features &= ~QStyleOptionToolButton::HasMenu;
  QStyleOptionToolButton panel = option;
  // The complex control draws a label too, so text and icon are emptied here or the title would
  // appear twice.
  panel.text.clear();
  panel.icon = QIcon();
  painter.drawComplexControl(QStyle::CC_ToolButton, panel);
  const int mark = markWidth();
  QStyleOptionToolButton title = option;
  title.rect = option.rect.adjusted(0, 0, -mark, 0);
  painter.drawControl(QStyle::CE_ToolButtonLabel, title);
  QStyleOption arrow;
  arrow.initFrom(this);
  // For a button 92 wide with a mark of 12, the title gets x 0 to 79 and the arrow, 6 wide, starts
  // at 91 - 12 + 3 - 2 = 80.
  const int side = std::max(5, mark - 6);
  arrow.rect = QRect(option.rect.right() - mark + (mark - side) / 2 - 2, option.rect.center().y() - side / 2, side, side);
  painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
}

}  // namespace plimsa::ui
