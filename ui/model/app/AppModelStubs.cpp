// AppModel: the first forms of commands that start-up and the door call and that the
// commands of the sidebar, NZB files, downloads and header fetches complete: selecting a
// sidebar entry (without Search, show-all visits, coverage and text posts), remembering the
// place (nothing yet), importing an NZB file (without its questions), resuming the fetches
// the engine lists, the card-picture switch, following the list selection (nothing yet) and
// the header-fetch run (progress and the door, without notes, questions and live reloads).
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

Task<void> AppModel::select(std::optional<SidebarItem> item, bool atTop) {
  if (item && item->kind == SidebarItem::Kind::search) co_return;
  if (item == sidebar_.peek()) {
    closeSet();
    co_return;
  }
  closeSet();
  rememberPlace();
  browser_->abandonOpening();
  sidebar_.set(item);
  showActivity.set(false);
  preview_->clear();
  reader_->close();
  flash_.set(std::nullopt);
  if (!item) co_return;
  if (item->isGroup()) {
    if (const auto group = selectedGroup(); group && settings_->lastGroup.peek() != group->name) {
      settings_->lastGroup.set(group->name);
      settings_->saveWindowState();
    }
    const auto place = atTop ? std::nullopt : rememberedPlace(*item);
    co_await reloadShelves(place ? place->cards : std::nullopt);
    if (sidebar_.peek() != item) co_return;
    // A group whose headers are being removed opens as no group.
    const bool beingRemoved = removing_.peek().count(item->group) > 0;
    co_await browser_->open(parts_.list, beingRemoved ? std::nullopt : std::optional(item->group), listSpot(place));
  } else if (item->kind == SidebarItem::Kind::home) {
    shelves_->close();
    co_await browser_->open(parts_.list, std::nullopt, std::nullopt);
    const auto place = rememberedPlace(SidebarItem::home());
    co_await home_->openHome(parts_.link, groups_.peek(), place ? place->cards : std::nullopt);
  } else if (item->kind == SidebarItem::Kind::saved) {
    co_await downloads_->refreshSaved();
  }
}

void AppModel::rememberPlace() {}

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
    if (removing_.peek().count(job.groupID)) continue;
    std::optional<RefreshPlan> plan;
    try {
      plan = co_await engine->resumePlan(job.id);
    } catch (...) {
      continue;
    }
    if (plan && isCurrent(engine)) runRefresh(job.groupID, std::nullopt, std::move(plan), std::nullopt);
  }
}

Task<void> AppModel::cardPictureSwitchChanged() {
  const bool on = settings_->fetchCardPictures.peek();
  thumbnails_->setFetching(on);
  if (const auto engine = parts_.engine) co_await engine->setCardPictureFetching(on);
}

void AppModel::followSelection() {}

void AppModel::runRefresh(std::int64_t group, std::optional<RefreshMode> mode, std::optional<RefreshPlan> plan,
                          std::optional<FetchAmount> /*remember*/) {
  if (!parts_.engine || refreshTasks_.count(group) || removing_.peek().count(group)) return;
  progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all[group] = HeaderProgress{}; });
  flash_.set(std::nullopt);
  if (pausedFetches_.peek().count(group)) pausedFetches_.modify([&](std::set<std::int64_t>& paused) { paused.erase(group); });
  const std::int64_t serial = ++refreshSerial_;
  refreshTasks_[group] = RefreshRun{
      ModelTask::start(runtime_.main,
                       [weak = weak_from_this(), parts = parts_, group, serial, mode = std::move(mode),
                        plan = std::move(plan)](CancelToken token) -> Task<void> {
                         co_await refreshRun(weak, parts, group, serial, mode, plan, token);
                       }),
      serial};
}

Task<void> AppModel::refreshRun(std::weak_ptr<AppModel> weak, EngineParts parts, std::int64_t group,
                                std::int64_t serial, std::optional<RefreshMode> mode, std::optional<RefreshPlan> plan,
                                CancelToken token) {
  const auto engine = parts.engine;
  asio::any_io_executor main;
  if (const auto self = weak.lock()) main = self->runtime_.main;
  if (!main) co_return;
  const auto isThisRun = [group, serial](const AppModel& model) {
    const auto it = model.refreshTasks_.find(group);
    return it != model.refreshTasks_.end() && it->second.serial == serial;
  };
  // Progress comes from the engine's threads and is kept while this run is the group's.
  const auto report = [weak, main, group, isThisRun](const HeaderProgress& progress) {
    asio::post(main, [weak, group, isThisRun, progress] {
      const auto self = weak.lock();
      if (!self || !isThisRun(*self)) return;
      self->progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all[group] = progress; });
    });
  };
  const HeaderProgress last = co_await engine->runRefresh(group, std::move(mode), std::move(plan), report, token);
  const auto self = weak.lock();
  if (!self) co_return;
  if (isThisRun(*self)) self->refreshTasks_.erase(group);
  if (self->progress_.peek().count(group) && !self->refreshTasks_.count(group)) {
    self->progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all.erase(group); });
  }
  // A fetch that worked shows the server answers, whatever the door said before.
  if (self->isCurrent(engine) && last.phase.kind == HeaderProgress::Phase::Kind::finished) self->noteFetchWorked();
}

}  // namespace plimsa::ui
