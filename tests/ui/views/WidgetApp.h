// The widget tests' one QApplication, offscreen, made once and kept to the end of the
// program like the program's own.
#pragma once

#include <QApplication>

namespace plimsa::ui::test {

inline QApplication& widgetApplication() {
  static int argc = 1;
  static char name[] = "plimsa-tests-ui-widgets";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  return *application;
}

}  // namespace plimsa::ui::test
