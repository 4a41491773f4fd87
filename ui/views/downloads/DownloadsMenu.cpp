/*
 * Fills a caller's QMenu in one pass: the enabled states are read from the models while building,
 * and the work happens later, when an item is triggered. Both fill functions add their items
 * through dlAddItem, which ties each handler to the menu. Handlers hold the application model
 * weakly, so an open menu does not keep it alive, and a choice made after it is gone does nothing.
 * Commands that return work are passed to startTask, while the others are called directly.
 */
#include "ui/views/downloads/DownloadsMenu.h"

#include <QAction>
#include <QMenu>

#include <vector>

#include "core/download/DownloadUpkeep.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/ViewTask.h"

namespace plimsa::ui {
namespace {

// The per-download items in groups; the group of one-download commands only for one id.
const std::vector<std::vector<DownloadAction>>& downloadsMenuGroups() {
  // Order here is the order on screen. The first action of a group decides for the whole group
  // whether it needs a single download, so one-download commands must not be mixed with others.
  static const std::vector<std::vector<DownloadAction>> groups{
      {DownloadAction::pause, DownloadAction::resume, DownloadAction::retry},
      {DownloadAction::downloadNext, DownloadAction::downloadLast},
      {DownloadAction::showInFinder, DownloadAction::quickLook},
      {DownloadAction::combine, DownloadAction::checkAndRepair, DownloadAction::unpack, DownloadAction::join},
      {DownloadAction::failedFiles, DownloadAction::findRepairFiles, DownloadAction::enterPassword, DownloadAction::checkAgain, DownloadAction::finishWithWhatArrived},
      {DownloadAction::remove},
  };
  return groups;
}

QAction* dlAddItem(QMenu& menu, const char* title, bool enabled, std::function<void()> chosen) {
  QAction* item = menu.addAction(QString::fromUtf8(title));
  item->setEnabled(enabled);
  // The menu is the connection's context and owns the item, so the handler and what it captured go
  // away with the menu at the latest.
  QObject::connect(item, &QAction::triggered, &menu, [chosen = std::move(chosen)] { chosen(); });
  return item;
}

}  // namespace

void DownloadsMenu::fill(QMenu& menu, const std::shared_ptr<AppModel>& model, const Ids& ids) {
  if (!model) return;
  const std::weak_ptr<AppModel> weak = model;
  DownloadsModel& downloads = *model->downloads();
  if (!ids.empty()) {
    bool first = true;
    for (const auto& group : downloadsMenuGroups()) {
      // Skipping comes before the separator, so a left-out group leaves no doubled line. With
      // three ids, a one-download group adds neither items nor a separator.
      if (DownloadActions::isForOneDownload(group.front()) && ids.size() != 1) continue;
      if (!first) menu.addSeparator();
      first = false;
      for (const DownloadAction action : group) {
        const bool enabled = downloads.isEnabled(action, DownloadsPlace::downloads, ids);
        // The ids are captured by copy, because the handler runs after fill has returned and the
        // caller's set may have changed.
        dlAddItem(menu, DownloadActions::title(action), enabled, [weak, ids, action] {
          const auto held = weak.lock();
          if (!held) return;
          // The menu's downloads become the selection, which perform works on.
          held->downloads()->selection.set(ids);
          startTask(*held, held->downloads()->perform(action, DownloadsPlace::downloads));
        });
      }
    }
    return;
  }
  dlAddItem(menu, DownloadWords::clearFinished, downloads.finishedCount() > 0, [weak] {
    if (const auto held = weak.lock()) startTask(*held, held->downloads()->clearFinished());
  });
  dlAddItem(menu, DownloadWords::clearFailed, downloads.failedCount() > 0, [weak] {
    if (const auto held = weak.lock()) held->downloads()->askClearFailed();
  });
  menu.addSeparator();
  dlAddItem(menu, DownloadWords::pauseAll, downloads.activeCount() > 0, [weak] {
    if (const auto held = weak.lock()) startTask(*held, held->downloads()->pauseAllActive());
  });
  dlAddItem(menu, DownloadWords::resumeAll, downloads.pausedCount() > 0, [weak] {
    if (const auto held = weak.lock()) startTask(*held, held->downloads()->resumeAll());
  });
  menu.addSeparator();
  FolderToolItems::fill(menu, model);
}

// The model must not be null here; DownloadsMenu::fill has already returned in that case. Without
// an engine the items still appear, but disabled.
void FolderToolItems::fill(QMenu& menu, const std::shared_ptr<AppModel>& model) {
  const std::weak_ptr<AppModel> weak = model;
  for (const DownloadTool tool : {DownloadTool::checkAndRepair, DownloadTool::unpack, DownloadTool::join}) {
    const std::string title = DownloadWords::folderTitle(tool);
    dlAddItem(menu, title.c_str(), model->engine() != nullptr, [weak, tool] {
      if (const auto held = weak.lock()) held->pickFolder(tool);
    });
  }
}

}  // namespace plimsa::ui
