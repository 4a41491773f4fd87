// AppModel: the application model, the one object through which every window, sheet, menu
// command and the self-check act on the engine. It holds the interface's state (the
// subscribed groups, the sidebar selection, the door, header progress, notices, questions and
// sheet flags), owns the engine and builds it again from the settings, checks the main news
// server, keeps the library in order in the background, and applies the server and folder
// settings.
//
// Confined to the main executor: every call is made there and every task it starts runs
// there. Made by make(): the tasks, watchers and callbacks it installs hold it weakly and end
// quietly once it is gone. A task that works for one engine holds that engine and acts only
// while the model's engine is still that one. Blocking work (making an engine, which opens
// its library; shutting one down; making folders; the login store) runs on the work pool and
// is awaited.
//
// The class lives in files of its own per concern: AppModel.cpp (construction, watchers and
// the values beside the state), AppModelBuild.cpp (start-up and engine building),
// AppModelClose.cpp (the engine teardown and the shut-down), AppModelDoor.cpp,
// AppModelUpkeep.cpp (the library's background work), AppModelServers.cpp (servers, folders
// and settings), AppModelPlaces.cpp (the set page, places and shelves the build restores)
// AppModelStubs.cpp (the first forms of commands that start-up calls), AppModelNZB.cpp (NZB
// files in and out), AppModelDownload.cpp (the download commands and their chunked queuing),
// AppModelSetPage.cpp (the set page and previews) and AppModelReading.cpp (the reader).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Clock.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"
#include "core/db/GroupRecords.h"
#include "core/db/HeaderProgress.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"
#include "core/download/DownloadUpkeep.h"
#include "core/queue/RepairSearch.h"
#include "core/engine/HeaderMove.h"
#include "core/engine/ListProgress.h"
#include "core/net/ServerConfig.h"
#include "core/net/door/DoorStatus.h"
#include "core/article/DecodedArticle.h"
#include "ui/model/app/AppAsker.h"
#include "ui/model/app/AppModelTypes.h"
#include "ui/model/app/CommandSource.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/IndexRanges.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/base/ListPlace.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/observe/Observed.h"
#include "ui/model/observe/Watch.h"
#include "ui/model/settings/PartnerList.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa {
class ConnectionMemory;
class CredentialStore;
class Engine;
struct EngineConfig;
struct ServerTestResult;
}  // namespace plimsa

namespace plimsa::ui {

class ActivityModel;
class AppSession;
class AppSettings;
class BrowserModel;
class BrowserSource;
class DemoEnvironment;
class DownloadsModel;
class EngineLink;
class LibrarySource;
class PartnerClicks;
class PreviewModel;
class ReaderModel;
class ShelvesModel;
class TextPostsModel;
class ThumbnailModel;
enum class GroupViewMode;

class AppModel : public std::enable_shared_from_this<AppModel> {
  struct Private {};

 public:
  using PendingNZB = ui::PendingNZB;
  using PendingGone = ui::PendingGone;
  using PendingFetch = ui::PendingFetch;
  using PendingDownload = ui::PendingDownload;
  // Builds an engine from a configuration and a login store; throws why it cannot.
  using EngineMaker = std::function<std::shared_ptr<Engine>(EngineConfig, std::shared_ptr<CredentialStore>)>;
  // Opens an outside link; true when it was opened.
  using LinkOpen = std::function<bool(const std::string&)>;

  // ---- Tunables, shared by every model.
  // Every group keeps its headers in an archive of its own.
  static inline bool oneStorePerGroup = true;
  // The most sets one Download command queues, and how many go to the engine at a time.
  static inline std::int64_t maxSetsPerDownload = 100000;
  static inline std::int64_t setsPerDownload = 2000;
  // The list is reloaded live during a fetch at most once per this many seconds.
  static inline double liveSeconds = 2.0;
  // Seconds before the reader follows a changed list selection.
  static inline double followDelay = 0.25;
  // The upkeep's first delay after a failed step, and the one its back-off returns to.
  static inline double upkeepRetrySeconds = 30.0;
  // A door check that failed for a cause that may pass (the server or the network away) is
  // asked again by the model itself: first after doorRetryFirst seconds, each wait twice the
  // one before, at most doorRetryLongest.
  static inline double doorRetryFirst = 5.0;
  static constexpr double doorRetryLongest = 60.0;
  // Remembered fetches the library could not list or plan at start are tried again once, after
  // this many seconds (or when fetches another run of the program holds free up, if later).
  static inline std::int64_t fetchResumeRetrySeconds = 30;
  static constexpr const char* fetchesNotResumed =
      "The header fetches left unfinished last time could not be taken up; they stay stored and are taken up at the "
      "next start. ";
  // How long the program stays quiet after work (a list read, a page shown, a download
  // queued) before it gives the memory that work freed back to the system.
  static inline double restSeconds = 1.0;
  static constexpr std::int64_t groupListLimit = 300;

  // The upkeep's pause while index building waits for fetches and downloads, its longest
  // back-off, and the least time between two refreshes while sets are regrouped.
  static constexpr double idlePollSeconds = 30.0;
  static constexpr double longestUpkeepDelay = 600.0;
  static constexpr double regroupRefreshSeconds = 4.0;

  // ---- Texts of the model itself.
  static constexpr const char* chooseFoldersProblem = "Choose the folders in Settings.";
  static constexpr const char* folderFailure = "Could not create the folder: ";
  static constexpr const char* passwordNotSavedTitle = "The password was not saved";
  static constexpr const char* passwordNotSaved =
      "The password could not be saved: no keyring answered on this desktop. The server was saved without it. Start "
      "the desktop's keyring (GNOME Keyring, or KWallet on KDE), then type the password again in Settings, under "
      "Servers.";
  static constexpr const char* largeGroupsNote = "Preparing the library for large groups";
  static constexpr const char* keepDownloading = "Keep Downloading";
  static constexpr const char* keepGoing = "Keep Going";
  // "The folder for Veldrian's header list is not available:\n<path>\nConnect the drive ..."
  static std::string folderMissingProblem(const std::string& path);

  // A model with no engine; start() builds one. `openLink` opens the partners' links.
  static std::shared_ptr<AppModel> make(ModelRuntime runtime, std::shared_ptr<AppSettings> settings,
                                        std::shared_ptr<DemoEnvironment> demo,
                                        std::shared_ptr<CredentialStore> credentials, PartnerList partners,
                                        LinkOpen openLink = {});
  AppModel(Private, ModelRuntime runtime, std::shared_ptr<AppSettings> settings, std::shared_ptr<DemoEnvironment> demo,
           std::shared_ptr<CredentialStore> credentials, PartnerList partners, LinkOpen openLink);
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // ==== Sub-models and what the model was given (constant).
  AppSettings& settings() const noexcept { return *settings_; }
  const std::shared_ptr<BrowserModel>& browser() const noexcept { return browser_; }
  const std::shared_ptr<DownloadsModel>& downloads() const noexcept { return downloads_; }
  const std::shared_ptr<PreviewModel>& preview() const noexcept { return preview_; }
  const std::shared_ptr<ReaderModel>& reader() const noexcept { return reader_; }
  const std::shared_ptr<TextPostsModel>& textPosts() const noexcept { return textPosts_; }
  const std::shared_ptr<ActivityModel>& activity() const noexcept { return activity_; }
  const std::shared_ptr<ShelvesModel>& shelves() const noexcept { return shelves_; }
  const std::shared_ptr<ShelvesModel>& home() const noexcept { return home_; }
  const std::shared_ptr<ThumbnailModel>& thumbnails() const noexcept { return thumbnails_; }
  const std::shared_ptr<DemoEnvironment>& demo() const noexcept { return demo_; }
  const std::shared_ptr<CredentialStore>& credentials() const noexcept { return credentials_; }
  const PartnerList& partners() const noexcept { return partners_; }
  PartnerClicks& partnerClicks() const noexcept { return *partnerClicks_; }
  const ModelRuntime& runtime() const noexcept { return runtime_; }

  // Groups whose centre shows their text posts instead of the set list.
  const std::set<std::int64_t>& textPostGroups() const { return textPostGroups_.get(); }

  // ==== Engine and its building.
  Observed<bool> showPartners{false};
  // The engine in use; none before the first build, during a rebuild and after a failed one.
  const std::shared_ptr<Engine>& engine() const { return engine_.get(); }
  const std::optional<HeaderMove>& headerMove() const { return headerMove_.get(); }
  // Why no engine could be built.
  const std::optional<std::string>& startProblem() const { return startProblem_.get(); }
  // The engine is being created.
  bool opening() const { return opening_.get(); }
  // The engine factory; the engine's own make unless a test replaces it. Runs on the work pool.
  EngineMaker makeEngine;
  // The library source of each engine built; LibrarySource::of unless a test replaces it.
  std::function<std::shared_ptr<LibrarySource>(std::shared_ptr<Engine>)> libraryOf;
  const std::shared_ptr<ConnectionMemory>& connectionMemory() const noexcept { return connectionMemory_; }
  bool quitting() const noexcept { return quitting_; }
  const std::optional<std::string>& libraryFolder() const noexcept { return libraryFolder_; }

  // ==== Door, groups and sidebar.
  const DoorState& door() const { return door_.get(); }
  const std::vector<GroupRow>& groups() const { return groups_.get(); }
  const std::optional<SidebarItem>& sidebar() const { return sidebar_.get(); }
  Observed<bool> sidebarShown{true};
  const std::optional<ShowAllVisit>& showAll() const { return showAll_.get(); }
  bool inWordOn() const { return inWordOn_.get(); }
  bool inWordReady() const { return inWordReady_.get(); }

  // ==== Header fetching, progress and notices.
  const std::map<std::int64_t, HeaderProgress>& progress() const { return progress_.get(); }
  const std::map<std::int64_t, std::string>& notes() const { return notes_.get(); }
  const std::optional<ListProgress>& listProgress() const { return listProgress_.get(); }
  Observed<std::optional<std::string>> alert;
  const std::optional<std::string>& flash() const { return flash_.get(); }
  const std::optional<GroupIngestTotals>& headerCounts() const { return headerCounts_.get(); }
  const std::optional<std::string>& storedOnLine() const { return storedOnLine_.get(); }
  const std::map<std::int64_t, int>& removing() const { return removing_.get(); }
  const std::set<std::int64_t>& missingOnServer() const { return missingOnServer_.get(); }
  const std::map<std::int64_t, GroupCoverage>& coverage() const { return coverage_.get(); }
  const std::optional<std::string>& upkeepNote() const { return upkeepNote_.get(); }
  Observed<std::optional<std::int64_t>> largeFetchLimit;
  const std::set<std::int64_t>& pausedFetches() const { return pausedFetches_.get(); }
  // The remembered fetches were resumed already (once per model).
  bool fetchesResumed() const noexcept { return resumedFetches_; }
  // Header-fetch tasks running, by group.
  std::size_t runningRefreshes() const noexcept { return refreshTasks_.size(); }

  // ==== Sheets: each raises its sheet or panel while true.
  Observed<bool> showFirstRun{false};
  Observed<bool> showServerSetup{false};
  Observed<bool> showAddGroup{false};
  Observed<bool> showActivity{false};
  Observed<bool> showOtherAmount{false};
  Observed<bool> showFetchDates{false};
  Observed<bool> showGoToDate{false};
  Observed<bool> showListDates{false};
  Observed<bool> showHeaderCounts{false};
  Observed<bool> showClearOlder{false};
  // Other sheets the views report as shown.
  Observed<int> sheetCount{0};
  Observed<bool> showPreviewSheet{false};

  // ==== Questions waiting for an answer.
  // NZB files that came while there was no engine or no folders, imported once there are.
  const std::vector<std::string>& pendingNZBs() const { return pendingNZBs_.get(); }
  const std::vector<PendingNZB>& duplicateNZBs() const { return duplicateNZBs_.get(); }
  Observed<std::optional<GroupRow>> pendingRemoval;
  Observed<std::optional<PendingDownload>> pendingRedownload;
  // The one question every road that adds a download asks about what was downloaded before:
  // an NZB file handed over by a later launch, opened from the file manager or with Open
  // NZB…, or the sample's, and sets asked for again. The waiting NZB files come first, in
  // turn, then the sets; none while nothing waits.
  std::optional<DownloadAgainQuestion> downloadAgainQuestion() const;
  static constexpr const char* downloadAgainTitle = "Download it again?";
  Observed<std::optional<PendingGone>> pendingGone;
  Observed<std::optional<PendingFetch>> pendingLargeFetch;

  // ==== The open set page.
  std::int64_t findRequests() const { return findRequests_.get(); }
  const std::optional<SetRow>& openSet() const { return openSet_.get(); }
  const std::vector<FileRow>& setFiles() const { return setFiles_.get(); }
  bool setFilesTruncated() const { return setFilesTruncated_.get(); }
  bool setFilesLoading() const { return setFilesLoading_.get(); }
  Observed<std::optional<std::int64_t>> selectedFileID;
  Observed<bool> setPageAsList{false};

  // ==== Session.
  std::weak_ptr<AppSession> session;
  // A sample model: the user's own settings had a server switched on.
  Observed<bool> realHasServer{false};
  // Made when the sample was left: the first server-setup decision may ask anyway.
  bool askForServerOnStart = false;

  // ==== Values beside the state, computed on every read.
  // The servers key, "|" and the data folder: a different key asks for another engine.
  std::string engineKey() const;
  // The settings ask for another engine than the one running.
  bool settingsNeedApply() const;
  // The question asked before quitting, none when quitting needs none.
  std::optional<std::string> quitQuestion() const;
  std::string quitHelp() const;
  std::string quitStayTitle() const;
  bool isDemo() const noexcept { return demo_ != nullptr; }
  bool isSample() const noexcept;
  // A header fetch with this estimate is confirmed first: above 2,000,000,000 bytes, above
  // 1800 seconds, or without the room it needs.
  static bool needsQuestion(const FetchEstimate& estimate) noexcept;
  // The pattern the group-list search hands to the engine's group-list fetch: the ASCII
  // letters, digits and "+-._" of the typed text, lower-cased, between two "*"; none (ask
  // for the whole list) when nothing is kept or more than 80 characters are.
  static std::optional<std::string> listPattern(std::string_view typed);

  // ==== Partners.
  // Counts the click and opens the partner's page; nothing for a partner not in the list.
  void openPartner(const Partner& partner);
  // The user has a server: the partners sheet gives way to the server setup.
  void iHaveOne();

  // ==== Start-up and engine building (AppModelBuild.cpp).
  // Builds the engine when both folders are set, then decides the server setup; else the
  // first-run sheet.
  Task<void> start();
  // Builds the engine anew from the settings; returns once this build, and every one asked
  // before it, has finished.
  Task<void> buildEngine();
  Task<void> reloadGroups();
  // Drops the headers still waiting to be moved into archives.
  Task<void> startFreshHeaders();

  // ==== The door (AppModelDoor.cpp).
  Task<void> checkDoor(bool tryLoginAgain);
  // The seconds the check the model will ask by itself waits in all; none when no such check
  // is pending.
  std::optional<double> doorRetryWait() const;
  // The platform saw the network come back: a door waiting to be asked again is asked now,
  // and its waits start from the first again.
  void networkReturned();
  // The door's state for the engine's answer.
  static DoorState doorState(const DoorStatus& status);
  // A header fetch of the model completed: the server clearly answers.
  void noteFetchWorked();
  bool mainIsNewsServer() const;
  std::string doorSentence() const;
  std::optional<std::string> doorBanner() const;
  std::string downTitle() const;
  std::string busyTitle() const;
  std::string problemTitle() const;

  // ==== The library's background work (AppModelUpkeep.cpp).
  void startLibraryUpkeep();
  Task<void> rereadShownGroup();
  Task<void> waitForUpkeep();
  Task<void> waitForRegroup();
  Task<void> waitForAllRefreshes();
  // The work the engine's build started beside it (a combine an earlier run left half done,
  // its unfinished header removals, the move of stored headers) has ended (tests).
  Task<void> waitForStartWork();
  int upkeepFailures() const noexcept { return upkeepFailures_; }
  FetchAmount fetchAmount(const GroupRow& group) const;
  void startRefresh(std::int64_t group, RefreshMode mode);

  // ==== Servers, folders and settings (AppModelServers.cpp). Locked settings (the demo, the
  // sample server) make every server command do nothing.
  Task<void> completeFirstRun(std::string downloadFolder, std::string dataFolder);
  Task<ServerTestResult> testServer(ServerConfig server, std::string password);
  Task<void> completeServerSetup(ServerConfig server, std::string password);
  // The login goes to the keyring off the main thread, so this one is awaited.
  Task<void> saveServer(ServerConfig server, std::string password);
  void skipServerSetup();
  Task<void> removeServer(std::string id);
  void moveServer(const std::string& id, int offset);
  void setServerEnabled(const std::string& id, bool enabled);
  Task<void> applySettings();
  // Puts back the servers and the data folder the engine in use was built from and saves
  // them, so that nothing waits to be used; does nothing before the first build.
  void discardUnappliedSettings();
  Task<bool> hasSavedPassword(std::string id);
  Task<void> resumeRememberedFetches();
  // In-word search (AppModelInWord.cpp): reads the engine's state into inWordOn and
  // inWordReady; sets it and reads it back. Both do nothing without an engine.
  Task<void> loadInWordSearch();
  Task<void> setInWordSearch(bool on);

  // ==== Shut-down (AppModelClose.cpp).
  // Brings the model to rest: no engine, door unknown, no task of its own, the demo or
  // sample environment cleaned up. Waits for an engine build under way unless the user's
  // own library is being opened and `waitingForTheLibrary` is false.
  Task<void> shutdown(bool waitingForTheLibrary);

  // ==== Sidebar, places and the set page (AppModelPlaces.cpp).
  // The group the sidebar selects, when it is subscribed.
  std::optional<GroupRow> selectedGroup() const;
  GroupViewMode viewMode() const;
  void closeSet();
  Task<void> reloadShelves(std::optional<CardsSpot> at);
  std::optional<ListPlace> rememberedPlace(const SidebarItem& item) const;
  std::optional<ListSpot> listSpot(const std::optional<ListPlace>& place) const;

  // ==== Group views and the centre (AppModelViews.cpp).
  // What the centre-state rule reads, gathered so the rule itself is a plain function.
  struct CenterInputs {
    bool engine = false;
    bool opening = false;
    std::optional<std::string> startProblem;
    bool anyGroups = false;
    std::optional<GroupRow> group;
    DoorState door;
    std::optional<int> removingFiles;
    std::optional<ListBuild> preparing;
    bool cards = false;
    std::int64_t listed = 0;
    bool stopped = false;
    std::optional<std::string> listError;
    bool fetching = false;
    bool filtered = false;
    bool missing = false;
    // The group's stored text posts.
    std::int64_t textPosts = 0;
    // The oldest post the news server has is stored: Load Older has nothing to fetch.
    bool nothingOlder = false;
  };
  static CenterState centerStateOf(const CenterInputs& in);
  CenterState centerState() const;
  bool canSwitchView() const;
  bool canShowAs() const;
  bool showsList() const;
  bool showsCards() const;
  bool showsHome() const;
  bool showsTextPosts() const;
  bool isRefreshing(std::int64_t group) const { return refreshTasks_.count(group) != 0; }
  // What the group's list shows as rows, counted: the titles of its archive when the list
  // groups them by title and the archive has titles, else its sets (or posts one by one).
  // The group list shows this number, and a fetch's note counts its growth.
  struct ListedCount {
    std::int64_t count = 0;
    bool titles = false;
    bool operator==(const ListedCount&) const = default;
  };
  ListedCount listedCount(const GroupRow& group) const;
  // The group list's tool tip for the number: "12 titles in its list" or "1 set in its list".
  static std::string listedCountTip(ListedCount listed);
  bool isShown(GroupViewMode mode) const;
  Task<void> show(GroupViewMode mode);
  Task<void> setViewMode(GroupViewMode mode);
  Task<void> toggleUngrouped();
  Task<void> toggleTextPosts();
  Task<void> reloadCoverage(std::int64_t group);

  // ==== Sidebar selection and group switching (AppModelSelection.cpp).
  std::optional<GroupRow> lastGroupTarget() const;
  Task<void> goToLastGroup();
  // Selects the group `step` places further down the sidebar, wrapping at both ends.
  Task<void> stepGroup(std::int64_t step);
  // The index `step` places from `index` among `count`, wrapping at both ends.
  static std::size_t steppedIndex(std::size_t index, std::int64_t step, std::size_t count) noexcept;
  std::optional<DownloadsPlace> downloadsPlace() const;

  // ==== Search, filters and sort (AppModelSearch.cpp).
  Task<void> setGroupSort(SubscribedSort order);
  Task<void> startSearch();
  Task<void> searchChanged();
  Task<void> filtersChanged();
  Task<void> showNewestFirst();
  void sortChanged();
  Task<void> showAllInList(ShelvesModel::Shelf shelf);
  // Ends a show-all visit; true when it put the filters it replaced back.
  bool endShowAll();
  ShowAllVisit::Filters currentFilters() const;

  // ==== Group list commands (AppModelGroups.cpp).
  static constexpr const char* notAGroupName = "That is not a group name.";
  static constexpr const char* checkSpelling = "Check the spelling, or search for a part of the name.";
  static constexpr const char* headersNotRemoved = "The stored headers could not be removed completely. ";
  Task<std::vector<GroupRow>> searchGroupList(std::string text, GroupListSort sort, bool hideEmpty, std::int64_t limit);
  Task<void> fetchGroupList(std::string matching);
  void clearListProgress() { listProgress_.set(std::nullopt); }
  // Searches the library; when nothing is found there, fetches the server's list for the
  // text and searches again.
  Task<std::vector<GroupRow>> findGroups(std::string text, GroupListSort sort, bool hideEmpty);
  Task<void> subscribe(GroupRow row);
  Task<void> addGroup(std::string name);
  void askToRemove(GroupRow row) { pendingRemoval.set(std::move(row)); }
  Task<void> unsubscribe(std::int64_t group, bool deleteHeaders);

  // ==== Large header fetches (AppModelLargeFetch.cpp).
  // A planned fetch of `count` new headers goes ahead without a question: at most
  // 2,000,000,000 bytes and 1800 seconds, room for it, and no more headers than `limit`.
  static bool goesAhead(std::int64_t count, const FetchEstimate& estimate, std::optional<std::int64_t> limit) noexcept;
  // The newest headers the question offers instead, none when it offers nothing smaller.
  static std::optional<std::int64_t> smallerChoice(const std::optional<FetchEstimate>& estimate) noexcept;
  // The question's text for a fetch of `total` headers of the group.
  static std::string largeFetchQuestion(std::int64_t total, const std::string& group,
                                        const std::optional<FetchEstimate>& estimate);
  // The group's name as the question shows it: "this group" when it is not listed.
  std::string fetchGroupName(std::int64_t group) const;
  // Yes to the question: the whole plan, or only the newest `newest` headers of it.
  void confirmLargeFetch(std::optional<std::int64_t> newest);
  void cancelLargeFetch() { pendingLargeFetch.set(std::nullopt); }

  // ==== New posts (AppModelNewPosts.cpp).
  // The offer of posts that arrived while the shown list or home page held still: for a
  // group's table the list's waiting posts ("12 new, show them", "The list changed, show
  // it"), for the home page the home shelves' new sets; none elsewhere or when nothing waits.
  // The View menu's command and the line over the list both read this one.
  std::optional<std::string> newPostsLine() const;
  // Shows what newPostsLine offers, by what the sidebar shows: the list takes the waiting
  // sets in and says how many arrived; the cards reload and the list hidden behind them
  // follows; the home page reads the groups and its shelves again.
  Task<void> showNew();

  // ==== Header-fetch notes (AppModelNotes.cpp).
  // "Asking the server…", or "Numbers: 1,000 of 2,000, 950 headers received".
  static std::string progressCount(const HeaderProgress& progress);
  // The speed, time and space line of a running fetch; none before a rate was measured.
  // `now`: seconds since 1970, against which a retry time is counted.
  static std::optional<std::string> progressLine(const HeaderProgress& progress, std::int64_t now);
  static std::optional<std::string> emptyRepliesNote(const HeaderProgress& progress);
  static std::string leftForLaterNote(const HeaderProgress& progress);
  static std::string stoppedNote(std::int64_t stored, const RefreshMode& mode, bool remembered);
  // The note of a stop whose pause the library could not store (`why`, its sentence).
  static std::string unkeptStopNote(std::int64_t stored, const std::string& why);
  static std::string capNote(std::optional<std::int64_t> cap);
  // The note of a run that finished: new headers and the rows the group's list gained
  // (`newRows`, read as 0 below zero), or "Nothing new.", and what was left.
  static std::string summaryNote(const HeaderProgress& progress, std::int64_t newRows);

  // ==== The header refresh run (AppModelRefresh.cpp).
  // Stops the shown group's fetch, or every fetch when the shown group has none, and keeps
  // their jobs paused. Returns once the runs have ended and left their notes, without waiting
  // for the library to note them or for the lists to be read again: those follow by
  // themselves, behind whatever else the library is doing.
  Task<void> stop();
  // Some group's fetch runs: Stop has something to stop.
  bool canStop() const { return !progress_.get().empty(); }
  // Returns once the group's run, if it has one, has ended.
  Task<void> waitForRefresh(std::int64_t group);
  Task<void> reloadPausedFetches();
  // When a run last refreshed the lists; none before the first time.
  std::optional<Clock::TimePoint> lastLiveReload() const noexcept { return lastLiveReload_; }

  // ==== Archive tools and header counts (AppModelArchive.cpp).
  // Update and every other header fetch of the selected group may start.
  bool canUpdate() const;
  // Fetches the article numbers between the two, whichever is given first.
  void fetchArticles(std::int64_t lo, std::int64_t hi);
  static RefreshMode articleRangeOf(std::int64_t a, std::int64_t b) noexcept;
  // The lines of the header-count sheet.
  static std::vector<std::string> headerCountLines(const GroupIngestTotals& totals);
  // The coverage line of a group; none when the numbers were fetched in one piece and the
  // server sent headers for most of them. Dates read "d MMM yyyy" in the calendar and locale.
  static std::optional<std::string> coverageLine(const GroupCoverage& coverage, const DateCalendar& calendar,
                                                 std::string_view locale);
  static std::optional<std::string> coverageLine(const GroupCoverage& coverage);

  // ==== Header-fetch commands (AppModelFetch.cpp).
  // The stored headers reach down to the lowest article number the news server gave.
  bool nothingOlder(std::int64_t group) const;
  bool canLoadOlder() const;
  // Fetches the selected group's new headers, or its first ones when it was never fetched.
  void update();
  void update(FetchAmount amount);
  void loadOlder();
  // Older headers go on from the start of the stored range that holds the landing point;
  // without one, from the oldest stored header.
  static RefreshMode olderMode(std::optional<std::int64_t> landing, const GroupCoverage* coverage,
                               FetchAmount amount);
  // Load Older's fetch: olderMode's, or, when the server has nothing below where that starts,
  // down from the top of the newest gap between the stored ranges; none when nothing older is
  // left to fetch.
  static std::optional<RefreshMode> loadOlderMode(std::optional<std::int64_t> landing, const GroupCoverage* coverage,
                                                  FetchAmount amount);
  // "Resumed header fetch of <name>: 75% (1,500 of 2,000 numbers)."
  static std::string resumedNote(const std::string& name, std::int64_t total, std::int64_t newHeaders);
  // Where the group's list last landed by date: the run's report, else the stored coverage's.
  std::optional<std::int64_t> landingPoint(std::int64_t group) const;
  bool canLoadNewer() const;
  void loadNewer();
  // Newer headers go on from the end of the stored range that holds the landing point;
  // without one, from the landing point itself.
  static RefreshMode newerMode(std::int64_t landing, const GroupCoverage* coverage, FetchAmount amount);
  // Continues the group's paused job, else its last unfinished one.
  Task<void> resumeFetch(std::int64_t group);
  static std::optional<FetchJob> jobToResume(const std::vector<FetchJob>& jobs, std::int64_t group);

  // ==== Archive tools by days and stretches (AppModelDates.cpp).
  // The calendar whose days Clear Older and Fetch Dates count in; the computer's own.
  DateCalendar dayCalendar = DateCalendar::current();
  bool canClearOlder() const;
  // Clears the selected group's stored headers of posts older than the day of `than`.
  Task<void> clearOlder(std::int64_t than);
  // Fetches so that the list can land at the first day of the month (1 to 12).
  void goToDate(int month, int year);
  // Fetches the headers of the days from one date to the other, in either order.
  void fetchDates(std::int64_t from, std::int64_t to);
  void fetchGap(const StoredRange& gap);
  // The start of the day that holds the moment, in the calendar; none when it cannot tell.
  static std::optional<std::int64_t> dayStart(std::int64_t seconds, const DateCalendar& calendar);
  // Day 1 of the month at 00:00 in the Gregorian calendar in UTC; none for no such month.
  static std::optional<std::int64_t> monthStart(int month, int year);
  // The days from the earlier date's start to the later date's end.
  static std::optional<RefreshMode> dateRangeOf(std::int64_t a, std::int64_t b, const DateCalendar& calendar);

  // ==== The large-group menu's tools (AppModelGroupTools.cpp).
  // A set is selected in the list, so older headers can be fetched from it.
  bool canLoadOlderFromHere() const;
  // Fetches older headers from the oldest article of the first selected set.
  Task<void> loadOlderFromHere();
  // Stores the selected group's header limit (none: no limit) and says so when the group
  // already holds more.
  Task<void> setHeaderCap(std::optional<std::int64_t> cap);
  // "This group already holds 2.5 million headers, more than the limit of …"; none while
  // the stored count is below the limit or there is no limit.
  static std::optional<std::string> headerCapNote(std::optional<std::int64_t> cap, std::int64_t stored);
  // Loads the selected group's header counts and where they are stored, then raises the sheet.
  Task<void> showCounts();

  // ==== First forms of commands that start-up calls (AppModelStubs.cpp).
  Task<void> select(std::optional<SidebarItem> item, bool atTop);
  void rememberPlace();
  // Takes up the fetches the engine lists; the first failure of the library to list or plan
  // them, none when it answered every time.
  Task<std::exception_ptr> resumeListedFetches();
  Task<void> cardPictureSwitchChanged();
  void runRefresh(std::int64_t group, std::optional<RefreshMode> mode, std::optional<RefreshPlan> plan,
                  std::optional<FetchAmount> remember);

  // ==== Commands of reading, NZB files, set pages, previews and downloads.
  // The modal questions and choosers these commands need; the shell's dialogs, or a test.
  AppAsker asker;
  // The engine operations of the commands for each engine; CommandSource::of unless a test
  // replaces it.
  std::function<std::shared_ptr<CommandSource>(std::shared_ptr<Engine>)> commandsOf;

  // -- NZB files (AppModelNZB.cpp). Paths are local paths or file:// URLs.
  // Imports the files one after another, or keeps them until the engine and folders exist;
  // in the sample, files from outside its folder are kept for the user's own setup.
  Task<void> openNZBs(std::vector<std::string> paths);
  Task<void> openSampleNZB();
  // Asks for NZB files and opens them in a task of its own.
  void chooseNZB();
  // The new download's id; none when nothing was added.
  Task<std::optional<std::int64_t>> importNZB(std::string path, bool allowDuplicate);
  static std::string duplicateNZBQuestion(const std::string& title);
  Task<std::optional<std::int64_t>> confirmDuplicateNZB();
  void cancelDuplicateNZB();
  Task<bool> saveNZB(SetRow set, std::string to);
  // The local path a path or a file:// URL names; none for anything else (web links, other
  // hosts, an escaped NUL).
  static std::optional<std::string> localPathOf(const std::string& given);
  // A file is inside the sample when its normalised path is the root or lies below it.
  static bool insideFolder(const std::string& path, const std::string& root);

  // -- The sample server (AppModelSample.cpp).
  bool canTrySample() const;
  // Why the sample cannot be tried now; none when it can.
  std::optional<std::string> sampleBlockedReason() const;
  void trySampleServer();
  std::optional<std::string> leaveSampleQuestion() const;
  // Asks first while sample downloads run, then leaves in a task of its own.
  void leaveSampleServer();
  void fetchSampleGroups();
  Task<void> subscribeDemoGroups();
  // The session's switch started by trySampleServer or leaveSampleServer; awaited by tests.
  Task<void> waitForSwitch();
  // Returns once the wait for rest after work (restSeconds) and its hand-back, if one is
  // under way, have ended; awaited by tests.
  Task<void> waitForRest();
  // True while that wait is under way: it sleeps on the clock (for tests that count sleepers).
  bool waitsForRest() const { return rest_ && !rest_.finished(); }

  // -- Downloads (AppModelDownload.cpp).
  // `rows`: the rows of the list the sets and files were chosen as (a row of titles holds
  // several sets); the title's "and N more" counts them, or the sets and files without it.
  Task<std::optional<std::int64_t>> download(std::vector<std::int64_t> sets, std::vector<std::int64_t> files,
                                             bool checkGone, std::optional<std::int64_t> rows = std::nullopt);
  Task<std::optional<std::int64_t>> downloadSet(SetRow set);
  Task<std::optional<std::int64_t>> downloadSelection();
  Task<std::optional<std::int64_t>> downloadCurrent();
  // Queues the sets in chunks; the first download's id, none when none was made.
  Task<std::optional<std::int64_t>> addToDownloads(std::vector<std::int64_t> sets, std::vector<std::int64_t> files,
                                                   std::string title);
  Task<std::string> downloadTitle(std::vector<std::int64_t> sets, std::vector<std::int64_t> files,
                                  std::optional<std::int64_t> rows = std::nullopt);
  // The end (exclusive) of the chunk of `sets` that starts at `start`.
  Task<std::size_t> chunkEnd(std::vector<std::int64_t> sets, std::size_t start);
  // The chunk rule: `keyAt` gives the likely-title key of the set at an index (0 when it
  // cannot be read). A chunk of `perChunk` sets grows by up to 500 while its sets share the
  // title of its last one.
  static Task<std::size_t> chunkEndOf(std::size_t count, std::size_t start, std::size_t perChunk,
                                      std::function<Task<std::uint64_t>(std::size_t)> keyAt);
  // A change of the list's selection by the user: the set list takes it, the flash goes, and
  // the preview follows one selected file while automatic previews are on.
  void selectionChanged(const IndexRanges& displayRows, bool extending);
  // The header fetch a repair-file search asks for, which may bring a download's missing
  // repair files into the list; nothing without the search's group.
  void fetchHeaders(const RepairSearch& search);
  static RefreshMode repairFetchMode(const RepairSearch& search);
  Task<std::optional<std::int64_t>> confirmGone();
  void cancelGone();
  Task<std::optional<std::int64_t>> confirmRedownload();
  // The folder tools on a folder the user picks, and pointing a saved download at its files.
  void pickFolder(DownloadTool tool);
  Task<std::optional<std::int64_t>> runTool(DownloadTool tool, std::string folder);
  void findSaved(std::int64_t saved);
  // The alert for too many selected sets.
  static std::string tooManySets(std::int64_t count);
  bool addingToDownloads() const noexcept { return adding_; }

  // -- Set pages and previews (AppModelSetPage.cpp).
  void open(SetRow set);
  Task<void> waitForSetFiles();
  std::optional<FileRow> selectedFile() const;
  Task<void> preview(SetRow set);
  Task<void> setPageSpace();
  Task<std::optional<std::int64_t>> setPageReturn();
  Task<std::optional<std::int64_t>> cardReturn();
  Task<void> cardSpace();
  const std::shared_ptr<ShelvesModel>& activeShelves() const;
  bool canOpen() const;
  void openCurrent();
  Task<void> openFromMenu();
  bool canPreviewCurrent() const;
  Task<void> previewCurrent();
  Task<void> previewSelection();
  static constexpr std::int64_t setFilesPage = 200;
  static constexpr std::int64_t setFilesCap = 2000;
  static constexpr std::int64_t previewScan = 500;
  static constexpr const char* noPictureText = "This set has no picture to show. Press Return to download it.";

  // -- Reading (AppModelReading.cpp).
  bool sheetIsUp() const;
  bool canReadArticle() const;
  Task<void> readArticle();
  Task<void> readTextPost(TextPost post);
  Task<void> stepArticle(std::int64_t by);
  Task<void> downloadFromArticle(ArticleBinary binary);
  // Starts or keeps the reader's follow of the selection; its task, or none.
  ModelTask followSelection();
  bool following() const noexcept { return static_cast<bool>(followTask_); }

 private:
  // One engine and the sources made for it; tasks hold it whole.
  struct EngineParts {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<EngineLink> link;
    std::shared_ptr<LibrarySource> library;
    std::shared_ptr<BrowserSource> list;
  };
  // A running header fetch of a group, told apart from a later one of the same group.
  // `ended` is settled once the engine's run has ended and its note is left, before the
  // library is read again for the lists (also when the task ends otherwise).
  struct RefreshRun {
    ModelTask task;
    std::int64_t serial = 0;
    OneShot<HeaderProgress> ended;
  };
  enum class Watched { cardPictures, keepAwake, lists };

  void installCallbacks();
  void arm(Watched which);
  Task<void> act(Watched which);
  bool isCurrent(const std::shared_ptr<Engine>& engine) const { return engine && engine_.peek() == engine; }
  // AppModelBuild.cpp
  Task<void> build();
  std::optional<std::string> checkBeforeBuild() const;
  EngineConfig engineConfig() const;
  Task<void> install(std::shared_ptr<Engine> engine, std::vector<ServerConfig> configured);
  Task<void> restoreSelection();
  bool shouldAskForServer();
  static Task<void> moveHeaders(std::weak_ptr<AppModel> weak, EngineParts parts, CancelToken token);
  // Acts on gone marks recorded since it last did, for `engine` while it is the model's.
  Task<void> refreshGoneMarks(std::shared_ptr<Engine> engine, bool force);

  // AppModelDoor.cpp
  // Writes the answer of a door check of `engine`, resumes what waited for a ready door, and
  // asks again later when the cause may pass.
  Task<void> takeDoorAnswer(std::shared_ptr<Engine> engine, DoorStatus status);
  // The next check by itself, after the present wait, which then doubles.
  void retryDoorLater();
  void startDoorRetry(double seconds);
  void stopDoorRetries();
  static Task<void> retryDoor(std::weak_ptr<AppModel> weak, std::weak_ptr<Engine> weakEngine,
                              std::shared_ptr<Clock> clock, double seconds, CancelToken token);

  // AppModelRest.cpp
  // Work just ended: once nothing else has come for restSeconds, the engine's idle memory
  // goes back (Engine::giveBackIdleMemory). One wait at a time, armed by work and never
  // again by itself, so a program at rest is never woken.
  void restAfterWork();
  static Task<void> restThenGiveBack(std::weak_ptr<AppModel> weak, std::shared_ptr<Clock> clock, CancelToken token);
  void stopRest();

  // AppModelClose.cpp
  Task<void> closeEngine();
  // Cancels the task, waits for its end and lets go of it.
  static Task<void> endTask(ModelTask& task);
  // The engine's shut-down for good, on the work pool.
  Task<void> shutDownEngine(std::shared_ptr<Engine> engine);

  // AppModelUpkeep.cpp
  void startUpkeep(EngineParts parts);
  Task<void> refreshAfterRegroup(EngineParts parts);
  static Task<void> regroupLoop(std::weak_ptr<AppModel> weak, EngineParts parts, std::shared_ptr<Clock> clock,
                                CancelToken token);
  static Task<void> upkeepLoop(std::weak_ptr<AppModel> weak, EngineParts parts, std::shared_ptr<Clock> clock,
                               CancelToken token);
  void noteUpkeep(std::optional<std::string> note) { upkeepNote_.set(std::move(note)); }
  // The upkeep may build indexes: no header fetch and no download runs.
  bool idle() const;

  // AppModelServers.cpp
  std::optional<std::size_t> serverIndex(const std::string& id) const;
  static Task<void> retryHeldFetches(std::weak_ptr<AppModel> weak, EngineParts parts, std::int64_t seconds,
                                     std::shared_ptr<Clock> clock, CancelToken token);

  // AppModelRefresh.cpp
  struct RunOrder {
    std::int64_t group = 0;
    std::int64_t serial = 0;
    OneShot<HeaderProgress> ended;
    std::optional<RefreshMode> mode;
    std::optional<RefreshPlan> plan;
    std::optional<FetchAmount> remember;
    std::optional<std::int64_t> limit;
  };
  static Task<void> refreshRun(std::weak_ptr<AppModel> weak, EngineParts parts, RunOrder order, CancelToken token);
  bool isRun(std::int64_t group, std::int64_t serial) const;
  // The group's stored coverage as last read; none before the first read.
  const GroupCoverage* storedCoverage(std::int64_t group) const;
  // The lists' refresh after a running record, at most once per liveSeconds for all runs.
  Task<void> liveRefresh(std::int64_t group);
  bool liveRefreshDue() const;
  // Brings the home page's shelves, or the selected group's, up to date.
  Task<void> refreshShelves(bool home, bool final);
  // After a date fetch: the list rebuilt and moved to the date's row.
  Task<void> jumpToDate(std::int64_t date);
  // The end of a run: endRun leaves its note as soon as the run's last record came (false
  // when its engine was given up meanwhile), afterRun reads the library again once the engine
  // has noted the run; finishRun does both.
  Task<void> finishRun(EngineParts parts, std::int64_t group, std::int64_t serial, HeaderProgress last,
                       RefreshMode mode);
  // The note of a run that finished counts the rows the group's list gained since
  // `listedBefore` (the run's new sets when that is not known). A run that failed at the
  // server's door brings the door's answer (`door`), taken as it is; any other failure has
  // the door checked.
  Task<bool> endRun(EngineParts parts, std::int64_t group, std::int64_t serial, const HeaderProgress& last,
                    RefreshMode mode, std::optional<std::int64_t> listedBefore = std::nullopt,
                    std::optional<DoorStatus> door = std::nullopt);
  // Reads the lists again after a run, then hands back the memory that their earlier reads
  // held: freed after the engine's own hand-back at the fetch's end, it would otherwise stay
  // with the allocator.
  Task<void> afterRun(EngineParts parts, std::int64_t group, const HeaderProgress& last, RefreshMode mode);
  Task<void> readAgainAfterRun(EngineParts parts, std::int64_t group, const HeaderProgress& last, RefreshMode mode);
  // Stops the runs and waits for their ends (not for the library's rereading), then pauses
  // the jobs they kept.
  Task<void> stopRuns(std::vector<std::pair<std::int64_t, RefreshRun>> runs);

  // Commands (AppModelNZB.cpp, AppModelDownload.cpp, AppModelSetPage.cpp, AppModelReading.cpp).
  std::shared_ptr<CommandSource> commands();
  // The download folder, or none (with the alert said) when none is set or it is not there;
  // the look at the disk runs on the work pool.
  Task<std::optional<std::string>> downloadFolderPath();
  void keepTask(ModelTask task);
  std::optional<ReaderModel::Source> currentReaderSource() const;
  void stopFollowing();
  Task<std::optional<FileRow>> previewFile(std::int64_t set);
  std::vector<ModelTask> looseTasks_;
  ModelTask switchTask_;

  ModelRuntime runtime_;
  std::shared_ptr<AppSettings> settings_;
  std::shared_ptr<BrowserModel> browser_;
  std::shared_ptr<DownloadsModel> downloads_;
  std::shared_ptr<PreviewModel> preview_;
  std::shared_ptr<ReaderModel> reader_;
  std::shared_ptr<TextPostsModel> textPosts_;
  Observed<std::set<std::int64_t>> textPostGroups_;
  std::shared_ptr<ActivityModel> activity_;
  std::shared_ptr<ShelvesModel> shelves_;
  std::shared_ptr<ShelvesModel> home_;
  std::shared_ptr<ThumbnailModel> thumbnails_;
  std::shared_ptr<DemoEnvironment> demo_;
  std::shared_ptr<CredentialStore> credentials_;
  PartnerList partners_;
  std::unique_ptr<PartnerClicks> partnerClicks_;
  LinkOpen openLink_;

  Observed<std::shared_ptr<Engine>> engine_;
  Observed<std::optional<HeaderMove>> headerMove_;
  Observed<std::optional<std::string>> startProblem_;
  Observed<bool> opening_{false};
  std::shared_ptr<ConnectionMemory> connectionMemory_;
  ModelTask lastBuild_;
  bool quitting_ = false;
  std::optional<std::string> libraryFolder_;
  // The engine in use with its sources; empty without one.
  EngineParts parts_;
  // The engine's side tasks of start-up (a combine's end, unfinished removals, the header
  // move); ended with the engine.
  std::vector<ModelTask> engineTasks_;

  Observed<DoorState> door_;
  // The check the model asks by itself after a failure that may pass, its whole wait, and
  // the wait of the one after it.
  ModelTask doorRetry_;
  // The wait for rest after work, and when it ends: work that comes meanwhile moves the end.
  ModelTask rest_;
  Clock::TimePoint restAt_{};
  std::optional<double> doorRetryWait_;
  double nextDoorRetry_ = doorRetryFirst;
  Observed<std::vector<GroupRow>> groups_;
  // Reloads of the groups run side by side (a fetch's end, a subscription); the one asked
  // later holds the later library, so an earlier one answering after it is dropped.
  std::uint64_t groupsAsked_ = 0;
  std::uint64_t groupsShown_ = 0;
  Observed<std::optional<SidebarItem>> sidebar_;
  Observed<std::optional<ShowAllVisit>> showAll_;
  std::string shelvesText_;
  Observed<bool> inWordOn_{false};
  Observed<bool> inWordReady_{false};

  Observed<std::map<std::int64_t, HeaderProgress>> progress_;
  Observed<std::map<std::int64_t, std::string>> notes_;
  Observed<std::optional<ListProgress>> listProgress_;
  Observed<std::optional<std::string>> flash_;
  Observed<std::optional<GroupIngestTotals>> headerCounts_;
  Observed<std::optional<std::string>> storedOnLine_;
  std::map<std::int64_t, std::int64_t> landed_;
  // Group id -> the rows its list showed when its running fetch started (listedCount).
  std::map<std::int64_t, std::int64_t> listedBefore_;
  Observed<std::map<std::int64_t, int>> removing_;
  Observed<std::set<std::int64_t>> missingOnServer_;
  Observed<std::map<std::int64_t, GroupCoverage>> coverage_;
  // The stored text posts of each group, read with its coverage.
  Observed<std::map<std::int64_t, std::int64_t>> textPostCounts_;
  Observed<std::optional<std::string>> upkeepNote_;
  Observed<std::set<std::int64_t>> pausedFetches_;
  bool resumedFetches_ = false;
  bool adding_ = false;
  std::map<std::int64_t, RefreshRun> refreshTasks_;
  // Runs that have ended, their tasks still reading the library again for the lists.
  std::vector<ModelTask> endingRuns_;
  std::int64_t refreshSerial_ = 0;
  // None stands for the distant past.
  std::optional<Clock::TimePoint> lastLiveReload_;

  Observed<std::vector<std::string>> pendingNZBs_;
  Observed<std::vector<PendingNZB>> duplicateNZBs_;

  Observed<std::int64_t> findRequests_{0};
  Observed<std::optional<SetRow>> openSet_;
  Observed<std::vector<FileRow>> setFiles_;
  Observed<bool> setFilesTruncated_{false};
  Observed<bool> setFilesLoading_{false};
  ModelTask setFilesTask_;

  ModelTask regroupTask_;
  Observed<std::string> appliedEngineKey_;
  // What the key above was made from, kept to be put back.
  struct AppliedSettings {
    std::vector<ServerConfig> servers;
    std::optional<std::string> dataFolder;
  };
  std::optional<AppliedSettings> applied_;
  ModelTask followTask_;
  std::optional<std::string> followTarget_;
  ModelTask upkeepTask_;
  int upkeepFailures_ = 0;
  std::int64_t goneMarksSeen_ = 0;
  // The one delayed try of the fetches another process held.
  ModelTask heldFetchRetry_;

  Watch cardPicturesWatch_;
  Watch keepAwakeWatch_;
  Watch listsWatch_;
};

}  // namespace plimsa::ui
