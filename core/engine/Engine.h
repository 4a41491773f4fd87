// Engine: the one object the interface talks to. It is built from an EngineConfig and a
// credential store, owns the library database, one connection pool per active server, the
// activity centre, the download engine with its upkeep, the post-processor and the
// card-picture store, and runs on threads of its own that its shut-down ends.
//
// The engine is an actor: its operations hop onto its strand and from there onto the actor
// that does the work (the library, a pool, the download engine); nothing blocking runs on
// the strand itself.
//
// Every operation holds the engine from its start until it answers: an engine let go while
// one of its calls is pending lives until that call has answered. An engine let go without
// its shut-down has one then, as shutdown(false) does; its feeds (activity, the downloads
// list, a group list) do not hold it, and end with it.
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
#include "core/archive/order/ArchiveSorts.h"
#include "core/archive/order/ArchiveTitles.h"
#include "core/archive/read/ArchivePostOperations.h"
#include "core/archive/store/ArchiveLocation.h"
#include "core/archive/store/ArchivePlace.h"
#include "core/archive/order/ArchiveTitleList.h"
#include "core/article/ArticleOperations.h"
#include "core/article/CardPicture.h"
#include "core/article/PreviewImage.h"
#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/AsyncQueue.h"
#include "core/base/concurrency/CallsUnderWay.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/PlimsaError.h"
#include "core/db/ArchiveGroupRow.h"
#include "core/db/Database.h"
#include "core/db/DownloadRecords.h"
#include "core/db/GroupRecords.h"
#include "core/db/HeaderProgress.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"
#include "core/db/LibraryRows.h"
#include "core/db/RefreshRecords.h"
#include "core/download/DownloadUpkeep.h"
#include "core/queue/NZBImporter.h"
#include "core/engine/ArchiveReports.h"
#include "core/engine/EngineConfig.h"
#include "core/engine/HeaderMove.h"
#include "core/lists/IndexSet.h"
#include "core/lists/ShelfKind.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/net/credentials/CredentialStore.h"
#include "core/net/door/DoorStatus.h"
#include "core/net/pool/ServerRuntime.h"
#include "core/net/ServerTraitsStore.h"
#include "core/queue/HeldDownloads.h"
#include "core/queue/PostOptions.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

class ArchiveEngineServices;
class ArchiveStore;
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

// The engine's own registries of archive sort-order and title files: their builders run
// on threads of their own, which end with the engine.
struct ArchiveRegistries {
  ArchiveSorts sorts;
  ArchiveTitles titles;
};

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

  // Built first, so that the strand's thread belongs to the engine's set from its start.
  std::unique_ptr<Executors> executors_;
  asio::io_context strandContext_{1};
  asio::executor_work_guard<asio::io_context::executor_type> strandGuard_;
  std::thread strandThread_;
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
  // ends every thread the engine started. Call it from outside the engine's threads; a
  // second call returns once the first has finished. Afterwards the operations that can
  // fail fail with EngineWords::shutDown; the others answer their empty or unchanged value.
  Task<void> shutdown(bool forGood);
  // Ends the engine's network work at once, ahead of its shut-down, so that whoever tears
  // the engine down waits on no server: the work tied to the engine's life (header fetches
  // and their plans, door checks, group lists, header moves, feeds) is cancelled, and an
  // answer cut short is never read to its end, its connection closed instead. Downloads and
  // the library go on until shutdown(), which stops them in order. Any thread, any number of
  // times; shutdown() begins with it.
  void beginShutdown() noexcept;
  // beginShutdown() (or shutdown()) was called.
  bool closing() const noexcept { return life_.cancelled(); }

  // The activity event the library shows while its writer waits for the write-ahead log
  // to be folded.
  static constexpr const char* waitingForRoomLine = Database::kWaitingText;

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
  Task<DownloadList> downloadList();
  Task<std::optional<DownloadRow>> download(std::int64_t id);
  Task<std::vector<DownloadFileRow>> downloadFiles(std::int64_t id);
  // The downloads list, polled every quarter second; a list only when it changed.
  AsyncQueue<DownloadList> downloads(CancelToken token = {});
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

  // ==== Stored headers, archive removal and list windows (EngineRemoval.cpp,
  // EngineListWindows.cpp).

  // ---- Removing a group's stored headers, resumable after a quit or crash.
  // Called after each batch with the running total of files deleted, from any thread.
  using RemovalProgress = std::function<void(std::int64_t)>;
  // A group in the library: returns when all its headers are gone. A group with an archive:
  // returns once its folder is moved aside; the rest goes on in the background.
  Task<void> removeHeaders(std::int64_t group, RemovalProgress progress = {});
  // Finishes the group's removal that runs or is stored; its error is thrown.
  Task<void> settleRemoval(std::int64_t group);
  // What a fetch's threads and the library's writer kept to go fast, and the allocator's free
  // memory, given back to the system once the fetch has ended (IdleMemory).
  Task<void> giveBackIdleMemory();
  // Finishes every stored removal, in group order; the first error is thrown.
  Task<void> finishRemovals();
  // One step of putting sets of one series together (at most 300 sets).
  Task<RegroupStep> regroupSeriesStep();
  // Steps until done; the number merged, also when the token ends it early.
  Task<std::int64_t> regroupSeries(CancelToken token = {});

  // ---- Archive location and removal.
  // None when the group has no archive, else where it stands (its removal state aside).
  Task<std::optional<ArchiveLocation>> archiveLocation(std::int64_t group);
  // The folder of a ready archive; PlimsaError::invalid with the sentence why not.
  static std::filesystem::path readyArchiveFolder(const ArchiveGroupRow& row);
  // Begins removing the group's archive (nothing for a group without one): the folder is
  // moved aside at once; with `wait` the call returns when everything is gone.
  Task<void> removeArchive(std::int64_t group, bool wait);
  Task<void> finishArchiveRemovals();

  // ---- List windows: a library view, an archive band, or a made-up archive list.
  using ListBuildProgress = std::function<void(const ListBuild&)>;
  Task<RowWindowHandle> openSetWindow(std::int64_t group, SetQuery query, ListBuildProgress progress = {});
  // Makes every open under way give up; callable from any thread.
  void abandonListOpens();
  Task<void> closeSetWindow(RowWindowHandle handle);
  // Rows of positions lower ..< upper.
  Task<std::vector<SetRow>> rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper);
  Task<std::int64_t> count(RowWindowHandle handle);
  Task<std::vector<std::int64_t>> setIDs(RowWindowHandle handle, IndexSet positions);
  Task<std::optional<std::int64_t>> position(RowWindowHandle handle, std::int64_t set);
  Task<std::map<std::int64_t, std::int64_t>> positions(RowWindowHandle handle, std::vector<std::int64_t> sets);
  Task<WindowNews> news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                        std::optional<std::int64_t> lastShown);
  Task<std::pair<std::vector<std::optional<SetRow>>, bool>> rowsAgain(RowWindowHandle handle,
                                                                      std::vector<std::int64_t> ids);
  Task<std::vector<std::optional<SetRow>>> setsAgain(std::vector<std::int64_t> ids);
  // None while the count of any of the groups is still being taken.
  Task<std::optional<std::int64_t>> setTotal(std::vector<std::int64_t> groups);
  Task<WindowGrowth> grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown);
  // A set of a list; an archived post (id below 0) is made a library set first, and its row
  // keeps the list id.
  Task<std::optional<SetRow>> set(std::int64_t id);
  // Offset at least 0, limit 1 ... 500.
  Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit);
  Task<std::optional<FileRow>> file(std::int64_t id);
  // A complete picture file of at most 256 parts, fetched once and kept in a small cache
  // (40 pictures, 64 MiB; the newest always stays).
  Task<PreviewImage> preview(std::int64_t file);
  // The cached previews and their bytes.
  Task<std::pair<std::int64_t, std::int64_t>> previewCacheUse();
  // List set ids to library set ids (archived posts made into sets when `make`).
  Task<std::map<std::int64_t, std::int64_t>> materializeSets(std::vector<std::int64_t> ids, bool make, bool remake,
                                                            bool forDownload);
  Task<bool> headersMoveCopying(std::int64_t group);

  // ==== Operations index (EngineIndex.cpp): the rest of the interface's operations, each
  // handed to the part that does the work. Operations whose work is wired elsewhere say so.
  //
  // Header refreshes, estimates and plans, stored-header queries and fetch resumption
  // (runRefresh, estimate, trim, librarySpace, libraryBytes, coverage, ingestTotals,
  // censusLines, textPosts, storedDates, setsByYear, oldestArticle, unfinishedFetches,
  // fetchesToResume, secondsUntilHeldFetchesFree, resumePlan, pauseFetches, cancelFetch,
  // upkeepStep, planRefresh, refreshHeaders, refreshHeadersAndWait, setFetchAmount,
  // setHeaderCap, fetchesIntoArchive): declared with the engine's header refresh operations.
  //
  // Archive management (bandInfo, rebaseWindow, moveWindow, listPositions, listIDs,
  // listPosition, goToDate, archiveCoverage, fetchArchive, defaultArchiveFolder, useArchive,
  // buildArchiveOrder, archiveOrderPreparing, archiveSortCheck, archiveStats, archivePage,
  // archiveSearch, backfillArchiveText, clearArchive, noteArchiveTotals, storedOn): declared
  // with the archive operations below. archiveLocation, removeArchive and
  // finishArchiveRemovals are above.
  //
  // The header move (groupsToMove, moveHeadersIntoArchives, startFresh): declared with the
  // header moves below.

  // ==== Header moves (EngineHeaderMove.cpp): groups whose headers still sit in the library
  // are moved into their archives, one group at a time, each resumable from its stored
  // phase and its spool.
  using HeaderMoveProgress = std::function<void(const HeaderMove&)>;
  using GroupMoveProgress = std::function<void(std::int64_t)>;
  // The groups a move run would take, ascending; none unless headers live in archives.
  Task<std::vector<std::int64_t>> groupsToMove();
  // Moves every group groupsToMove lists; ends after the last one or with the first error.
  Task<void> moveHeadersIntoArchives(HeaderMoveProgress progress, CancelToken token = {});
  // Runs the group's pending move, if any, and waits for it.
  Task<void> ensureMoved(std::int64_t group, CancelToken token = {});
  // Moves one group (or finishes its move); returns at once when it needs none.
  Task<void> moveGroup(std::int64_t group, GroupMoveProgress progress, CancelToken token = {});
  // Gives the outstanding moves up: groups whose archive is complete are finished, every
  // other group waiting for a move loses its stored headers, to be fetched again later.
  Task<void> startFresh();

  // ==== Articles, NZB import, title posts, the newest complete set (EngineArticles.cpp).
  // The article operations read through the engine's article cache and its servers in
  // configuration order; posts of archived groups are read from the groups' archives.
  Task<std::optional<ArticleRef>> articleRef(std::int64_t set);
  Task<std::optional<ArticleRef>> articleRef(FileRow file);
  Task<ArticleRef> articleRef(TextPost post, std::int64_t group);
  Task<ArticleOperations::Bytes> readArticle(ArticleRef ref, CancelToken token = {});
  std::shared_ptr<const ArticleOperations::Bytes> cachedArticle(const ArticleRef& ref) const;
  ArticleCache::Use articleCacheUse() const;
  Task<std::vector<TextPost>> textPostPage(std::int64_t group, std::optional<TextPost> after, std::int64_t limit);
  Task<std::int64_t> textPostCount(std::int64_t group);
  Task<ArticleThread> thread(TextPost post, std::int64_t group);
  Task<std::string> saveFile(ArticleBinary binary, std::string folder);
  // Imports an NZB file (plain or gzip) as a download into the folder `to`; with `start`
  // the download starts at once, unless the servers are known to have lost parts of it:
  // then it stays paused for the user to decide with the result's gone counts.
  Task<NZBImportResult> importNZB(std::string at, std::string to, PostOptions options, bool allowDuplicate, bool start);
  // The posts of the title at a window row and the title's post count; none when the
  // window shows no titles.
  Task<std::optional<ArchiveTitleList::Posts>> titlePosts(RowWindowHandle handle, std::int64_t row, std::int64_t limit);
  // The newest complete set of the first eight groups (archived groups through their
  // lists); the earlier group wins a tie; none for no groups.
  Task<std::optional<SetRow>> newestCompleteSet(std::vector<std::int64_t> groups);
  static constexpr std::size_t newestCompleteGroups = 8;
  static constexpr std::int64_t articleCacheBytes = 67'108'864;

  // Downloads: removing, clearing, the saved list, queue moves, tools, combining, relocating.
  Task<RemoveReport> removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files);
  Task<void> finishCombineJournal();
  Task<std::vector<SavedRow>> savedList(std::int64_t limit);
  Task<std::int64_t> clearFromList(std::vector<std::int64_t> ids);
  Task<std::int64_t> clearFinished();
  Task<RemoveReport> clearFailed();
  Task<std::int64_t> clearSavedCount();
  Task<std::int64_t> clearSaved();
  Task<void> moveInQueue(std::vector<std::int64_t> ids, bool toFront);
  Task<bool> runTool(DownloadTool tool, std::int64_t download);
  Task<std::int64_t> runTool(DownloadTool tool, std::filesystem::path folder);
  Task<bool> finishWithWhatArrived(std::int64_t download);
  static std::string combineFolderName(std::string_view typed);
  // Cancelling the token (or the engine's shut-down) stops the move at its next check: what
  // the download under way had moved goes back, the downloads moved before it stay moved.
  Task<CombineReport> combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                              CombineProgress progress = {}, CancelToken token = {});
  Task<RelocationPreview> relocatePlan(std::int64_t download, std::string folder);
  Task<std::int64_t> relocate(std::int64_t download, std::string folder);
  // NZB export of a library set or file (archived posts go through the archive side).
  Task<void> exportNZB(std::int64_t set, std::string to);
  Task<void> exportFileNZB(std::int64_t file, std::string to);

  // The in-word search index.
  Task<void> setInWordSearch(bool on);
  Task<bool> inWordSearch();
  // On and filled: the stored headers are all in the in-word index.
  Task<bool> inWordSearchReady();

  // Shelves of a library group.
  Task<std::vector<SetRow>> shelf(std::int64_t group, ShelfKind kind, std::int64_t offset, std::int64_t limit);
  Task<std::vector<SetRow>> shelfResults(std::int64_t group, SetQuery query, std::int64_t offset, std::int64_t limit);
  Task<ShelfResultsInfo> shelfResultsInfo();
  void abandonShelfResults();
  // The first `limit` sets of each group's newest shelf and setTotal of the groups, which
  // counts every set among them: the library's groups are read in one snapshot, and an
  // archived group's totals are noted again after its cards are read (the home page's cards
  // and its base).
  Task<NewestShelves> newestShelves(std::vector<std::int64_t> groups, std::int64_t limit);

  // Archived posts.
  Task<void> setArchiveMessageIDDays(std::int64_t group, std::optional<std::int64_t> days);
  Task<DroppedMessageIDs> dropOldArchiveMessageIDs(std::int64_t group, std::int64_t now);
  Task<ArchiveMaterializeCheck> archiveMaterializeCheck(std::int64_t group, std::int64_t sample, bool stat);

  // ==== Header refreshes, their estimates and the stored headers ====
  // (EngineRefresh.cpp, EngineEstimates.cpp, EngineHeaders.cpp, EngineArchiveRefresh.cpp)
  using HeaderProgressFn = std::function<void(const HeaderProgress&)>;

  // The plan of a refresh for a mode, made by asking the main server; the refresher's
  // errors (PlimsaError notFound "group" among them) are thrown as they come. Cancelling the
  // token (or the engine's shut-down) ends the wait for the server and gives its connection
  // back; the plan then throws Cancelled.
  Task<RefreshPlan> planRefresh(std::int64_t group, RefreshMode mode, CancelToken token = {});
  // A refresh started at once; its progress records arrive in the queue, which closes after
  // the last one. Cancelling the token, or closing the queue from the reading side, cancels
  // the refresh (it ends cancelled). Never throws: failures end the records.
  AsyncQueue<HeaderProgress> refreshHeaders(std::int64_t group, RefreshMode mode, CancelToken token = {});
  AsyncQueue<HeaderProgress> refreshHeaders(std::int64_t group, RefreshPlan plan, CancelToken token = {});
  Task<HeaderProgress> refreshHeadersAndWait(std::int64_t group, RefreshMode mode, CancelToken token = {});
  // The one routine behind every refresh of a group: into its archive or into the library,
  // with the job's pauses, network waits and the keep-awake hold around it. Never throws:
  // the final record's phase says how it ended.
  Task<HeaderProgress> runRefresh(std::int64_t group, std::optional<RefreshMode> mode, std::optional<RefreshPlan> plan,
                                  HeaderProgressFn progress, CancelToken token = {});
  Task<void> setFetchAmount(std::int64_t group, std::optional<FetchAmount> amount);
  // Unfinished jobs to take up at start: running or waiting for the network, of a
  // subscribed group, held by no other living process.
  Task<std::vector<FetchJob>> fetchesToResume();
  // Seconds until the first of the jobs another process holds is free; none without such.
  Task<std::optional<std::int64_t>> secondsUntilHeldFetchesFree();
  // The plan of what a job still lacks; none (and the job marked done) when nothing is left.
  Task<std::optional<RefreshPlan>> resumePlan(std::int64_t job);
  // Pauses the group's unfinished jobs. Which ones there are is read beside the library's
  // writer: a group without any (every group whose headers go into an archive) is done
  // without waiting for the writer's other work. Throws the library's failure when a job that
  // would go on by itself could not be paused (or the jobs could not be read at all).
  Task<void> pauseFetches(std::int64_t group);
  Task<void> cancelFetch(std::int64_t job);
  Task<std::optional<UpkeepProgress>> upkeepStep(bool allowIndexes);

  // Estimates before a refresh: headers, bytes, time and room; never throws.
  Task<FetchEstimate> estimate(RefreshPlan plan);
  // The plan cut down to its newest `newest` numbers (at least one).
  RefreshPlan trim(const RefreshPlan& plan, std::int64_t newest) const;
  std::optional<DiskSpace> librarySpace() const;
  Task<std::int64_t> libraryBytes();
  Task<void> setHeaderCap(std::int64_t group, std::optional<std::int64_t> cap);

  // What the library holds of a group's headers.
  Task<GroupCoverage> coverage(std::int64_t group);
  Task<GroupIngestTotals> ingestTotals(std::int64_t group);
  Task<std::vector<std::string>> censusLines(std::int64_t group, std::optional<HeaderProgress> run);
  Task<std::vector<TextPost>> textPosts(std::int64_t group, std::int64_t limit);
  Task<std::vector<TextPost>> textPosts(std::int64_t group, std::optional<std::pair<std::int64_t, std::int64_t>> band,
                                        std::optional<TextPost> after, std::int64_t limit);
  Task<std::optional<std::pair<std::int64_t, std::int64_t>>> storedDates(std::int64_t group);
  Task<std::vector<std::pair<int, std::int64_t>>> setsByYear(std::int64_t group);
  Task<std::optional<std::int64_t>> oldestArticle(std::int64_t set);
  // Read beside the library's writer, so never held up by its other work; it sees what the
  // writer has committed.
  Task<std::vector<FetchJob>> unfinishedFetches();

  // The archive side of a refresh: whether a group's refresh stores into its archive, the
  // refresh into the archive itself (never throws), and the numbers a ready archive holds.
  Task<bool> fetchesIntoArchive(std::int64_t group);
  Task<HeaderProgress> fetchHeadersIntoArchive(std::int64_t group, std::optional<RefreshMode> mode,
                                               std::optional<RefreshPlan> plan, HeaderProgressFn progress,
                                               CancelToken token = {});
  Task<std::optional<std::vector<ArticleRange>>> archiveCoveredRanges(std::int64_t group);
  // ==== end of header refreshes ====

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
  // The rows with the title counts of the archived groups among them (EngineGroupTitles.cpp).
  Task<std::vector<GroupRow>> withTitleCounts(std::vector<GroupRow> rows);
  Task<std::optional<ArchiveStoredOn>> storedOn(std::int64_t group);
  // Allocated bytes of the regular files under a folder; 0 when it cannot be walked.
  static std::int64_t folderAllocatedSize(const std::filesystem::path& folder);

 private:
  // Held by every operation until it answers, so that no call is left waiting on threads the
  // engine's end has stopped, and none resumes into an engine that has gone. The last hold
  // ends the engine, on a thread that is none of its own (see make()).
  std::shared_ptr<Engine> holdUntilAnswered() { return shared_from_this(); }
  // Whether the calling thread is one of the engine's own (its pools', its strand's, its
  // library's).
  bool onOwnThread() const noexcept { return Executors::ofThisThread() == executors_.get(); }
  // Runs `body` on the strand unless the engine has shut down. The shut-down waits for the
  // calls under way before it ends the strand's thread, so that each caller hears back.
  template <class Body>
  auto onEngine(Body body) -> std::invoke_result_t<Body&> {
    if (closed_.load()) throw PlimsaError::invalid(EngineWords::shutDown);
    const auto call = calls_.enter();
    if (!call) throw PlimsaError::invalid(EngineWords::shutDown);
    co_return co_await run(std::move(body));
  }
  // Starts a task that lives beside the engine; the shut-down cancels it and waits for it.
  void detach(std::function<Task<void>()> body);
  void throwIfClosed() const;
  // The library while the engine runs, for the operations any thread may call.
  std::shared_ptr<Database> libraryIfOpen() const;
  Task<void> shutDownOnce(bool forGood);
  // The unfinished fetch jobs, read beside the library's writer (EngineHeaders.cpp).
  Task<std::vector<FetchJob>> unfinishedJobsAside();
  // Header refreshes: both refreshHeaders forms start here.
  AsyncQueue<HeaderProgress> startRefresh(std::int64_t group, std::optional<RefreshMode> mode,
                                          std::optional<RefreshPlan> plan, CancelToken token);

  // ==== Archive operations' own helpers (EngineArchives.cpp).
  // Opens an archive folder after its row was read (blocking).
  static std::unique_ptr<ArchiveStore> openArchiveAt(const ArchiveGroupRow& row, bool readOnly);

  EngineConfig config_;
  std::vector<ServerConfig> activeServers_;
  std::shared_ptr<CredentialStore> credentials_;
  std::shared_ptr<Database> db_;
  std::shared_ptr<ActivityCenter> activity_;
  // What the servers refused, read from the data folder and kept there.
  std::shared_ptr<ServerTraitsStore> traitsStore_;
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


  // ==== Stored-header removal (EngineRemoval.cpp): the running removal of each group, kept
  // with what the removals use, apart from the engine so a removal never holds the engine.
  struct Removals;
  std::shared_ptr<Removals> makeRemovals();
  Task<void> stopRemovals();
  std::shared_ptr<Removals> removals_;
  // ==== List windows (EngineListWindows.cpp).
  std::shared_ptr<ArchiveEngineServices> makeArchiveServices();
  // List set ids to the library sets already made from them (library ids map to
  // themselves); makes nothing.
  Task<std::map<std::int64_t, std::int64_t>> librarySetsOf(std::vector<std::int64_t> ids);
  std::shared_ptr<ArchiveEngineServices> archiveServices_;
  // Made with the library, which the list windows read them through, and released after it.
  std::shared_ptr<ArchiveRegistries> registries_;
  // The preview cache, in the order pictures came; changed only on the engine's strand.
  std::map<std::int64_t, PreviewImage> previews_;
  std::vector<std::int64_t> previewOrder_;
  std::int64_t previewBytes_ = 0;
  // ==== Header moves (EngineHeaderMove.cpp). Single-group moves run one after another: each
  // waits for the one chained before it. A stop cancels every chained move and raises
  // `stops`, which ends a run that started before it.
  struct MoveTask {
    OneShot<void> ended;
    CancelSource cancel;
  };
  struct MoveChain {
    std::mutex lock;
    std::vector<MoveTask> tasks;  // unfinished, oldest first
    std::int64_t stops = 0;
  };
  // Chains a move of the group behind the newest one; none when `stops` is given and the
  // chain's count differs from it.
  std::optional<MoveTask> chainMove(std::int64_t group, GroupMoveProgress progress, std::optional<std::int64_t> stops);
  Task<std::vector<std::int64_t>> listGroupsToMove();
  Task<void> moveFirstHalf(std::int64_t group, GroupMoveProgress progress, CancelToken token);
  Task<void> moveSecondHalf(std::int64_t group);
  Task<void> carryMarksIntoArchive(std::int64_t group, std::shared_ptr<ArchiveStore> store);
  std::shared_ptr<MoveChain> moves_ = std::make_shared<MoveChain>();
  // ==== Articles (EngineArticles.cpp).
  // The cache outlives the shut-down (reading it needs no task); the operations, which
  // hold the library and the pools, go with the other parts.
  std::shared_ptr<ArticleOperations> makeArticles();
  std::shared_ptr<ArticleCache> articleCache_ = std::make_shared<ArticleCache>(articleCacheBytes);
  std::shared_ptr<ArticleOperations> articles_;

  std::atomic<bool> closed_{false};
  // The calls on the strand that have not answered yet.
  CallsUnderWay calls_;
  // Held while beginShutdown() tells the pools, so that a shut-down never lets them go meanwhile.
  std::mutex closingLock_;
  // Settled when the first shut-down has finished.
  OneShot<void> shutDown_;
  // Guards db_ for the callers on any thread against its release by the shut-down.
  mutable std::mutex libraryLock_;
  CancelSource life_;
  std::shared_ptr<Detached> detached_ = std::make_shared<Detached>();
};

}  // namespace plimsa
