// TitleFollower: the window's title follows the page its stack shows. Each page keeps its
// own title (a property of the page, whether or not it is a window); the follower gives the
// window the title of the page on show whenever the stack turns to another page or the page
// on show changes its title, so that no page can leave the title of the one before it.
#pragma once

#include <QObject>

class QStackedWidget;
class QWidget;

namespace plimsa::ui {

class TitleFollower : public QObject {
 public:
  // Follows `stack` for `window`; both outlive the follower, which is a child of `stack`.
  TitleFollower(QStackedWidget* stack, QWidget* window);

  // Gives the window the title of the page on show, when it has one.
  void follow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStackedWidget* stack_;
  QWidget* window_;
};

}  // namespace plimsa::ui
