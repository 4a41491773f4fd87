#include "core/engine/EngineConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/base/text/Decimal.h"
#include "core/platform/FileError.h"
#include "core/queue/SafeMove.h"

namespace plimsa::EngineSettings {

int poolConnections(const ServerConfig& server) {
  return std::clamp(server.connections, 1, ConnectionPool::mostConnections);
}

ConnectionPool::Settings pool(const EngineConfig& config, const ServerConfig& server) {
  const int connections = poolConnections(server);
  ConnectionPool::Settings s;
  s.localOnly = false;
  s.options = config.nntp;
  // Caps the wait at 30 seconds: the default of 130 becomes 30, while a configured 10 stays.
  s.options.greetingTimeout = std::min(s.options.greetingTimeout, 30.0);
  s.options.sendModeReader = false;
  s.options.loginMode = LoginMode::clientLogsIn;
  s.options.credentialAccount = server.id;
  // The allowance never falls below two full sets of connections: with 24 configured, 4
  // connections keep 24, but 20 raise it to 40.
  s.newPerWindow = std::max<std::int64_t>(config.newConnectionsPerMinute, 2 * connections);
  s.window = 60;
  s.idleSeconds = config.keepIdleSeconds;
  s.idleCheckAfter = config.idleCheckAfter;
  s.slowDown = config.tooFastWait;
  s.fullWait = config.serverFullWait;
  s.backgroundQuiet = config.cardPictureQuiet;
  s.memory = config.connectionMemory;
  s.trustAnchors = config.testTrustAnchors;
  return s;
}

DownloadTuning download(const EngineConfig& config, int mainConnections) {
  DownloadTuning tuning = config.download;
  // Replaces whatever count config.download carried, so workers match the main pool's connections.
  tuning.workers = mainConnections;
  tuning.retryDelays = config.retryDelays;
  tuning.readTimeout = config.nntp.readTimeout;
  tuning.stopDrain = config.stopDrainSeconds;
  return tuning;
}

CardPictureSettings cardPictures(const EngineConfig& config) {
  return CardPictureSettings::from(config.cardPictureMaxBytes, config.cardPictureFetches, config.cardPictureCacheBytes);
}

void moveIntoFolder(const std::string& folder, const std::string& item) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw FileError::of(error.value(), "made");
  const std::string name = std::filesystem::path(item).filename().string();
  for (long long n = 1;; ++n) {
    std::string candidate = name;
    if (n > 1) candidate = decimal(n) + " " + name;
    const std::string target = (std::filesystem::path(folder) / candidate).string();
    struct stat st {};
    // lstat doesn't follow links, so even a dangling link counts as a taken name.
    if (::lstat(target.c_str(), &st) == 0) continue;
    try {
      SafeMove::moveItem(item, target);
      return;
    } catch (const FileError& e) {
      // Taken between the look and the move: try the next name.
      if (e.code() != EEXIST) throw;
    }
  }
}

TrashAction trash(const EngineConfig& config) {
  if (config.testTrash) return config.testTrash;
  if (config.standInTrash) {
    // The folder is copied into the action, which may therefore outlive the config.
    return [folder = *config.standInTrash](const std::string& item) { moveIntoFolder(folder, item); };
  }
  return Trash().action();
}

}  // namespace plimsa::EngineSettings
