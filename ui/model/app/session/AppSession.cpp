/*
 * Holds the model in use and swaps it between the user's own setup and the sample server. A swap
 * shuts the old model down, makes and adopts the new one, puts it in model_, counts generation_ up
 * and then hands over waiting files; starting the new model is left to startCurrent. While
 * switching_ is set no second swap begins, files from outside queue in arriving_, and quitting
 * waits. Files meant for the own setup stay in kept_ until a model that is not the sample is
 * current.
 */
#include "ui/model/app/session/AppSession.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/base/Clock.h"
#include "core/base/concurrency/Offload.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"

namespace plimsa::ui {

// Adopting is a step after construction because weak_from_this() gives an empty pointer until a
// shared_ptr owns the session.
std::shared_ptr<AppSession> AppSession::make(std::shared_ptr<AppModel> model, std::string sampleFolder,
                                             MakeModel makeReal) {
  auto session = std::make_shared<AppSession>(Private{}, std::move(model), std::move(sampleFolder), std::move(makeReal));
  session->adopt(session->model_);
  return session;
}

AppSession::AppSession(Private, std::shared_ptr<AppModel> model, std::string sampleFolder, MakeModel makeReal)
    : makeSample([](std::string folder) { return DemoEnvironment::sample(std::move(folder)); }),
      model_(std::move(model)),
      sampleFolder_(std::move(sampleFolder)),
      makeReal_(std::move(makeReal)) {}

std::string AppSession::sampleFolderPath() {
  std::string cache;
  // A relative XDG_CACHE_HOME is passed over: with the value "cache" and HOME "/home/me" the
  // folder lies under "/home/me/.cache".
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0]) {
    cache = std::string(home) + "/.cache";
  } else {
    cache = "/tmp";
  }
  return cache + "/veldrian/Sample Server";
}

// True only when something was removed and no error came up. The check of the last name keeps a
// wrong path from being deleted; trailing slashes go first, since "/a/Sample Server/" would
// otherwise have an empty last name.
bool AppSession::removeLeftovers(const std::string& folder) noexcept {
  try {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::filesystem::path path(trimmed);
    if (path.filename() != "Sample Server") return false;
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // there and is removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return false;
    // remove_all removes a link itself, never what it points to.
    return std::filesystem::remove_all(path, error) > 0 && !error;
  } catch (...) {
    // Best effort: a sample folder left behind is tried again next time.
    return false;
  }
}

bool AppSession::isSample() const { return model_ && model_->isSample(); }

// The model gets a weak pointer: the session owns the model, and a strong one back would keep both
// alive for good.
void AppSession::adopt(const std::shared_ptr<AppModel>& model) {
  if (!model) return;
  model->session = weak_from_this();
  if (prepareModel) prepareModel(*model);
}

// Each await may let a swap in, so model_ is compared again before every step. Subscribing comes
// before the fetch, which goes through the groups the model already lists.
Task<void> AppSession::startCurrent() {
  const auto keep = shared_from_this();
  const auto current = model_;
  if (!current) co_return;
  if (model_ == current) co_await current->start();
  if (model_ == current) co_await current->subscribeDemoGroups();
  if (model_ == current && current->isSample() && fetchesSampleOnStart) current->fetchSampleGroups();
}

// True only when the sample model has taken over. The old model runs on untouched until the
// environment is made and the second check has passed.
Task<bool> AppSession::trySampleServer() {
  const auto keep = shared_from_this();
  if (switching_ || quitting_ || !model_ || model_->isDemo()) co_return false;
  const auto old = model_;
  if (auto reason = old->sampleBlockedReason()) {
    old->alert.set(std::move(reason));
    co_return false;
  }
  // Set before the first await, so that a second call coming in during it is turned away.
  switching_ = true;
  std::shared_ptr<DemoEnvironment> environment;
  std::string failure;
  try {
    environment = co_await makeSample(sampleFolder_);
    if (!environment) failure = "the sample environment was not made";
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!environment) {
    old->alert.set(SampleWords::couldNotStart + failure);
    co_await openWaiting();
    switching_ = false;
    co_return false;
  }
  // Making the environment took time: a download may have started or a quit begun, so the
  // conditions are asked again before the old model is shut down.
  if (quitting_ || model_ != old || old->sampleBlockedReason()) {
    // Stopping the built-in server and removing its folders is file work.
    co_await Offload::run([environment](const Offload::CancelCheck&) { environment->cleanUp(); }, {},
                          old->runtime().work);
    if (auto reason = old->sampleBlockedReason()) old->alert.set(std::move(reason));
    co_await openWaiting();
    switching_ = false;
    co_return false;
  }
  bool hadServer = false;
  // Read while the old model is still up. One enabled server is enough; servers that are switched
  // off do not count.
  for (const auto& server : old->settings().servers.peek()) hadServer = hadServer || server.enabled;
  old->showServerSetup.set(false);
  old->showFirstRun.set(false);
  co_await old->shutdown(true);
  std::shared_ptr<AppSettings> settings = environment->makeSettings();
  // The sample's logins live in memory only, apart from the credential store of the user's own
  // setup.
  auto sample = AppModel::make(old->runtime(), std::move(settings), environment,
                               std::make_shared<InMemoryCredentialStore>(), old->partners());
  sample->realHasServer.set(hadServer);
  adopt(sample);
  model_ = sample;
  ++generation_;
  co_await openWaiting();
  switching_ = false;
  co_return true;
}

// The sample is shut down completely before makeReal_ builds the own model, so the two never run
// side by side.
Task<void> AppSession::leaveSampleServer() {
  const auto keep = shared_from_this();
  if (!isSample() || switching_ || quitting_) co_return;
  switching_ = true;
  co_await model_->shutdown(false);
  auto mine = makeReal_();
  adopt(mine);
  mine->askForServerOnStart = true;
  model_ = mine;
  ++generation_;
  co_await openWaiting();
  switching_ = false;
}

Task<void> AppSession::openFromOutside(std::vector<std::string> paths) {
  const auto keep = shared_from_this();
  if (paths.empty()) co_return;
  if (switching_) {
    arriving_.insert(arriving_.end(), paths.begin(), paths.end());
    co_return;
  }
  co_await route(std::move(paths));
}

Task<void> AppSession::route(std::vector<std::string> paths) {
  const auto current = model_;
  if (!current) co_return;
  // The model splits them: files inside the sample open there, the rest are kept here.
  co_await current->openNZBs(std::move(paths));
}

// Keeps each path once, in order of arrival: with "a" kept already, "a", "b", "b" leaves "a", "b".
// The message appears even when nothing new was added.
void AppSession::keepForOwnSetup(std::vector<std::string> paths) {
  const auto before = kept_;
  for (auto& path : paths) {
    if (std::find(before.begin(), before.end(), path) == before.end() &&
        std::find(kept_.begin(), kept_.end(), path) == kept_.end()) {
      kept_.push_back(std::move(path));
    }
  }
  if (model_) model_->alert.set(SampleWords::fileKept());
}

// Kept files go before newly arrived ones. Each list is moved out and emptied before its await, so
// paths that come in meanwhile land in a fresh list.
Task<void> AppSession::openWaiting() {
  if (model_ && !model_->isSample() && !kept_.empty()) {
    auto kept = std::move(kept_);
    kept_.clear();
    co_await model_->openNZBs(std::move(kept));
  }
  if (!arriving_.empty()) {
    auto arriving = std::move(arriving_);
    arriving_.clear();
    co_await route(std::move(arriving));
  }
}

// quitting_ is set before the wait, so no new swap begins and one still making its environment
// gives up at its second check. Whichever model is current after that is shut down.
Task<void> AppSession::closeForQuit() {
  const auto keep = shared_from_this();
  quitting_ = true;
  while (switching_) co_await model_->runtime().clock->sleepFor(std::chrono::milliseconds(50));
  if (model_) co_await model_->shutdown(false);
}

}  // namespace plimsa::ui
