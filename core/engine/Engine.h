// Engine: the one object the interface talks to. It is built from an EngineConfig and a
// credential store, owns the library database, one connection pool per active server, the
// activity centre, the download engine with its upkeep, the post-processor and the
// card-picture store, and runs on threads of its own that its shut-down ends.
//
// The engine is an actor: its operations hop onto its strand and from there onto the actor
// that does the work (the library, a pool, the download engine); nothing blocking runs on
// the strand itself.
//
//   auto engine = Engine::make(config, credentials);   // throws the reason it cannot start
//   auto status = co_await engine->doorCheck(false);
//   auto id = co_await engine->enqueue({}, files, folder, true, PostOptions::verify);
//   co_await engine->shutdown(true);                    // every thread it started has ended
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/archive/order/ArchiveSortBuilder.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/store/ArchivePlace.h"
#include "core/article/CardPicture.h"
#include "core/base/Actor.h"
#include "core/base/AsyncQueue.h"
#include "core/base/Cancel.h"
#include "core/base/Executors.h"
#include "core/base/OneShot.h"
#include "core/base/PlimsaError.h"
#include "core/db/ArchiveGroupRow.h"
#include "core/db/DownloadRecords.h"
#include "core/db/GroupRecords.h"
#include "core/db/LibraryRows.h"
#include "core/db/ListWindowRecords.h"
#include "core/downloads/DownloadUpkeep.h"
#include "core/engine/ArchiveReports.h"
#include "core/engine/EngineConfig.h"
#include "core/lists/IndexSet.h"
#include "core/net/ActivityCenter.h"
#include "core/net/ConnectionPool.h"
#include "core/net/CredentialStore.h"
#include "core/net/DoorStatus.h"
#include "core/net/ServerRuntime.h"
#include "core/post/HeldDownloads.h"
#include "core/post/PostOptions.h"
#include "core/refresh/ArchiveFetch.h"

namespace plimsa {

class ArchiveStore;
class Database;
class DownloadEngine;
class PostBox;
class PostProcessor;
class ThumbnailStore;

struct ServerTestResult {
  bool ok = false;
  std::string text;
  friend bool operator==(const ServerTestResult&, const ServerTestResult&) = default;
};

namespace EngineWords {
inline constexpr const char* noServer = "No news server is set up. Add one in Settings, under Servers.";
inline constexpr const char* noServerOn = "No server is switched on. Switch one on in Settings, under Servers.";
inline constexpr const char* nothingToDownload = "nothing to download";
inline constexpr const char* notAGroupName = "That is not a group name.";
inline constexpr const char* shutDown = "Veldrian has shut down its library and connections.";
inline constexpr const char* connectedOpen = "Connected. The server answered without asking for a login.";
inline constexpr const char* connectedLogin = "Connected. The server accepted the login.";
}  // namespace EngineWords

namespace detail {
// The engine's own threads, held in a base built before the actor's strand and destroyed
// after it: the strand's thread, whose context outlives the thread so the strand stays
// sound after the shut-down, and the pools of its parts, which the shut-down destroys
// whole (with whatever work they still held).
struct EngineThreads {
  explicit EngineThreads(Executors::Sizes sizes);
  ~EngineThreads();
  EngineThreads(const EngineThreads&) = delete;
  EngineThreads& operator=(const EngineThreads&) = delete;
  // Ends the strand's thread; call it from another thread.
  void endStrandThread();

  asio::io_context strandContext_{1};
  asio::executor_work_guard<asio::io_context::executor_type> strandGuard_;
  std::thread strandThread_;
  std::unique_ptr<Executors> executors_;
};
}  // namespace detail

class Engine final : private detail::EngineThreads, public Actor, public std::enable_shared_from_this<Engine> {
 public:
  // Builds the engine: checks the servers, makes "tmp" in the data folder, opens the library
  // at the current schema and makes every owned part. Nothing is started. Throws
  // PlimsaError::invalid, the first server's DoorError, the file system's or the library's
  // error.
  static std::shared_ptr<Engine> make(EngineConfig config, std::shared_ptr<CredentialStore> credentials);

  struct Private {};
  Engine(Private, EngineConfig config, std::shared_ptr<CredentialStore> credentials);
  ~Engine() override;

  // ---- Owned parts and simple reads.
  const EngineConfig& config() const noexcept { return config_; }
  const std::vector<ServerConfig>& activeServers() const noexcept { return activeServers_; }
  const ServerConfig& mainServer() const noexcept { return activeServers_.front(); }
  const std::vector<ServerRuntime>& servers() const noexcept { return servers_; }
  const std::shared_ptr<ConnectionPool>& pool() const noexcept { return pool_; }
  const std::shared_ptr<Database>& db() const noexcept { return db_; }
  const std::shared_ptr<ActivityCenter>& activityCenter() const noexcept { return activity_; }
  const std::shared_ptr<DownloadEngine>& downloader() const noexcept { return downloader_; }
  const std::shared_ptr<PostProcessor>& postProcessor() const noexcept { return post_; }
  const std::shared_ptr<HeldDownloads>& held() const noexcept { return held_; }
  const TrashAction& trash() const noexcept { return trash_; }
  DownloadUpkeep& upkeep() noexcept { return *upkeep_; }

  // The sentence for an error, naming the main server.
  std::string message(const std::exception& error) const;
  std::string message(const std::exception_ptr& error) const;
  ActivitySnapshot activityNow() const;
  // The activity at once, then every change (looked at every half second), keeping only
  // the newest; ends with the token or the engine's shut-down.
  AsyncQueue<ActivitySnapshot> activity(CancelToken token = {});
  void setKeepAwake(bool on) noexcept { keepAwake_.store(on); }
  bool keepAwake() const noexcept { return keepAwake_.load(); }
  bool isHoldingAwake() const noexcept { return awakeHolds_.load() > 0; }

  Task<CardPicture> cardPicture(std::int64_t set, bool allowFetch);
  Task<void> setCardPictureFetching(bool on);
  Task<std::pair<std::int64_t, std::int64_t>> cardPictureCacheUse();
  // A given value replaces the list reader's threshold; an absent one leaves it.
  Task<void> setListThresholds(std::optional<std::int64_t> keyed, std::optional<std::int64_t> posterWords);

  // Stops post-processing and the download engine, closes every pool (shut for good when
  // `forGood`, which also folds the library's write-ahead log once), closes the library and
  // ends the engine's threads. Call it from outside the engine's threads; afterwards every
  // operation fails with EngineWords::shutDown.
  Task<void> shutdown(bool forGood);

  // ---- Servers, logins and the door.
  Task<ConnectionPool::Stats> connectionStats();
  Task<void> setKeptForHeaders(std::string serverID, std::optional<int> count);
  Task<void> forgetRefusedLogins();
  Task<DoorStatus> doorCheck(bool tryLoginAgain);
  Task<std::vector<std::string>> capabilities();
  // Tests a server before it is saved, on a throw-away pool; touches no engine. Never throws.
  static Task<ServerTestResult> testServer(ServerConfig server, std::optional<std::string> typedPassword,
                                           bool localOnly, std::shared_ptr<CredentialStore> credentials,
                                           std::vector<std::vector<std::uint8_t>> trustAnchors = {});

  // ---- Group lists.
  // Fetches LIST ACTIVE (with the pattern) from the main server into the library; one
  // element per stored batch, the last one finished. Cancelling the token ends it.
  AsyncQueue<ListProgress> refreshGroupList(std::optional<std::string> pattern, CancelToken token = {});
  Task<std::vector<GroupRow>> searchGroups(std::string text, GroupListSort sort, bool hideEmpty, std::int64_t limit);
  Task<void> setSubscribed(std::int64_t id, bool on);
  Task<std::vector<GroupRow>> subscribedGroups(SubscribedSort sort);
  Task<std::optional<GroupRow>> group(std::string name);
  Task<std::optional<GroupRow>> group(std::int64_t id);
  Task<GroupRow> addGroup(std::string name, bool askServer);

  // ---- Download control.
  Task<std::int64_t> enqueue(std::vector<std::int64_t> sets, std::vector<std::int64_t> files, std::string to,
                             bool start, PostOptions options);
  Task<std::map<std::int64_t, DownloadState>> downloadStates(std::vector<std::int64_t> sets);
  Task<void> resume(std::int64_t download);
  Task<void> pause(std::int64_t download);
  Task<void> cancel(std::int64_t download);
  Task<DownloadRow> waitForDownload(std::int64_t download);
  Task<void> resumeUnfinishedDownloads();

  // ---- Download queries, repair and post-processing.
  Task<std::vector<DownloadRow>> downloadList();
  Task<std::optional<DownloadRow>> download(std::int64_t id);
  Task<std::vector<DownloadFileRow>> downloadFiles(std::int64_t id);
  // The downloads list, polled every quarter second; a list only when it changed.
  AsyncQueue<std::vector<DownloadRow>> downloads(CancelToken token = {});
  std::vector<std::int64_t> serverKeys() const;
  Task<FailureReport> failures(std::int64_t download);
  Task<std::int64_t> retryFailed(std::int64_t download);
  Task<RepairSearch> findRepairFiles(std::int64_t download);
  Task<std::int64_t> addRepairFiles(std::int64_t download, std::vector<std::int64_t> files, PostOptions options);
  Task<GoneCount> goneCount(std::vector<std::int64_t> sets);
  Task<GoneCount> goneCountOfDownload(std::int64_t download);
  Task<bool> matchGoneMarksToServers();
  Task<std::int64_t> goneMarkChanges();
  Task<void> tidyGoneMarks(CancelToken token = {});
  Task<DownloadRow> waitForPostProcessing(std::int64_t download);
  Task<void> retryPostProcessing(std::int64_t download, std::optional<PostOptions> options);
  Task<void> stopPostProcessing(std::int64_t download);
  Task<void> setArchivePassword(std::int64_t download, std::string password);

  // ==== Archive operations: a group's header archive (EngineArchives.cpp,
  // EngineArchiveFetch.cpp, EngineArchiveInspect.cpp, EngineArchiveClear.cpp). They are not
  // bound to the engine's strand: library rows go through the library's actor, list
  // windows through the read store's, and archive files are read and written on the
  // engine's blocking pool. Long ones take a token that stops them and a progress share.

  // The group's archive when its row is "ready"; else PlimsaError::invalid with
  // EngineArchiveWords::notAnArchive, or the sentence why its folder cannot be used.
  Task<std::unique_ptr<ArchiveStore>> openArchive(std::int64_t group, bool readOnly);
  // <data folder>/archives/group-<id>; touches nothing.
  std::filesystem::path defaultArchiveFolder(std::int64_t group) const;
  // Makes a folder (the default one when none is given) the group's archive, or adopts the
  // archive folder it already holds; a group with a ready archive only has its place
  // checked. Gives the place.
  Task<ArchivePlace> useArchive(std::int64_t group, std::optional<std::filesystem::path> folder = std::nullopt);

  // Fetches the group's headers from the main server into its archive, reporting the
  // running report every `every` seconds (at least 0.05); cancelling the token asks the
  // fetch to stop and gives its report.
  using ArchiveFetchProgress = std::function<void(const ArchiveFetchReport&)>;
  Task<ArchiveFetchReport> fetchArchive(std::int64_t group, ArchiveFetchOptions options, double every,
                                        ArchiveFetchProgress progress, CancelToken token = {});

  // List windows over archived groups, forwarded to the read store.
  Task<std::optional<ListBand>> bandInfo(RowWindowHandle handle);
  Task<RowWindowHandle> rebaseWindow(RowWindowHandle handle, std::int64_t around);
  Task<RowWindowHandle> moveWindow(RowWindowHandle handle, std::int64_t toStart);
  Task<std::map<std::int64_t, std::int64_t>> listPositions(RowWindowHandle handle, std::vector<std::int64_t> sets);
  Task<std::vector<std::int64_t>> listIDs(RowWindowHandle handle, IndexSet rows);
  // Where a date lands in the window's list; none for no date or no row there.
  Task<std::optional<std::int64_t>> listPosition(RowWindowHandle handle, std::optional<std::int64_t> date);
  // Puts the window at a date; when the archive lacks the posts around it and the server
  // may be asked, fetches a bounded run of headers from the date first.
  Task<ArchiveLanding> goToDate(RowWindowHandle handle, std::int64_t group, std::int64_t date, bool askServer,
                                CancelToken token = {});
  Task<ArchiveCoverage> archiveCoverage(std::int64_t group);

  // Sort orders.
  Task<ArchiveSortBuild> buildArchiveOrder(std::int64_t group, ArchiveSortOrder order,
                                           std::optional<std::int64_t> runRows, CancelToken token = {},
                                           ArchiveWorkProgress progress = {});
  Task<std::optional<double>> archiveOrderPreparing(std::int64_t group, SetSort sort);
  Task<ArchiveSortCheck> archiveSortCheck(std::int64_t group, ArchiveSortOrder order, CancelToken token = {},
                                          ArchiveWorkProgress progress = {});

  // Inspection.
  Task<ArchiveStats> archiveStats(std::int64_t group, CancelToken token = {}, ArchiveWorkProgress progress = {});
  Task<ArchivePage> archivePage(std::int64_t group, std::int64_t at);
  Task<ArchiveSearchCount> archiveSearch(std::int64_t group, std::string text, std::optional<std::string> poster,
                                         bool check, CancelToken token = {}, ArchiveWorkProgress progress = {});
  // Takes the archive's text posts into the library; gives the group's text posts afterwards.
  Task<std::int64_t> backfillArchiveText(std::int64_t group, CancelToken token = {}, ArchiveWorkProgress progress = {});

  // Clearing, totals and place.
  // Clears the blocks older than the cut-off (Unix seconds); none when no block qualified.
  Task<std::optional<ArchiveClearReport>> clearArchive(std::int64_t group, std::int64_t olderThan,
                                                       CancelToken token = {}, ArchiveWorkProgress progress = {});
  // Takes what clears removed from the archive into the library, once.
  Task<void> settleClearing(std::int64_t group, ArchiveStore& store, CancelToken token = {});
  // The archive's set, file, date and header totals into group_stats and groups.
  Task<void> noteArchiveTotals(std::int64_t group);
  Task<std::optional<ArchiveStoredOn>> storedOn(std::int64_t group);
  // Allocated bytes of the regular files under a folder; 0 when it cannot be walked.
  static std::int64_t folderAllocatedSize(const std::filesystem::path& folder);

 private:
  // Runs `body` on the strand unless the engine has shut down.
  template <class Body>
  auto onEngine(Body body) -> std::invoke_result_t<Body&> {
    if (closed_.load()) throw PlimsaError::invalid(EngineWords::shutDown);
    return run(std::move(body));
  }
  // Starts a task that lives beside the engine; the shut-down cancels it and waits for it.
  void detach(std::function<Task<void>()> body);
  void throwIfClosed() const;

  // ==== Archive operations' own helpers (EngineArchives.cpp).
  // Stands in for the settling of a group's removal until removals are wired into the
  // engine: refuses while the library still lists a removal of the group.
  Task<void> awaitRemovalOf(std::int64_t group);
  // The folder of an archive row when it can be used now; else PlimsaError::invalid with
  // the sentence why not. Blocking.
  static std::filesystem::path usableArchiveFolder(const ArchiveGroupRow& row);
  // Opens an archive folder after its row was read (blocking).
  static std::unique_ptr<ArchiveStore> openArchiveAt(const ArchiveGroupRow& row, bool readOnly);

  EngineConfig config_;
  std::vector<ServerConfig> activeServers_;
  std::shared_ptr<CredentialStore> credentials_;
  std::shared_ptr<Database> db_;
  std::shared_ptr<ActivityCenter> activity_;
  std::vector<ServerRuntime> servers_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<PostBox> postBox_;
  std::shared_ptr<HeldDownloads> held_;
  TrashAction trash_;
  std::shared_ptr<DownloadEngine> downloader_;
  std::shared_ptr<PostProcessor> post_;
  std::unique_ptr<DownloadUpkeep> upkeep_;
  std::shared_ptr<ThumbnailStore> thumbs_;
  std::atomic<bool> keepAwake_;
  std::atomic<std::int64_t> awakeHolds_{0};

  // Tasks beside the engine, each with the latch it settles when it ends; shared with
  // their completions so that none of them ever holds the engine itself.
  struct Detached {
    std::mutex lock;
    std::map<std::int64_t, OneShot<void>> running;
    std::int64_t next = 0;
    std::vector<CancelRegistration> links;
  };
  // A source cancelled by the caller's token or by the engine's shut-down.
  CancelSource linkedSource(CancelToken token);

  std::atomic<bool> closed_{false};
  CancelSource life_;
  std::shared_ptr<Detached> detached_ = std::make_shared<Detached>();
};

}  // namespace plimsa
