// CapsuleLabel: a short text with an optional symbol before it, padded inside a capsule that
// is filled, outlined or both. The picture badge of a set card and the badges of a set's facts
// are drawn with it; only their fonts, paddings and colours differ.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>
#include <string>

class QPainter;

namespace plimsa::ui {

struct CapsuleLabel {
  QString text;
  std::optional<std::string> symbol;
  QFont font;
  double padX = 0;
  double padY = 0;
  double gap = 0;  // between the symbol and the text

  // The symbol's side: the text's line height.
  double symbolSide() const;
  QSizeF size() const;
  // Where the text starts, from the capsule's left edge.
  double textX() const;

  // Draws it with its top left corner at `at`: the fill, then the rim (1 pt, inside the
  // capsule's edge), then the symbol and the text in `ink`.
  void paint(QPainter& painter, QPointF at, const QColor& ink, std::optional<QColor> fill,
             std::optional<QColor> rim) const;
};

}  // namespace plimsa::ui
