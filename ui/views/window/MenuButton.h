// MenuButton: a tool button with a title that opens its menu at a press, its menu mark beside
// the title. The style draws the mark of such a button in its title's corner, over the
// title's last letters ("Sort by" came out with the mark on its "y"); this one is as wide as
// its title and the mark together and draws the mark after the title.
#pragma once

#include <QToolButton>

namespace plimsa::ui {

class MenuButton : public QToolButton {
 public:
  explicit MenuButton(const QString& title, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int markWidth() const;
};

}  // namespace plimsa::ui
