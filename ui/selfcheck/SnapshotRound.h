// SnapshotRound: with a snapshot folder, the demo round drives its model through a fixed
// list of states and draws the view of each, in the light and the dark look, into PNG files
// (SnapshotCatalogue.cpp), checks the opening window, the status bar's one-line fit and a few
// sentences on the way, places the toolbar's sidebar button (SidebarButtonCheck.cpp), draws the
// sample server's path (SampleSnapshots.cpp), and counts the pictures written.
#pragma once

#include <QColor>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"
#include "core/db/SetRecords.h"
#include "core/net/activity/ActivityRecords.h"
#include "ui/selfcheck/SelfCheck.h"
#include "ui/views/drawing/SnapshotDrawing.h"

class QWidget;

namespace plimsa::ui {
class AppModel;
}

namespace plimsa::ui::SelfCheck {

class SnapshotRound {
 public:
  SnapshotRound(Run& run, std::string folder, std::shared_ptr<AppModel> model);
  ~SnapshotRound();
  Task<void> play();

  // The status-bar variants drawn and measured, by name.
  struct StatusVariant {
    std::string name;
    ActivitySnapshot activity;
  };
  static std::vector<StatusVariant> statusVariants(const std::string& groupName);

 private:
  void check(std::string_view sentence, bool passed, std::string_view detail = {}) {
    run_.report.check(sentence, passed, detail);
  }
  Task<void> sleep(double seconds);
  Task<void> draw(SnapshotDrawer::MakeView make, std::string stem, double width, double height, double settle,
                  bool background = true);
  Task<void> openingWindow();
  // The catalogue from "main-cards" to "download-stages" (SnapshotCatalogue.cpp).
  Task<void> catalogue();
  Task<void> statusBarSeries();
  Task<void> sidebarButtonCheck();
  Task<void> sampleSnapshots();

  Run& run_;
  std::string folder_;
  std::shared_ptr<AppModel> model_;
  std::optional<SnapshotLook> look_;
  std::unique_ptr<SnapshotDrawer> drawer_;
  std::int64_t demoGroup_ = 0;
  std::optional<SetRow> pictureSet_;
  std::optional<SetRow> repairSet_;
  std::int64_t layoutFindings_ = 0;
};

}  // namespace plimsa::ui::SelfCheck
