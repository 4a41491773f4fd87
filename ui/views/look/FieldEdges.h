// FieldEdges: the program's style, over the platform's (or the pictures' Fusion): text fields
// and check boxes get an outline that reads against the window, 3:1 or better. Fusion's own
// outline is the window colour darkened, which on a dark window is nearly the field's fill:
// an empty field or box was all but invisible there.
#pragma once

#include <QColor>
#include <QProxyStyle>

class QPalette;

namespace plimsa::ui {

class FieldEdges : public QProxyStyle {
 public:
  // Takes `base` (none: the application's style now).
  explicit FieldEdges(QStyle* base = nullptr);

  // The outline: as faint as reads at 3:1 on the window and on the fields' fill.
  static QColor edge(const QPalette& palette);
  // Puts the application's style under FieldEdges, once.
  static void install();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

}  // namespace plimsa::ui
