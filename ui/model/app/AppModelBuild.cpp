// AppModel: start-up and engine building. Builds run one after another through lastBuild;
// each first tears the old engine out (closeEngine) and shuts it down, then checks the
// settings, creates the new engine on the work pool and wires it into the sub-models.
#include <sys/stat.h>

#include <algorithm>
#include <asio/post.hpp>
#include <filesystem>

#include "core/base/concurrency/Offload.h"
#include "core/base/text/Unicode.h"
#include "core/engine/Engine.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/LibrarySource.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/EngineDownloads.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/DemoStandIns.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui {
namespace {

// The data folder is missing, or is no folder, when the engine is to be made: a drive that
// is not connected, or a folder removed since it was chosen.
struct FolderMissing final : std::exception {
  const char* what() const noexcept override { return "the data folder is missing"; }
};

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Task<void> AppModel::start() {
  if (settings_->downloadFolder.peek() && settings_->dataFolder.peek()) {
    co_await buildEngine();
    showServerSetup.set(shouldAskForServer());
  } else {
    showFirstRun.set(true);
  }
}

Task<void> AppModel::buildEngine() {
  const ModelTask previous = lastBuild_;
  const std::weak_ptr<AppModel> weak = weak_from_this();
  const ModelTask mine = ModelTask::start(runtime_.main, [weak, previous](CancelToken) -> Task<void> {
    co_await previous.finish();
    if (const auto self = weak.lock()) co_await self->build();
  });
  lastBuild_ = mine;
  co_await mine.finish();
}

std::optional<std::string> AppModel::checkBeforeBuild() const {
  // Only the main server is checked: the engine leaves out other servers it cannot use.
  if (auto problem = settings_->serversProblem()) return problem;
  if (!settings_->dataFolder.peek()) return std::string(chooseFoldersProblem);
  return std::nullopt;
}

EngineConfig AppModel::engineConfig() const {
  EngineConfig config(*settings_->dataFolder.peek());
  for (ServerConfig server : settings_->servers.peek()) {
    server.host = std::string(unicode::trimSpaceSeparators(server.host));
    config.servers.push_back(std::move(server));
  }
  config.connectionMemory = connectionMemory_;
  config.prepareArchiveOrders = true;
  config.prepareListWalks = true;
  config.headersInArchives = oneStorePerGroup;
  config.keepAwakeDuringFetch = settings_->keepAwakeDuringFetch.peek();
  if (demo_) {
    config.retryDelays = {0.1, 0.2, 0.4};
    config.standInTrash = (std::filesystem::path(demo_->root()) / "Trash").string();
    // The self-check's pictures show one disk, whatever the machine's holds.
    if (DemoStandIns::on()) config.freeSpace = DemoStandIns::disk;
  }
  return config;
}

Task<void> AppModel::build() {
  co_await closeEngine();
  startProblem_.set(std::nullopt);
  // Recorded before the checks: settings that stop the build count as applied all the same.
  appliedEngineKey_.set(engineKey());
  applied_ = AppliedSettings{settings_->servers.peek(), settings_->dataFolder.peek()};
  if (auto problem = checkBeforeBuild()) {
    startProblem_.set(std::move(problem));
    co_return;
  }
  EngineConfig config = engineConfig();
  const std::vector<ServerConfig> configured = config.servers;
  const std::string folder = config.dataDirectory;

  // Opening the library may take a while on a slow or sleeping disk; the interface shows
  // `opening` meanwhile.
  opening_.set(true);
  std::shared_ptr<Engine> made;
  std::exception_ptr error;
  try {
    made = co_await Offload::run(
        [config = std::move(config), credentials = credentials_, make = makeEngine](const Offload::CancelCheck&) mutable {
          if (!isFolder(config.dataDirectory)) throw FolderMissing();
          return make(std::move(config), std::move(credentials));
        },
        {}, runtime_.work);
  } catch (...) {
    error = std::current_exception();
  }
  opening_.set(false);

  if (quitting_) {
    // The shut-down did not wait for this build: the engine is never installed.
    if (made) co_await shutDownEngine(std::move(made));
    co_return;
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const FolderMissing&) {
      startProblem_.set(folderMissingProblem(folder));
    } catch (...) {
      const auto main = settings_->mainServer();
      startProblem_.set(plimsaMessage(std::current_exception(), main ? &*main : nullptr));
    }
    co_return;
  }
  co_await install(std::move(made), configured);
}

Task<void> AppModel::install(std::shared_ptr<Engine> engine, std::vector<ServerConfig> configured) {
  parts_ = EngineParts{engine, EngineLink::make(engine), libraryOf(engine), BrowserSource::of(engine)};
  const EngineParts parts = parts_;
  engine_.modify([&](std::shared_ptr<Engine>& current) { current = engine; });

  // The user may have changed the connections kept for headers while the engine was made;
  // they are not part of the engine key, so they reach the new engine here.
  const std::vector<ServerConfig> servers = settings_->servers.peek();
  for (const auto& server : servers) {
    const auto was = std::find_if(configured.begin(), configured.end(),
                                  [&](const ServerConfig& c) { return c.id == server.id; });
    const bool same = was != configured.end() ? was->keptForHeaders == server.keptForHeaders
                                              : !server.keptForHeaders.has_value();
    if (!same) co_await engine->setKeptForHeaders(server.id, server.keptForHeaders);
  }
  goneMarksSeen_ = 0;
  libraryFolder_ = engine->config().dataDirectory;

  // Beside the build: a combine an earlier run left half done, its unfinished header
  // removals, and the move of stored headers into the groups' archives.
  const std::weak_ptr<AppModel> weak = weak_from_this();
  engineTasks_.push_back(ModelTask::start(
      runtime_.main, [parts](CancelToken) -> Task<void> { co_await parts.engine->finishCombineJournal(); }));
  engineTasks_.push_back(ModelTask::start(runtime_.main, [parts](CancelToken) -> Task<void> {
    // What is left stays stored for the next start.
    co_await parts.engine->finishRemovals();
  }));
  engineTasks_.push_back(ModelTask::start(
      runtime_.main, [weak, parts](CancelToken token) -> Task<void> { co_await moveHeaders(weak, parts, token); }));

  downloads_->attach(EngineDownloads::of(engine));
  const std::weak_ptr<Engine> weakEngine = engine;
  downloads_->onStoppedFetching = [weak, weakEngine]() -> Task<void> {
    const auto self = weak.lock();
    const auto held = weakEngine.lock();
    if (self && held) co_await self->refreshGoneMarks(held, false);
  };
  activity_->attach(engine);
  thumbnails_->attach(parts.link);
  // A quit that comes while the build goes on ends it after the step under way: nothing is
  // started on an engine that is being shut down (no selection, no import, no upkeep).
  co_await cardPictureSwitchChanged();
  if (quitting_) co_return;
  engine->setKeepAwake(settings_->keepAwakeDuringFetch.peek());
  co_await browser_->setSort(settings_->sort(), settings_->sortAscending.peek());
  if (quitting_) co_return;
  co_await reloadGroups();
  if (quitting_) co_return;
  co_await checkDoor(false);
  if (quitting_) co_return;
  co_await restoreSelection();
  if (quitting_) co_return;

  // NZB files opened before there was an engine, in the order they came.
  if (!pendingNZBs_.peek().empty() && settings_->downloadFolder.peek() && settings_->dataFolder.peek()) {
    const std::vector<std::string> waiting = pendingNZBs_.peek();
    pendingNZBs_.set({});
    for (const auto& path : waiting) {
      if (quitting_) co_return;
      co_await importNZB(path, false);
    }
  }
  if (quitting_) co_return;
  startLibraryUpkeep();
}

Task<void> AppModel::restoreSelection() {
  const auto current = sidebar_.peek();
  const auto& rows = groups_.peek();
  const auto rowOf = [&rows](std::int64_t id) {
    return std::find_if(rows.begin(), rows.end(), [id](const GroupRow& row) { return row.id == id; });
  };
  if (!current) {
    // After launch: the group shown last, else Home.
    const auto& last = settings_->lastGroup.peek();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return last && r.name == *last; });
    co_await select(row != rows.end() ? SidebarItem::ofGroup(row->id) : SidebarItem::home(), false);
    co_return;
  }
  if (current->isGroup() && rowOf(current->group) != rows.end()) {
    const auto place = rememberedPlace(*current);
    co_await reloadShelves(place ? place->cards : std::nullopt);
    co_await browser_->open(parts_.list, current->group, listSpot(place));
    co_return;
  }
  if (current->isGroup() || current->kind == SidebarItem::Kind::search) {
    // The group is gone (or Search was shown): the first group, or Home without groups.
    const std::optional<std::int64_t> first = rows.empty() ? std::nullopt : std::optional(rows.front().id);
    sidebar_.set(first ? SidebarItem::ofGroup(*first) : SidebarItem::home());
    co_await reloadShelves(std::nullopt);
    co_await browser_->open(parts_.list, first, std::nullopt);
    co_return;
  }
  co_await browser_->open(parts_.list, std::nullopt, std::nullopt);
  if (current->kind == SidebarItem::Kind::saved) co_await downloads_->refreshSaved();
  if (current->kind == SidebarItem::Kind::home) {
    const auto place = rememberedPlace(SidebarItem::home());
    co_await home_->openHome(parts_.link, groups_.peek(), place ? place->cards : std::nullopt);
  }
}

bool AppModel::shouldAskForServer() {
  if (settings_->needsServerSetup()) return true;
  if (!askForServerOnStart) return false;
  // Decided once per model.
  askForServerOnStart = false;
  if (settings_->doorLocked()) return false;
  const auto& servers = settings_->servers.peek();
  return std::none_of(servers.begin(), servers.end(), [](const ServerConfig& s) { return s.enabled; });
}

Task<void> AppModel::reloadGroups() {
  const auto engine = parts_.engine;
  if (!engine) {
    groups_.set({});
    co_return;
  }
  const auto library = parts_.library;
  const std::uint64_t asked = ++groupsAsked_;
  std::vector<GroupRow> rows;
  try {
    rows = co_await library->subscribedGroups(settings_->groupSort.peek());
  } catch (...) {
    rows.clear();
  }
  // An answer of an engine replaced meanwhile is not this model's any more, nor one read
  // before the rows already shown.
  if (!isCurrent(engine) || asked < groupsShown_) co_return;
  groupsShown_ = asked;
  groups_.set(std::move(rows));
}

Task<void> AppModel::startFreshHeaders() {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  std::exception_ptr error;
  try {
    co_await engine->startFresh();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) alert.set(engine->message(error));
  headerMove_.set(std::nullopt);
  co_await reloadGroups();
}

Task<void> AppModel::moveHeaders(std::weak_ptr<AppModel> weak, EngineParts parts, CancelToken token) {
  const auto engine = parts.engine;
  std::vector<std::int64_t> waiting;
  try {
    waiting = co_await engine->groupsToMove();
  } catch (...) {
    // Nothing moved now: the groups wait for the next start.
    co_return;
  }
  if (waiting.empty()) co_return;
  asio::any_io_executor main;
  if (const auto self = weak.lock()) main = self->runtime_.main;
  if (!main) co_return;
  const std::weak_ptr<Engine> weakEngine = engine;
  // Reports come from the engine's threads; each is stored on the main executor, and only
  // while this engine is still the model's.
  const auto report = [weak, weakEngine, main](const HeaderMove& move) {
    asio::post(main, [weak, weakEngine, move] {
      const auto self = weak.lock();
      const auto held = weakEngine.lock();
      if (self && held && self->isCurrent(held)) self->headerMove_.set(move);
    });
  };
  std::exception_ptr error;
  try {
    co_await engine->moveHeadersIntoArchives(report, token);
  } catch (...) {
    error = std::current_exception();
  }
  const auto self = weak.lock();
  if (!self || !self->isCurrent(engine)) co_return;
  if (error && !isCancelled(error)) self->alert.set(engine->message(error));
  self->headerMove_.set(std::nullopt);
  co_await self->reloadGroups();
}

Task<void> AppModel::refreshGoneMarks(std::shared_ptr<Engine> engine, bool force) {
  if (!isCurrent(engine)) co_return;
  const auto library = parts_.library;
  std::int64_t changes = 0;
  try {
    changes = co_await library->goneMarkChanges();
  } catch (...) {
    // The marks stay as they were until the next look.
    co_return;
  }
  if (!isCurrent(engine)) co_return;
  if (!force && changes == goneMarksSeen_) co_return;
  goneMarksSeen_ = changes;
  const auto shown = sidebar_.peek();
  if (shown && shown->isGroup() && !removing_.peek().count(shown->group)) {
    co_await rereadShownGroup();
  } else if (shown && shown->kind == SidebarItem::Kind::home) {
    co_await home_->reload();
  }
}

}  // namespace plimsa::ui
