// FormScroll: the part of a sheet that scrolls when the screen is too low for it: its form
// and its lines, with the sheet's button row kept outside it, below, so the buttons are
// always in reach. It asks for the whole height of its content at its width, so that on a
// screen with room the sheet shows everything without a scroll bar, and can be made as low
// as a few lines. A change of the content's height (a warning shown) asks the sheet's
// layout again.
#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace plimsa::ui {

class FormScroll : public QScrollArea {
 public:
  explicit FormScroll(QWidget* parent);

  // The column the scrolled content is laid out in.
  QVBoxLayout* column() const noexcept { return column_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QVBoxLayout* column_;
};

}  // namespace plimsa::ui
