// DownloadsModel: the one model behind the Downloads list and the Saved list. It follows the
// engine's stream of download lists, keeping the rows in the chosen order with their speeds,
// waiting places and failure lines; loads the Saved list and finds its items that are not
// where they were left; decides which of the twenty download actions a selection allows and
// performs them; asks before every destructive one; combines downloads into one folder; and
// points the file manager and the look window at the downloads' files.
//
// Confined to the main executor: every call is made there and every task it starts runs
// there. Made by make(): the tasks it starts hold it weakly and end quietly once it is gone;
// the operations that callers await hold it until they return. The engine is reached only
// through the DownloadsEngine it is attached to; the file system is tested on the work pool.
//
// Parts of the class live in files of their own: DownloadsModelOrder.cpp (order, waiting
// places, counts), DownloadsModelSaved.cpp (the Saved list), DownloadsModelRules.cpp (which
// actions are enabled), DownloadsModelActions.cpp, DownloadsModelReveal.cpp,
// DownloadsModelQuestions.cpp and DownloadsModelCombine.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/Clock.h"
#include "core/base/RateMeter.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/queue/PostOptions.h"
#include "ui/model/downloads/FileManager.h"
#include "ui/model/downloads/DownloadAction.h"
#include "ui/model/downloads/DownloadQuestions.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/DownloadSort.h"
#include "ui/model/downloads/MissingItems.h"
#include "ui/model/downloads/RevealTargets.h"
#include "ui/model/observe/Observed.h"

namespace asio {
class any_io_executor;
}

namespace plimsa::ui {


class DownloadsModel : public std::enable_shared_from_this<DownloadsModel> {
  struct Private {};

 public:
  using Ids = std::set<std::int64_t>;
  using Time = Clock::TimePoint;
  using Note = std::function<void(const std::string&)>;

  // The Saved list holds at most this many downloads.
  static constexpr std::int64_t savedLimit = 5000;

  // `main` runs every task of the model; `clock` times the speeds and their decay (the
  // system's when none); `files` takes the checks of the file system (the Saved list's, the
  // file manager's targets): the owner's work pool. Without one they go to the offload pool
  // of the calling thread's executors, which on a thread of no set is the process-wide one,
  // started then and never stopped.
  static std::shared_ptr<DownloadsModel> make(const asio::any_io_executor& main, std::shared_ptr<Clock> clock = {},
                                              const asio::any_io_executor* files = nullptr);
  DownloadsModel(Private, const asio::any_io_executor& main, std::shared_ptr<Clock> clock,
                 const asio::any_io_executor* files);
  ~DownloadsModel();
  DownloadsModel(const DownloadsModel&) = delete;
  DownloadsModel& operator=(const DownloadsModel&) = delete;

  // ---- Set by the owner. Texts the model says in passing, and warnings.
  Note say;
  Note warn;
  // Told when the user picked another order.
  std::function<void(DownloadSort, bool)> onSortChanged;
  // Told (awaited in a task of its own) when a download has stopped fetching.
  std::function<Task<void>()> onStoppedFetching;
  // Where removable disks are mounted (see MissingItems); none: the system's, worked out on the
  // offload pool with the Saved list's checks, since naming the user may ask a directory
  // service.
  std::optional<std::vector<std::string>> volumesRoots;
  // The disk a path lies on, for Show in File Manager; the mount table's when not set.
  RevealTargets::DiskOf diskOf;
  // The desktop's file manager; without one nothing is shown.
  std::shared_ptr<FileManager> fileManager;

  // ---- What the views set, observed.
  Observed<Ids> selection;
  Observed<Ids> savedSelection;
  Observed<std::optional<RemoveQuestion>> pendingRemove;
  Observed<std::optional<std::int64_t>> pendingClearFailed;
  Observed<std::optional<std::int64_t>> pendingClearSaved;
  Observed<std::optional<TrashQuestion>> pendingTrash;
  Observed<std::optional<FindQuestion>> pendingFind;
  Observed<std::optional<UnpackQuestion>> pendingUnpack;
  Observed<std::optional<std::int64_t>> failuresShown;
  Observed<bool> failuresSearchAtOnce{false};
  Observed<std::optional<std::int64_t>> passwordAsked;
  Observed<std::optional<std::string>> lookItem;
  Observed<std::vector<std::string>> lookItems;

  // ---- What the model keeps, observed.
  // The last list, in the engine's order, and in the chosen order.
  const std::vector<DownloadRow>& rows() const { return rows_.get(); }
  const std::vector<DownloadRow>& sortedRows() const { return sortedRows_.get(); }
  // The downloads whose removal the user confirmed and that are not gone yet: they stopped,
  // their rows say so, and no action applies to them any more.
  const Ids& removing() const { return removing_.get(); }
  // The downloads whose Pause was pressed and that have not stopped yet.
  const Ids& pausing() const { return pausing_.get(); }
  DownloadSort sort() const { return sort_.get(); }
  bool sortAscending() const { return sortAscending_.get(); }
  const std::map<std::int64_t, WaitingPlace>& waitingPlaces() const { return waitingPlaces_.get(); }
  // Bytes per second of each running download that data is arriving for. Each row is
  // measured by the program's one RateMeter over the byte counts of the lists; when the
  // connections' total is known (noteTransferRate), the rows share that total in proportion
  // to their own measures, so that the rows, the Downloads bar and the status bar say the
  // same speed, and a row does not jump with the parts that are recorded in steps.
  const std::map<std::int64_t, double>& speeds() const { return speeds_.get(); }
  // The connections' article bytes per second, as the activity snapshot measures them.
  void noteTransferRate(double bytesPerSecond);
  // One line on the failed files of each finished download that has some.
  const std::map<std::int64_t, std::string>& failureLines() const { return failureLines_.get(); }
  const std::vector<SavedRow>& saved() const { return saved_.get(); }
  const std::map<std::int64_t, MissingKind>& missing() const { return missing_.get(); }
  const std::string& savedSearch() const { return savedSearch_.get(); }
  // Every assignment, also of the same text, drops from the Saved selection what it hides.
  void setSavedSearch(std::string text);
  const std::optional<CombineDraft>& combine() const { return combine_.get(); }
  // The sheet's edits of the open draft; nothing while it runs or when none is open.
  void setCombineName(std::string name);
  void setCombineInside(std::optional<std::string> folder);
  // A question, sheet or draft is up.
  bool questionIsUp() const;

  // ---- Engine and live feed.
  // Follows `engine` from now on (none: nothing). The lists start empty again; the order,
  // the search, the questions and the failure lines stay.
  void attach(std::shared_ptr<DownloadsEngine> engine);
  bool hasEngine() const noexcept { return engine_ != nullptr; }
  // Takes one whole list as it is at `now`.
  void apply(std::vector<DownloadRow> list, Time now);
  // The same for a list of the engine's, unless one read after more of its commits was
  // taken already: a list the feed read before a refresh may reach the model after it.
  void apply(DownloadList list, Time now);
  // Applies the engine's list at once; an error leaves everything as it was.
  Task<void> refreshNow();

  // ---- Order, waiting places and counts.
  void setSort(DownloadSort sort, bool ascending);
  // The user's pick: the same order again flips the direction; another starts in its own.
  void choose(DownloadSort sort);
  void resort();
  void refreshWaitingPlaces();
  std::optional<WaitingPlace> waitingPlace(const DownloadRow& row) const;
  static double fraction(const DownloadRow& row);
  static bool hasFailures(const DownloadRow& row);
  static bool canWorkOnFailures(const DownloadRow& row);
  std::optional<DownloadRow> row(std::int64_t id) const;
  int activeCount() const;
  int runningCount() const;
  int pausedCount() const;
  int postCount() const;
  int finishedCount() const;
  int failedCount() const;
  double totalSpeed() const;
  std::int64_t bytesLeft() const;

  // ---- The Saved list.
  // Returns once a load that began after the call has ended; calls made while one runs
  // share one more load.
  Task<void> refreshSaved();
  // A load of the Saved list runs (or waits to run).
  bool savedLoading() const noexcept { return savedTask_ != nullptr; }
  // The rows of saved() whose titles hold every word of the search.
  std::vector<SavedRow> savedShown() const;
  std::optional<SavedRow> savedRow(std::int64_t id) const;

  // ---- Which actions are enabled.
  static bool allows(DownloadAction action, const DownloadRow& row);
  static bool allows(DownloadAction action, const SavedRow& row, const std::optional<MissingKind>& missing);
  // For the given ids, or the list's selection when none are given.
  bool isEnabled(DownloadAction action, DownloadsPlace place, const std::optional<Ids>& ids = std::nullopt) const;
  // The selected rows that allow the action: shown order in Downloads, stored order in Saved.
  std::vector<DownloadRow> targets(DownloadAction action) const;
  std::vector<SavedRow> savedTargets(DownloadAction action) const;

  // ---- Performing them. Engine errors are dropped; each ends with a refresh.
  Task<void> perform(DownloadAction action, DownloadsPlace place);
  Task<void> pause(std::int64_t id);
  Task<void> cancel(std::int64_t id);
  Task<void> stopSteps(std::int64_t id);
  Task<void> resume(std::int64_t id);
  Task<void> checkAgain(std::int64_t id, std::optional<PostOptions> options);
  Task<void> enterPassword(std::int64_t id, std::string password);
  Task<void> pauseAllActive();
  Task<void> resumeAll();
  Task<std::optional<FailureReport>> failures(std::int64_t id);
  // The same report for a view that says why none came: throws the engine's error, and one
  // of its own when there is no engine.
  Task<FailureReport> failureReport(std::int64_t id);
  static constexpr const char* noEngineForReport = "The failed files cannot be listed while the downloads are closed.";
  Task<std::int64_t> retryFailed(std::int64_t id);
  Task<std::optional<RepairSearch>> findRepairFiles(std::int64_t id);
  Task<std::int64_t> addRepairFiles(std::int64_t id, RepairSearch search, PostOptions options);
  Task<std::vector<DownloadFileRow>> files(std::int64_t id);
  Task<void> removeFromSaved(std::vector<std::int64_t> ids);

  // ---- The file manager and the look window.
  Task<void> reveal(std::vector<std::int64_t> ids);
  Task<FinderPick> finderPick(std::vector<std::int64_t> ids);
  Task<FinderPick> revealPlan(DownloadRow row);
  // What the file manager is told to do when the desktop cannot show a folder: warn with the
  // folder's place, as long as this model is there.
  FileManager::Unshown sayWhereFilesAre();
  Task<void> lookAt(std::vector<std::int64_t> ids);
  Task<std::vector<std::string>> lookTargets(std::vector<std::int64_t> ids);

  // ---- Questions and what answering them does.
  // The listed rows among the ids (the selection when none are given).
  void askRemove(std::optional<std::vector<std::int64_t>> ids = std::nullopt);
  static std::optional<RemoveQuestion> removeQuestion(const std::vector<DownloadRow>& rows);
  Task<RemoveReport> confirmRemove(RemoveQuestion question, RemoveFiles files);
  Task<std::int64_t> clearFinished();
  void askClearFailed();
  Task<RemoveReport> confirmClearFailed();
  void askTrash(std::vector<std::int64_t> ids);
  Task<RemoveReport> confirmTrash(TrashQuestion question);
  Task<void> askClearSaved();
  Task<std::int64_t> confirmClearSaved();
  Task<void> find(std::int64_t id, std::string folder);
  Task<void> confirmFind(FindQuestion question);
  // Runs the tool on the downloads; unpacking downloads whose unpack folder is still there
  // asks first unless `again`.
  Task<void> runTool(DownloadTool tool, std::vector<std::int64_t> ids, bool again);
  Task<void> confirmUnpackAgain(UnpackQuestion question);
  // The Downloads list, then the Saved list.
  Task<void> refreshLists();

  // ---- Combining downloads into one folder.
  void startCombine(std::vector<std::int64_t> ids);
  // The sentence on the name the folder will get when it differs from the one typed.
  std::optional<std::string> combineCorrection() const;
  bool canCombine() const;
  void runCombine();
  // Returns once the running move has ended and the lists show it; at once when none runs.
  Task<void> waitForCombine();
  void stopCombine();
  void cancelCombine();

  // ---- States set from outside, for the self-check's pictures: the Saved list with its
  // missing marks, held until released (a Saved page shown meanwhile loads nothing over
  // them), and a combine draft (none closes the sheet).
  void showSaved(std::vector<SavedRow> rows, std::map<std::int64_t, MissingKind> missing) {
    savedHeld_ = true;
    saved_.set(std::move(rows));
    missing_.set(std::move(missing));
  }
  void releaseSaved() { savedHeld_ = false; }
  void showCombine(std::optional<CombineDraft> draft) { combine_.set(std::move(draft)); }

 private:
  // The fields of a row the orders other than State and Progress depend on.
  struct SortKey {
    std::int64_t id = 0;
    std::int64_t createdAt = 0;
    std::string title;
    std::int64_t bytesTotal = 0;
    std::int64_t queueKey = 0;
    DownloadState state = DownloadState::queued;
    bool operator==(const SortKey&) const = default;
  };
  // The running Saved list loader and its end, which waiting callers share.
  struct Loader;
  // The running combine's stop.
  struct CombineRun;

  void spawn(Task<void> task);
  const asio::any_io_executor& executor() const noexcept;
  // Where the model's file-system checks run (see make).
  asio::any_io_executor filesPool() const;
  void refreshFailureLines();
  // The speeds at `now` from the rows' meters and the transfer rate; wakes again, on the
  // clock, when the first of them is due to fall to nothing, and not at all while none runs.
  void measureSpeeds(Time now);
  static Task<void> decayLater(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<Clock> clock, Time at,
                               CancelToken token);
  static Task<void> askFailures(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<DownloadsEngine> engine,
                                std::int64_t id);
  // resort, told which rows of an unchanged set of ids changed since the last (none: any).
  void resortAfter(const std::vector<std::size_t>* changed);
  bool sortKeysMatch(const std::vector<std::size_t>* changed) const;
  bool ordered(const DownloadRow& a, const DownloadRow& b) const;
  static Task<void> loader(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<Loader> loader);
  static Task<void> loadOnce(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<DownloadsEngine> engine);
  Task<std::optional<DownloadRow>> anyRow(std::int64_t id);
  // One engine call whose error is dropped, then the list refreshed; nothing without an engine.
  Task<void> callThenRefresh(std::function<Task<void>(DownloadsEngine&)> call);
  // The same for each listed download that `which` takes, then one refresh.
  Task<void> callEachThenRefresh(std::function<bool(const DownloadRow&)> which,
                                 std::function<Task<void>(DownloadsEngine&, std::int64_t)> call);
  void warnLines(const std::vector<std::string>& lines) const;
  static Task<void> combineTask(std::weak_ptr<DownloadsModel> weak, std::shared_ptr<DownloadsEngine> engine,
                                CombineDraft draft, CancelToken token);

  struct Main;
  std::unique_ptr<Main> main_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<DownloadsEngine> engine_;

  Observed<std::vector<DownloadRow>> rows_;
  Observed<std::vector<DownloadRow>> sortedRows_;
  Observed<Ids> removing_;
  Observed<Ids> pausing_;
  Observed<DownloadSort> sort_{DownloadSort::dateAdded};
  Observed<bool> sortAscending_{false};
  Observed<std::map<std::int64_t, WaitingPlace>> waitingPlaces_;
  Observed<std::vector<SavedRow>> saved_;
  Observed<std::string> savedSearch_;
  Observed<std::map<std::int64_t, MissingKind>> missing_;
  Observed<std::optional<CombineDraft>> combine_;
  Observed<std::map<std::int64_t, double>> speeds_;
  Observed<std::map<std::int64_t, std::string>> failureLines_;

  Ids knownCleared_;
  // The commit count of the newest engine list taken; 0 again with each engine.
  std::uint64_t listCommit_ = 0;
  bool savedLoaded_ = false;
  bool savedHeld_ = false;
  std::int64_t savedAsked_ = 0;
  std::int64_t savedServed_ = 0;
  std::shared_ptr<Loader> savedTask_;
  std::vector<SortKey> sortKeys_;
  // sortedRows as positions in rows at the last full sort, and the other way round; valid
  // while the keys match.
  std::vector<std::size_t> sortedOrder_;
  std::vector<std::size_t> sortedPlace_;
  std::optional<DownloadSort> sortedBy_;
  bool sortedAscending_ = false;
  std::shared_ptr<CombineRun> combineTask_;
  std::map<std::int64_t, std::array<std::int64_t, 4>> failureKeys_;
  std::map<std::int64_t, RateMeter> meters_;
  std::optional<double> transferRate_;
};

}  // namespace plimsa::ui
