// The widget tests' one QApplication, offscreen, made once and kept to the end of the
// program like the program's own.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace plimsa::ui::test {

inline QApplication& widgetApplication() {
  static int argc = 1;
  static char name[] = "plimsa-tests-ui-widgets";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  return *application;
}

// Switches the application's palette as the desktop does for a running program (light to dark
// or back): every widget is told, which a program that has not entered its event loop skips.
inline void switchApplicationPalette(const QPalette& palette) {
  QApplication::setPalette(palette);
  QEvent changed(QEvent::ApplicationPaletteChange);
  for (QWidget* widget : QApplication::allWidgets()) QApplication::sendEvent(widget, &changed);
}

}  // namespace plimsa::ui::test
