// The one application object of the benchmarks that draw views, on the offscreen platform so
// that they need no display.
#pragma once

#include <QApplication>

namespace plimsa::bench {

inline QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "plimsa-bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace plimsa::bench
