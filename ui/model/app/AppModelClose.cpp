// AppModel: the engine teardown every rebuild and the shut-down run, and the shut-down.
#include "core/base/concurrency/Offload.h"
#include "core/base/concurrency/RunOn.h"
#include "core/engine/Engine.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui {
namespace {

// How long the shut-down waits for the settings' last write; a disk that takes longer keeps
// it after the window is gone.
constexpr std::chrono::seconds kLastWriteWait{5};

}  // namespace

Task<void> AppModel::endTask(ModelTask& task) {
  if (!task) co_return;
  const ModelTask ending = task;
  ending.cancel();
  co_await ending.finish();
  if (task == ending) task = ModelTask();
}

Task<void> AppModel::shutDownEngine(std::shared_ptr<Engine> engine) {
  // On the work pool: the engine closes its connections and its library there, and the
  // main executor goes on meanwhile.
  co_await runOn(runtime_.work, [engine]() -> Task<void> { co_await engine->shutdown(true); });
}

Task<void> AppModel::closeEngine() {
  // The engine goes: its network work ends now, so that nothing below waits on a server (a
  // fetch from a slow one, a check of one that never greets).
  if (const auto engine = parts_.engine) engine->beginShutdown();
  // The place is saved while the sidebar and the list still describe what is shown.
  rememberPlace();
  browser_->abandonOpening();
  co_await endTask(regroupTask_);
  // The upkeep loop works for this engine alone: left running, it would go on calling (and
  // holding) the engine after its shut-down.
  co_await endTask(upkeepTask_);
  co_await endTask(heldFetchRetry_);
  // Every fetch is told to stop before any of them is waited for.
  auto fetches = std::exchange(refreshTasks_, {});
  for (const auto& [group, run] : fetches) run.task.cancel();
  for (const auto& [group, run] : fetches) co_await run.task.finish();
  // Runs that ended before, still reading the library again, end with the engine too.
  for (const auto& ending : std::exchange(endingRuns_, {})) co_await ending.finish();
  progress_.set({});

  preview_->clear();
  closeSet();
  shelves_->close();
  home_->close();
  thumbnails_->attach(nullptr);
  downloads_->attach(nullptr);
  downloads_->onStoppedFetching = nullptr;
  activity_->attach(nullptr);
  pendingLargeFetch.set(std::nullopt);
  co_await browser_->open(nullptr, std::nullopt, std::nullopt);

  const auto old = std::exchange(parts_, EngineParts{}).engine;
  engine_.modify([](std::shared_ptr<Engine>& engine) { engine.reset(); });
  door_.set(DoorState::unknown());
  // Its side tasks are told to stop; once the engine has shut down they end at once. So does
  // the door's own retry, which may be waiting on the engine's check.
  auto side = std::exchange(engineTasks_, {});
  if (doorRetry_) side.push_back(doorRetry_);
  if (rest_) side.push_back(rest_);
  stopDoorRetries();
  stopRest();
  for (const auto& task : side) task.cancel();
  if (old) co_await shutDownEngine(old);
  for (const auto& task : side) co_await task.finish();
}

Task<void> AppModel::shutdown(bool waitingForTheLibrary) {
  // From now on a build that finishes shuts its engine down instead of installing it.
  quitting_ = true;
  // A build that installed its engine may be waiting on the server (its door check): the
  // engine's network work ends before the build is waited for.
  if (const auto engine = parts_.engine) engine->beginShutdown();
  bool waited = false;
  if (!opening_.peek() || demo_ || waitingForTheLibrary) {
    const ModelTask building = lastBuild_;
    co_await building.finish();
    waited = true;
  }
  co_await closeEngine();
  // A build left running (the user's library still opening) keeps seeing `quitting`.
  if (waited) quitting_ = false;
  // Stopping the built-in server and removing the environment's folders is file work.
  if (const auto demo = demo_) {
    co_await Offload::run([demo](const Offload::CancelCheck&) { demo->cleanUp(); }, {}, runtime_.work);
  }
  // The last save points go to the disk before the program ends; the wait for them blocks, so
  // it runs on the work pool, and only when a write is still on its way.
  if (const auto store = settings_->defaults(); store && !store->flush(std::chrono::milliseconds(0))) {
    co_await Offload::run([store](const Offload::CancelCheck&) { (void)store->flush(kLastWriteWait); }, {},
                          runtime_.work);
  }
}

}  // namespace plimsa::ui
