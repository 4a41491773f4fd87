// The Qt side of the interface's tests: one QCoreApplication for the test program, and Qt's
// event loop run on the test's thread until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

#include "support/RunTask.h"

namespace plimsa::ui::test {

inline QCoreApplication& qtApplication() {
  static int argc = 1;
  static char name[] = "plimsa-tests-ui";
  static char* argv[] = {name, nullptr};
  // Made once and kept to the end of the program, like the application's own.
  static auto* application = new QCoreApplication(argc, argv);
  return *application;
}

// Runs Qt's event loop until `done` holds; false when it still does not after the limit.
inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::seconds limit = plimsa::test::kTaskLimit) {
  qtApplication();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The wait below returns with the first event, at the latest this timer's.
    QTimer::singleShot(10, [] {});
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace plimsa::ui::test
