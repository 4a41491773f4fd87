// AppModel: the first forms of commands that start-up and the door call and that the
// commands of NZB files, downloads and header fetches complete: importing an NZB file
// (without its questions), resuming the fetches the engine lists, the card-picture switch
// and following the list selection (nothing yet).
#include <asio/post.hpp>

#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui {

Task<void> AppModel::importNZB(std::string path, bool allowDuplicate) {
  const auto engine = parts_.engine;
  const auto& folder = settings_->downloadFolder.peek();
  if (!engine || !folder || !settings_->dataFolder.peek()) {
    // Imported once there is an engine and both folders are set.
    pendingNZBs_.modify([&](std::vector<std::string>& waiting) { waiting.push_back(path); });
    co_return;
  }
  std::exception_ptr error;
  try {
    co_await engine->importNZB(path, *folder, settings_->postOptions(), allowDuplicate, true);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) alert.set(engine->message(error));
  co_await downloads_->refreshNow();
}

Task<void> AppModel::resumeListedFetches() {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  std::vector<FetchJob> jobs;
  try {
    jobs = co_await engine->fetchesToResume();
  } catch (...) {
    co_return;
  }
  for (const auto& job : jobs) {
    if (removing_.peek().count(job.groupID) || refreshTasks_.count(job.groupID)) continue;
    std::optional<RefreshPlan> plan;
    try {
      plan = co_await engine->resumePlan(job.id);
    } catch (...) {
      continue;
    }
    if (!plan || !isCurrent(engine)) continue;
    std::string name = fetchGroupName(job.groupID);
    if (name == "this group") {
      name = "a group";
      try {
        if (const auto row = co_await engine->group(job.groupID)) name = row->name;
      } catch (...) {
        // The note names no group then.
      }
      if (!isCurrent(engine)) co_return;
    }
    const std::int64_t left = plan->newHeaders();
    runRefresh(job.groupID, job.mode, std::move(plan), std::nullopt);
    const std::string note = resumedNote(name, job.total, left);
    notes_.modify([&](std::map<std::int64_t, std::string>& all) { all[job.groupID] = note; });
    flash_.set(note);
  }
}

Task<void> AppModel::cardPictureSwitchChanged() {
  const bool on = settings_->fetchCardPictures.peek();
  thumbnails_->setFetching(on);
  if (const auto engine = parts_.engine) co_await engine->setCardPictureFetching(on);
}

void AppModel::followSelection() {}

}  // namespace plimsa::ui
