// EngineConfig: the one record an Engine is built from: the data folder, the news servers,
// the limits and timings of header fetching (HeaderFetchTuning), downloading, previews and
// card pictures, the options of the NNTP connections, the shared connection memory, and a
// few hooks the demo and the self-check use to replace the trash, the post-processing steps
// or the trusted certificates. A plain value: copies share only the connection memory object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/article/CardPicture.h"
#include "core/base/IdleMemory.h"
#include "core/base/concurrency/Executors.h"
#include "core/download/PartJob.h"
#include "core/queue/Combiner.h"
#include "core/engine/ListProgress.h"
#include "core/net/pool/ConnectionMemory.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/net/nntp/NNTPClient.h"
#include "core/net/ServerConfig.h"
#include "core/platform/DiskSpace.h"
#include "core/platform/Trash.h"
#include "core/post/PostStep.h"
#include "core/refresh/tuning/HeaderFetchTuning.h"

namespace plimsa {

struct EngineConfig : HeaderFetchTuning {
  struct PostSteps {
    std::shared_ptr<PostStep> repair;
    std::shared_ptr<PostStep> unpack;
  };

  explicit EngineConfig(std::string dataDirectory) : dataDirectory(std::move(dataDirectory)) {}

  std::string doorHost = "127.0.0.1";
  int doorPort = 0;
  std::string dataDirectory;
  int maxConnections = 4;
  std::vector<ServerConfig> servers;
  int newConnectionsPerMinute = 24;
  double stallAfter = 15;
  std::vector<std::vector<std::uint8_t>> testTrustAnchors;
  std::optional<PostSteps> testPostSteps;
  TrashAction testTrash;
  std::optional<std::string> standInTrash;
  CombineFaultHook testCombineFault;
  // Tests: told of each committed step of a stored-header removal ("files", "sets", "moved",
  // "swept", "items", "rows"), from whatever thread runs it.
  std::function<void(const std::string&)> testRemovalProbe;
  bool prepareArchiveOrders = false;
  // Whether the connections that take a long list's position index ahead open with the
  // library (the program), rather than when the first long list opens (tests).
  bool prepareListWalks = false;
  bool headersInArchives = false;
  int moveFilesPerStep = 2000;
  std::vector<double> networkRetryDelays{60, 120, 300, 900};
  std::int64_t networkWaitMinHeaders = 200'000;
  FreeSpaceSource freeSpace;
  // The disk under `folder` as freeSpace tells it, else as the system does: every check of
  // room asks here, so that one probe decides them all.
  std::optional<DiskSpace> spaceOf(const std::filesystem::path& folder) const { return probeOf(freeSpace, folder)(); }
  bool keepAwakeDuringFetch = true;
  std::int64_t previewMaxBytes = 8'388'608;
  int previewConnections = 2;
  std::int64_t cardPictureMaxBytes = 1'572'864;
  int cardPictureFetches = 2;
  std::int64_t cardPictureCacheBytes = 268'435'456;
  double cardPictureQuiet = 0.75;
  DownloadTuning download;
  NNTPOptions nntp = defaultNNTP();
  double keepIdleSeconds = 600;
  double idleCheckAfter = 60;
  double tooFastWait = 60;
  double serverFullWait = 30;
  std::shared_ptr<ConnectionMemory> connectionMemory = std::make_shared<ConnectionMemory>();

  // Threads of the engine's own network, work and blocking pools; ended by its shut-down.
  Executors::Sizes threads{2, 2, 2};
  // Run on the blocking pool when a header fetch (into the library or an archive) has ended:
  // what the fetch kept to go fast and what it freed go back to the system (tests count it).
  std::function<void()> handBackMemory = IdleMemory::giveBack;
  // Times the pools and the download engine (tests inject their own); the system clock when absent.
  std::shared_ptr<Clock> clock;

  static NNTPOptions defaultNNTP() {
    NNTPOptions options;
    options.connectTimeout = 10;
    options.greetingTimeout = 130;
    options.readTimeout = 60;
    options.sendModeReader = false;
    options.loginMode = LoginMode::doorLogsIn;
    options.credentialAccount = "door";
    return options;
  }
};

// What the engine derives from its configuration when it is built.
namespace EngineSettings {

// The server's connections clamped to 1...60.
int poolConnections(const ServerConfig& server);
// Everything a server's pool is built with, but for the credentials, the activity centre,
// the clock and the executor, which the engine adds.
ConnectionPool::Settings pool(const EngineConfig& config, const ServerConfig& server);
// The download tuning for a main pool of `mainConnections`.
DownloadTuning download(const EngineConfig& config, int mainConnections);
CardPictureSettings cardPictures(const EngineConfig& config);
// testTrash, else a move into standInTrash, else the user's trash.
TrashAction trash(const EngineConfig& config);
// Moves the item into the folder without replacing anything: "<n> <name>" from 2 on when
// the name is taken. Creates the folder. Throws FileError.
void moveIntoFolder(const std::string& folder, const std::string& item);

}  // namespace EngineSettings
}  // namespace plimsa
