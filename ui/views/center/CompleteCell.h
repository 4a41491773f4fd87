// CompleteCell: the painting delegate of the set list's completeness column: a small bar of
// the share present (green when complete, red below half, orange otherwise) and the whole
// percentage, right-aligned in the last 46 points. A row without a figure draws nothing.
#pragma once

#include <QFont>
#include <QStyledItemDelegate>

#include <optional>
#include <string>

#include "ui/views/drawing/LayoutCheck.h"

namespace plimsa::ui {

class CompleteCell : public QStyledItemDelegate, public PaintedTexts {
 public:
  enum class Tone { green, orange, red };
  // What a cell of a fraction and completeness shows.
  struct Look {
    bool drawn = false;
    // The filled share of the bar, 0 to 1; no fill at 0.
    double fillShare = 0;
    Tone tone = Tone::orange;
    std::string text;
    std::string accessibleValue;
    bool operator==(const Look&) const = default;
  };
  static Look look(std::optional<double> fraction, bool complete);
  // The bar's length in a cell `width` points wide beside a percentage of `figure` points
  // (44 unless told): never below 10.
  static int barWidth(int width, int figure = 44);
  // The room the percentage takes at the end of a cell of the list's `font`: "100 %" whole in
  // the small font it is drawn in, and never less than 44 points.
  static int figureWidth(const QFont& font);

  explicit CompleteCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  std::vector<Text> paintedTexts(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace plimsa::ui
