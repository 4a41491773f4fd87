// CaptionLabel: a line or paragraph in the caption font (smaller than the window's) and the
// secondary text tone of the palette it is painted with, so it follows light and dark.
#pragma once

#include <QLabel>

namespace plimsa::ui {

class CaptionLabel : public QLabel {
 public:
  explicit CaptionLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The caption font made from `base`: two points smaller, never below 7.
  static QFont captionFont(const QFont& base);
  // The colour the text is painted in: its foreground role's at the secondary strength.
  QColor paintedColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace plimsa::ui
