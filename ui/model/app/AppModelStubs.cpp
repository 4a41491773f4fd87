// AppModel: the first forms of commands that start-up calls and that later commands complete:
// resuming the fetches the engine lists and the card-picture switch.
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

Task<std::exception_ptr> AppModel::resumeListedFetches() {
  const auto engine = parts_.engine;
  if (!engine) co_return nullptr;
  std::vector<FetchJob> jobs;
  try {
    jobs = co_await engine->fetchesToResume();
  } catch (...) {
    // Not listed now: the fetches stay stored, and the caller tries again or says so.
    co_return std::current_exception();
  }
  std::exception_ptr failure;
  for (const auto& job : jobs) {
    if (removing_.peek().count(job.groupID) || refreshTasks_.count(job.groupID)) continue;
    std::optional<RefreshPlan> plan;
    try {
      plan = co_await engine->resumePlan(job.id);
    } catch (...) {
      // Not resumed now: the job stays stored; the others go on.
      if (!failure) failure = std::current_exception();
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
      if (!isCurrent(engine)) co_return failure;
    }
    const std::int64_t left = plan->newHeaders();
    runRefresh(job.groupID, job.mode, std::move(plan), std::nullopt);
    const std::string note = resumedNote(name, job.total, left);
    notes_.modify([&](std::map<std::int64_t, std::string>& all) { all[job.groupID] = note; });
    flash_.set(note);
  }
  co_return failure;
}

Task<void> AppModel::cardPictureSwitchChanged() {
  const bool on = settings_->fetchCardPictures.peek();
  thumbnails_->setFetching(on);
  if (const auto engine = parts_.engine) co_await engine->setCardPictureFetching(on);
}


}  // namespace plimsa::ui
