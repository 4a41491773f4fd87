// The views' tests: an application model on the test's thread (its loop is the model's main
// executor and its clock the model's clock), the offscreen QApplication, and a way to let
// both settle: the model's ready work, then Qt's posted events, until neither has any left.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <cstdint>
#include <string>

#include "ui/model/app/AppKit.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {

class ViewTest : public AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    widgetApplication();
    // A view test makes, lays out and paints widgets in its own body, and Qt loads its fonts
    // and image plugins at the first such test of a run: those stalls are the test's own, so
    // here they are noted in the run's report and fail nothing. The model's work is held to
    // the limit by the model tests and the self-check.
    stallsFail = false;
  }

  // A subscribed group of `posts` made-up posts, listed and selected in the sidebar.
  std::int64_t shownGroup(const std::string& name, std::int64_t posts = 40) {
    const auto id = subscribedGroup(name, posts);
    run(model->reloadGroups());
    run(model->select(SidebarItem::ofGroup(id), false));
    return id;
  }

  // A few rounds of the model's loop and Qt's events: watchers post their passes, passes
  // post Qt work (queued adjustments, deferred deletes), which may touch the model again.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      loop.poll();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }
};

}  // namespace plimsa::ui::test
