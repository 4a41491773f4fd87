// DemoRound: the longest round of the self-check. It builds a demo environment (the built-in
// news server with the demo groups, throw-away folders, in-memory settings and logins) and a
// real application model over it, then drives the model the way a user would, step by step,
// reading the model's state after each step. The steps share the round's working state
// below; a step that cannot go on ends the round, a failed check never does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/GroupRecords.h"
#include "core/db/SetRecords.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/selfcheck/SelfCheck.h"

namespace plimsa::ui {
class AppModel;
class DemoEnvironment;
}  // namespace plimsa::ui

namespace plimsa::ui::SelfCheck {

class DemoRound {
 public:
  DemoRound(Run& run, std::optional<std::string> snapshots) : run_(run), snapshots_(std::move(snapshots)) {}
  Task<void> play();

 private:
  // Steps 1 to 4: set-up, the state after the start, adding groups, subscribing.
  Task<bool> setUp();
  void afterStart();
  Task<bool> addGroups();
  Task<void> subscribeDemo();
  // Steps 5 to 11: update, one store per group, sorting, searching, opening sets, preview, reading.
  Task<void> update();
  Task<void> stores();
  Task<void> sorting();
  Task<void> searching();
  Task<void> openSets();
  Task<void> previews();
  Task<void> reading();
  // Steps 12 to 15: the download and its files, the downloads view, Saved, Return again.
  // downloadsView(), saved() and the banner check of downloadAgain() read the Downloads and
  // Saved pages and the centre as widgets never shown on screen, bound to the round's model.
  Task<void> download();
  Task<bool> downloadsView();
  Task<void> saved();
  Task<void> downloadAgain();
  // Steps 16 to 24 (look and cards, NZB files, repair, snapshots, menus, the large group, the
  // empty group and removal, protocol rules and quit). The large-group step returns false
  // when the round ends there.
  Task<void> lookChecks();
  Task<void> nzbChecks();
  Task<void> repairRound();
  Task<void> snapshotRound();
  Task<void> menuChecks();
  Task<bool> largeGroup();
  Task<void> emptyGroupAndRemoval();
  Task<void> quit();
  // Ends the round early: the model stops, so no engine or server outlives the run.
  Task<void> endEarly();

  // Steps 13 to 18 (the views of the downloads steps, look and cards, NZB files, repair).
  // Lets the views catch up: polls `done` every 20 ms on the main executor, for at most
  // `limit`; true when it came true.
  Task<bool> settle(std::function<bool()> done, std::chrono::milliseconds limit = std::chrono::seconds(10));

  void check(std::string_view sentence, bool passed, std::string_view detail = {}) {
    run_.report.check(sentence, passed, detail);
  }
  // The display row `row` becomes the whole selection of the list.
  void selectRow(std::int64_t row);

  Run& run_;
  std::optional<std::string> snapshots_;
  std::shared_ptr<DemoEnvironment> env_;
  std::shared_ptr<AppModel> model_;
  std::shared_ptr<BrowserModel> browser_;
  GroupRow demoRow_;
  // Recorded on the way, for later steps.
  std::vector<FileRow> holidayFiles_;
  std::optional<FileRow> firstPicture_;
  std::int64_t bodyMark_ = 0;
  BrowserModel::Targets targets_;
  std::optional<std::int64_t> downloadID_;
  std::optional<DownloadRow> listedRow_;
  std::optional<std::string> unpackFolder_;

  // Steps 20 to 24: menus and folder tools, the large group, the empty group, removal and
  // quit. The large group's row as the model selected it once added; its id is what the
  // later steps and waits use.
  std::optional<GroupRow> bigRow_;
  void menuTable();
  Task<void> goMenu();
  // Remove…, Combine into One Folder… and Clear Finished on three finished downloads; false
  // when fewer are listed, which ends the menu step.
  Task<bool> finishedDownloads();
  Task<void> folderTool();
  Task<void> removeBigGroup();
  Task<void> serverRules();
};

}  // namespace plimsa::ui::SelfCheck
