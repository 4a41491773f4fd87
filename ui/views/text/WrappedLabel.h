// WrappedLabel: a paragraph that wraps at its words, as wide as its text up to its maximum
// width, and as high as the width it is given (never more than that maximum) needs. A plain
// word-wrapped QLabel asks for a guessed width, often half its maximum, while its layout
// reserves the height for the layout's whole width: centred in a column, its sentence came
// out cut to its first line.
#pragma once

#include <QLabel>

namespace plimsa::ui {

class WrappedLabel : public QLabel {
 public:
  explicit WrappedLabel(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;
};

}  // namespace plimsa::ui
