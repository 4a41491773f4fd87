/*
 * Draws the item panel with the widget's style, or the application's when there is no widget, and
 * returns the text colours that match the row's selected state.
 */
#include "ui/views/downloads/RowPanel.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "ui/views/look/Palette.h"

namespace plimsa::ui {

RowPanel RowPanel::paint(QPainter* painter, QStyleOptionViewItem panel, const QStyleOptionViewItem& option) {
  // The style gets the panel without text, since the caller draws the row's texts itself.
  panel.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

  const QPalette& pal = option.palette;
  const bool selected = option.state & QStyle::State_Selected;
  RowPanel colours;
  colours.text = selected ? pal.color(QPalette::HighlightedText) : Palette::text(pal);
  colours.secondary = selected ? pal.color(QPalette::HighlightedText) : Palette::secondaryText(pal);
  // On a selected row both colours start as HighlightedText; the alpha alone sets the secondary
  // text apart.
  if (selected) colours.secondary.setAlphaF(Palette::secondaryAlpha);
  return colours;
}

}  // namespace plimsa::ui
