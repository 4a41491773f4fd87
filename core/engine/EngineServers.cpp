// The engine's operations on the news servers themselves: the main pool's counters, the
// connections kept for header fetches, refused logins, the door check, capabilities, and
// the test a server gets before it is saved.
#include <algorithm>

#include "core/engine/Engine.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/net/door/DoorError.h"
#include "core/net/door/DoorPolicy.h"
#include "core/net/PlimsaMessage.h"

namespace plimsa {
namespace {

// White space at either end, but not line breaks: those make a host unusable, not neat.
std::string trimmed(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

Task<ConnectionPool::Stats> Engine::connectionStats() {
  const auto self = holdUntilAnswered();
  // A shut-down engine's pools are gone: nothing is open, nothing counted.
  if (closed_.load()) co_return ConnectionPool::Stats{};
  co_return co_await onEngine([this]() -> Task<ConnectionPool::Stats> { co_return co_await pool_->currentStats(); });
}

Task<void> Engine::setKeptForHeaders(std::string serverID, std::optional<int> count) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  co_await onEngine([this, serverID = std::move(serverID), count]() -> Task<void> {
    for (const auto& runtime : servers_) {
      if (runtime.config.id != serverID) continue;
      ServerConfig copy = runtime.config;
      copy.keptForHeaders = count;
      const std::int64_t keep =
          std::clamp<std::int64_t>(copy.headerKeep(), 0, std::max(runtime.pool->maxConnections() - 1, 0));
      co_await runtime.pool->setHeaderKeep(keep);
    }
  });
}

Task<void> Engine::forgetRefusedLogins() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  co_await onEngine([this]() -> Task<void> {
    for (const auto& runtime : servers_) co_await runtime.pool->resetLogin();
  });
}

Task<DoorStatus> Engine::doorCheck(bool tryLoginAgain) {
  const auto self = holdUntilAnswered();
  // After the shut-down the main server's pool is closed for good: the door answers as a
  // closed pool does.
  if (closed_.load()) co_return DoorStatus::from(std::make_exception_ptr(DoorError::closed()), mainServer());
  co_return co_await onEngine([this, tryLoginAgain]() -> Task<DoorStatus> {
    if (tryLoginAgain) {
      for (const auto& runtime : servers_) co_await runtime.pool->resetLogin();
    }
    // A server that accepts but never greets holds the check for the whole greeting wait:
    // the engine's shut-down cuts it short.
    std::shared_ptr<NNTPClient> client;
    try {
      client = co_await pool_->acquire(std::nullopt, ConnectionPool::Priority::normal, false, std::nullopt,
                                       life_.token());
    } catch (...) {
      co_return DoorStatus::from(std::current_exception(), mainServer());
    }
    const auto status = DoorStatus::from(client->greeting());
    co_await pool_->release(client);
    co_return status;
  });
}

Task<std::vector<std::string>> Engine::capabilities() {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this]() -> Task<std::vector<std::string>> {
    auto client = co_await pool_->acquire(std::nullopt, ConnectionPool::Priority::normal);
    std::exception_ptr failure;
    std::vector<std::string> lines;
    try {
      lines = co_await client->capabilities();
    } catch (...) {
      failure = std::current_exception();
    }
    co_await pool_->release(client);
    if (failure) std::rethrow_exception(failure);
    co_return lines;
  });
}

Task<ServerTestResult> Engine::testServer(ServerConfig server, std::optional<std::string> typedPassword,
                                          bool localOnly, std::shared_ptr<CredentialStore> credentials,
                                          std::vector<std::vector<std::uint8_t>> trustAnchors) {
  server.host = trimmed(server.host);
  server.user = trimmed(server.user);
  if (trimmed(server.name).empty()) server.name = server.host;
  // The sentence names the host as typed: control characters in it (a pasted line break)
  // are dropped, as the door drops them from every text a server sends.
  const auto sentence = [&server](const std::exception_ptr& error) {
    return HeaderDecoding::clean(plimsaMessage(error, &server));
  };
  try {
    DoorPolicy::admit(server, localOnly);
  } catch (...) {
    co_return ServerTestResult{false, sentence(std::current_exception())};
  }
  if (typedPassword && !typedPassword->empty()) {
    // The typed password goes into a store of its own, never into the caller's.
    auto store = std::make_shared<InMemoryCredentialStore>();
    store->save(DoorLogin{server.user, *typedPassword, server.loginDestination()}, server.id);
    credentials = store;
  }
  if (!credentials) credentials = std::make_shared<InMemoryCredentialStore>();

  ConnectionPool::Settings settings;
  settings.localOnly = localOnly;
  settings.options.connectTimeout = 10;
  settings.options.greetingTimeout = 30;
  settings.options.readTimeout = 60;
  settings.options.sendModeReader = false;
  settings.options.loginMode = LoginMode::clientLogsIn;
  settings.options.credentialAccount = server.id;
  settings.credentials = credentials;
  settings.trustAnchors = std::move(trustAnchors);
  settings.newPerWindow = 4;
  settings.window = 60;
  settings.idleSeconds = 300;
  settings.idleCheckAfter = 60;
  settings.slowDown = 60;
  settings.fullWait = 30;
  settings.backgroundQuiet = 0.75;
  settings.memory = std::make_shared<ConnectionMemory>();
  // Threads of its own, which end with the test: this runs outside any engine, and the
  // process-wide set, once started, would stay for the rest of the process.
  auto executors = std::make_unique<Executors>(Executors::Sizes{});
  settings.executor = executors->network();
  auto pool = ConnectionPool::make(server, std::move(settings));

  ServerTestResult result;
  try {
    auto client = co_await pool->acquire(std::nullopt, ConnectionPool::Priority::normal);
    const bool withoutPassword = client->openedWithoutPassword();
    co_await pool->release(client);
    // A user name whose password is missing: the connection was let in without a login,
    // which is not what the test of this server's login is asked.
    if (withoutPassword) throw DoorError::passwordMissing();
    result = {true, server.user.empty() ? EngineWords::connectedOpen : EngineWords::connectedLogin};
  } catch (...) {
    result = {false, sentence(std::current_exception())};
  }
  co_await pool->closeAll(true);
  pool.reset();
  executors.reset();
  co_return result;
}

}  // namespace plimsa
