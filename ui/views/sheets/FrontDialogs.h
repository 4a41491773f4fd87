// FrontDialogs: every question and alert the program raises comes to the front, on top of
// its window, and is the active window, so that it is seen and answered first. A box opened
// while its window is not on screen yet (an alert raised as the program starts) would
// otherwise open under it, and a sheet the program shows after it would cover it. Whenever a
// window of the program is shown, each kept box still open is raised and activated again,
// the one opened last on top.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace plimsa::ui {

class FrontDialogs : public QObject {
 public:
  // Keeps `box` in front from now on until it closes.
  static void keep(QWidget* box);
  // Raises and activates the kept boxes still on show, the last kept on top.
  static void bringForward();
  // The kept boxes on show now, in the order they were kept.
  static std::vector<QWidget*> shown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
  static FrontDialogs& instance();
  void schedule();

  std::vector<QPointer<QWidget>> boxes_;
  bool scheduled_ = false;
};

}  // namespace plimsa::ui
