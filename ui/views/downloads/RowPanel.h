// RowPanel: the opening of a painted row of the Downloads and Saved lists: the style's item
// panel under the row (its selection and hover), and the colours of the row's text and its
// secondary text on that panel.
#pragma once

#include <QColor>
#include <QStyleOptionViewItem>

class QPainter;

namespace plimsa::ui {

struct RowPanel {
  QColor text;
  QColor secondary;

  // Draws `panel`, the row's option made ready for its index, without its text; the colours
  // follow `option`, the option the row was given.
  static RowPanel paint(QPainter* painter, QStyleOptionViewItem panel, const QStyleOptionViewItem& option);
};

}  // namespace plimsa::ui
