/*
 * Builds either the single clearing command or groups of actions for the given ids, and connects
 * each item to a task on the model. Enabled states are read once, while the menu is filled; the
 * work starts only when an item is triggered.
 */
#include "ui/views/downloads/SavedMenu.h"

#include <QAction>
#include <QMenu>

#include <vector>

#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/ViewTask.h"

namespace plimsa::ui {

void SavedMenu::fill(QMenu& menu, const std::shared_ptr<AppModel>& model, const std::set<std::int64_t>& ids) {
  if (!model) return;
  // The handlers hold the model weakly, so an open menu does not keep it alive; once it is gone, a
  // chosen item does nothing.
  const std::weak_ptr<AppModel> weak = model;
  DownloadsModel& downloads = *model->downloads();
  if (ids.empty()) {
    QAction* clear = menu.addAction(QString::fromUtf8(DownloadWords::clearSavedList));
    clear->setEnabled(!downloads.saved().empty());
    QObject::connect(clear, &QAction::triggered, &menu, [weak] {
      if (const auto held = weak.lock()) startTask(*held, held->downloads()->askClearSaved());
    });
    return;
  }
  using Group = std::vector<DownloadAction>;
  std::vector<Group> groups{
      {DownloadAction::quickLook, DownloadAction::showInFinder},
      {DownloadAction::combine, DownloadAction::checkAndRepair, DownloadAction::unpack, DownloadAction::join},
      {DownloadAction::removeFromSaved, DownloadAction::moveToTrash},
  };
  // For a single id, open goes ahead of quickLook in the first group.
  if (ids.size() == 1) groups.front().insert(groups.front().begin(), DownloadAction::open);
  bool first = true;
  for (const auto& group : groups) {
    if (!first) menu.addSeparator();
    first = false;
    for (const DownloadAction action : group) {
      QAction* item = menu.addAction(QString::fromUtf8(DownloadActions::title(action)));
      item->setEnabled(downloads.isEnabled(action, DownloadsPlace::saved, ids));
      // ids and action are captured by value, because the handler runs after this function has
      // returned.
      QObject::connect(item, &QAction::triggered, &menu, [weak, ids, action] {
        const auto held = weak.lock();
        if (!held) return;
        // perform is given no ids, so the selection has to be set before it is called.
        held->downloads()->savedSelection.set(ids);
        startTask(*held, held->downloads()->perform(action, DownloadsPlace::saved));
      });
    }
  }
}

}  // namespace plimsa::ui
