// AppModel: the commands of the settings window and the setup sheets: the first run's
// folders, testing and saving servers, the order of the servers and their switches,
// applying the settings, and resuming the header fetches remembered from the last run.
// Logins go to the model's credential store on the work pool (the keyring answers over the
// session bus and may wait for the user to unlock it); everything else goes to the settings.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/base/concurrency/Offload.h"
#include "core/base/concurrency/RunOn.h"
#include "core/base/SystemErrorText.h"
#include "core/base/text/Unicode.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui {
namespace {

// Makes the folder with the folders above it; none, or the system's words for why not.
std::optional<std::string> madeFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!error && !std::filesystem::is_directory(path, error)) error = std::make_error_code(std::errc::not_a_directory);
  if (!error) return std::nullopt;
  return systemErrorText(error.value());
}

// The settings as saved: names and addresses without blanks at either end, a name for a
// server without one, and a connection count the pools can use.
ServerConfig cleanedServer(ServerConfig server) {
  server.host = std::string(unicode::trimSpaceSeparators(server.host));
  server.name = std::string(unicode::trimSpaceSeparators(server.name));
  server.user = std::string(unicode::trimSpaceSeparators(server.user));
  if (server.name.empty()) server.name = server.host;
  server.connections = std::clamp(server.connections, 1, ServerConfig::mostConnections);
  return server;
}

}  // namespace

std::optional<std::size_t> AppModel::serverIndex(const std::string& id) const {
  const auto& servers = settings_->servers.peek();
  const auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerConfig& s) { return s.id == id; });
  if (it == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(it - servers.begin());
}

Task<void> AppModel::completeFirstRun(std::string downloadFolder, std::string dataFolder) {
  // The download folder first; a failure there leaves the data folder untried.
  const auto failure = co_await Offload::run(
      [downloadFolder, dataFolder](const Offload::CancelCheck&) -> std::optional<std::string> {
        if (auto why = madeFolder(downloadFolder)) return why;
        return madeFolder(dataFolder);
      },
      {}, runtime_.work);
  if (failure) {
    alert.set(folderFailure + *failure);
    co_return;
  }
  settings_->downloadFolder.set(downloadFolder);
  settings_->dataFolder.set(dataFolder);
  settings_->save();
  showFirstRun.set(false);
  co_await buildEngine();
  showServerSetup.set(shouldAskForServer());
}

Task<ServerTestResult> AppModel::testServer(ServerConfig server, std::string password) {
  // An empty password means the login saved for the server.
  std::optional<std::string> typed;
  if (!password.empty()) typed = std::move(password);
  // On the work pool: the test starts threads of its own and joins them at its end, and a
  // join waits for every one of them to be given a processor and exit, which on a busy
  // machine holds the main executor for as long as they queue.
  co_return co_await runOn(runtime_.work,
                           [server = std::move(server), typed = std::move(typed),
                            credentials = credentials_]() mutable -> Task<ServerTestResult> {
                             co_return co_await Engine::testServer(std::move(server), std::move(typed), false,
                                                                   std::move(credentials));
                           });
}

Task<void> AppModel::saveServer(ServerConfig server, std::string password) {
  if (settings_->doorLocked()) co_return;
  const ServerConfig cleaned = cleanedServer(std::move(server));
  std::optional<ServerConfig> old;
  if (const auto at = serverIndex(cleaned.id)) old = settings_->servers.peek()[*at];

  const auto store = credentials_;
  if (!password.empty()) {
    bool saved = true;
    try {
      co_await Offload::run([store, password, cleaned](const Offload::CancelCheck&) { store->save(password, cleaned); },
                            {}, runtime_.work);
    } catch (...) {
      saved = false;
    }
    // The server is kept without its password, and the user is told why and what to do:
    // what was typed into the rest of the sheet is not lost.
    if (!saved) alert.set(std::string(passwordNotSaved));
  } else if (old && old->loginDestination() != cleaned.loginDestination()) {
    // A login saved for another address must not be offered to this one.
    try {
      co_await Offload::run([store, id = cleaned.id](const Offload::CancelCheck&) { store->remove(id); }, {},
                            runtime_.work);
    } catch (...) {
      // A login left behind is never offered: the client checks its destination first.
    }
  }

  settings_->servers.modify([&](std::vector<ServerConfig>& servers) {
    const auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerConfig& s) { return s.id == cleaned.id; });
    if (it != servers.end()) {
      *it = cleaned;
    } else {
      servers.push_back(cleaned);
    }
  });
  settings_->save();

  // Connections kept for headers are not part of the engine key: the running engine takes
  // them at once.
  const bool keptChanged = old ? old->keptForHeaders != cleaned.keptForHeaders : cleaned.keptForHeaders.has_value();
  if (parts_.engine && keptChanged) {
    ModelTask::start(runtime_.main, [engine = parts_.engine, id = cleaned.id,
                                     kept = cleaned.keptForHeaders](CancelToken) -> Task<void> {
      co_await engine->setKeptForHeaders(id, kept);
    });
  }
}

Task<void> AppModel::completeServerSetup(ServerConfig server, std::string password) {
  if (settings_->doorLocked()) co_return;
  const std::string id = server.id;
  co_await saveServer(std::move(server), std::move(password));
  const auto at = serverIndex(id);
  if (!at) co_return;
  settings_->servers.modify([&](std::vector<ServerConfig>& servers) {
    std::rotate(servers.begin(), servers.begin() + static_cast<std::ptrdiff_t>(*at),
                servers.begin() + static_cast<std::ptrdiff_t>(*at) + 1);
  });
  settings_->save();
  showServerSetup.set(false);
  co_await buildEngine();
}

void AppModel::skipServerSetup() {
  settings_->skipServerSetup();
  showServerSetup.set(false);
}

Task<void> AppModel::removeServer(std::string id) {
  if (settings_->doorLocked()) co_return;
  const auto at = serverIndex(id);
  if (!at) co_return;
  settings_->servers.modify(
      [&](std::vector<ServerConfig>& servers) { servers.erase(servers.begin() + static_cast<std::ptrdiff_t>(*at)); });
  settings_->save();
  try {
    co_await Offload::run([store = credentials_, id](const Offload::CancelCheck&) { store->remove(id); }, {},
                          runtime_.work);
  } catch (...) {
    // Best effort: a login left behind belongs to no server and is never offered.
  }
}

void AppModel::moveServer(const std::string& id, int offset) {
  if (settings_->doorLocked()) return;
  const auto at = serverIndex(id);
  if (!at) return;
  const auto to = static_cast<std::int64_t>(*at) + offset;
  if (to < 0 || to >= static_cast<std::int64_t>(settings_->servers.peek().size())) return;
  settings_->servers.modify([&](std::vector<ServerConfig>& servers) {
    std::swap(servers[*at], servers[static_cast<std::size_t>(to)]);
  });
  settings_->save();
}

void AppModel::setServerEnabled(const std::string& id, bool enabled) {
  if (settings_->doorLocked()) return;
  const auto at = serverIndex(id);
  if (!at) return;
  settings_->servers.modify([&](std::vector<ServerConfig>& servers) { servers[*at].enabled = enabled; });
  settings_->save();
}

Task<void> AppModel::applySettings() {
  settings_->save();
  co_await buildEngine();
}

void AppModel::discardUnappliedSettings() {
  if (!applied_ || !settingsNeedApply() || settings_->doorLocked()) return;
  // The kept-for-headers counts are no part of the engine's key: the running engine took
  // them as they were changed, so they stay.
  std::vector<ServerConfig> servers = applied_->servers;
  for (ServerConfig& server : servers) {
    for (const ServerConfig& now : settings_->servers.peek()) {
      if (now.id == server.id) server.keptForHeaders = now.keptForHeaders;
    }
  }
  settings_->servers.set(std::move(servers));
  settings_->dataFolder.set(applied_->dataFolder);
  settings_->save();
}

Task<bool> AppModel::hasSavedPassword(std::string id) {
  try {
    co_return co_await Offload::run([store = credentials_, id](const Offload::CancelCheck&) { return store->hasLogin(id); },
                                    {}, runtime_.work);
  } catch (...) {
    // A keyring that cannot be asked shows no saved password; typing one replaces it.
  }
  co_return false;
}

Task<void> AppModel::resumeRememberedFetches() {
  if (!parts_.engine || resumedFetches_) co_return;
  resumedFetches_ = true;
  const EngineParts parts = parts_;
  const std::exception_ptr failure = co_await resumeListedFetches();
  std::optional<std::int64_t> held;
  try {
    held = co_await parts.engine->secondsUntilHeldFetchesFree();
  } catch (...) {
    // Not known: no wait for other runs of the program is planned.
  }
  // Fetches another run of the program still holds are taken up once, when free; fetches
  // the library could not list or plan now are tried once more after a while. One later try
  // serves both, once both waits are over.
  if (failure) held = std::max<std::int64_t>(held.value_or(0), fetchResumeRetrySeconds);
  if (!held) co_return;
  heldFetchRetry_ = ModelTask::start(runtime_.main, [weak = weak_from_this(), parts, seconds = *held,
                                                     clock = runtime_.clock](CancelToken token) -> Task<void> {
    co_await retryHeldFetches(weak, parts, seconds, clock, token);
  });
}

Task<void> AppModel::retryHeldFetches(std::weak_ptr<AppModel> weak, EngineParts parts, std::int64_t seconds,
                                      std::shared_ptr<Clock> clock, CancelToken token) {
  try {
    co_await clock->sleepFor(std::chrono::seconds(seconds), token);
  } catch (const Cancelled&) {
    co_return;
  }
  const auto self = weak.lock();
  if (!self || !self->isCurrent(parts.engine)) co_return;
  const std::exception_ptr failure = co_await self->resumeListedFetches();
  // The last try: what the library still cannot give is said, and waits for the next start.
  if (failure && self->isCurrent(parts.engine)) self->alert.set(fetchesNotResumed + parts.engine->message(failure));
}

}  // namespace plimsa::ui
