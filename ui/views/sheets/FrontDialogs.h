// FrontDialogs: every question and alert the program raises comes to the front, above every
// window of the program, and is the active window, so that it is seen and answered first and
// takes the keys. A box stands over the window the user is in: it is made a dialog of the
// program's window shown or activated last (a sheet, Settings, the main window), which a
// window manager keeps it above and which it hands the keys back to, rather than of the
// window that asked for it, which would be raised with it over the one the user was in. A
// box opened while its window is not on screen yet (an alert raised as the program starts)
// would otherwise open under it, and a sheet the program shows after it would cover it:
// whenever a window of the program is shown, each kept box still open becomes its transient
// where it is (never mapped anew) and is raised and activated again, the one opened last on
// top; a window that goes hands its boxes to the one under it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace plimsa::ui {

class FrontDialogs : public QObject {
 public:
  // Follows the program's windows from now on (at the latest from the first box kept).
  static void watch();
  // Keeps `box` in front from now on until it closes.
  static void keep(QWidget* box);
  // Raises and activates the kept boxes still on show, the last kept on top.
  static void bringForward();
  // The kept boxes on show now, in the order they were kept.
  static std::vector<QWidget*> shown();
  // The program's window a box opened now stands over: the window shown or activated last
  // that is still on show and is no kept box; `fallback` when none is.
  static QWidget* top(QWidget* fallback);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
  static FrontDialogs& instance();
  void schedule();
  bool isBox(const QWidget* widget) const;
  // Each shown box over the top window.
  void stand();
  void noteWindow(QWidget* window);

  std::vector<QPointer<QWidget>> boxes_;
  // The program's windows, the one shown or activated last at the end.
  std::vector<QPointer<QWidget>> windows_;
  bool scheduled_ = false;
};

}  // namespace plimsa::ui
