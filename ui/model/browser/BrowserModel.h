// BrowserModel: the model behind the list table of one group. It holds the engine row
// window of the group's sets (of any length: a band of a longer archive or library list), a cache of a
// few pages of rows, the sets opened into their files or posts, the selection, the query,
// the scroll place and the state of the build that opens the window, and follows new posts
// while headers arrive.
//
// Confined to the main executor. Held by a shared_ptr (make): the tasks it starts (page
// fetches, the band move, the order watch, the live step) and the build progress that the
// engine reports from its own threads hold it only weakly. Every asynchronous step notes
// `generation` (and, for pages and expansions, `pageEpoch`) before its first wait and drops
// its result when they moved on meanwhile. Sleeps run on the injected clock.
//
// The table meets the model through three counters, checked in this order: it reloads
// everything when structureRevision grows, takes the new row count when countRevision
// grows and redraws the rows in place when contentRevision grows; it reports its top row
// with noteTop and takes scroll requests with takeTopRequest. A top request is always
// written before structureRevision is raised.
//
// The operations live in files of their own: rows and pages (BrowserRows.cpp), selection
// (BrowserSelection.cpp), query (BrowserQuery.cpp), opening (BrowserOpening.cpp), place
// (BrowserPlace.cpp), bands (BrowserBands.cpp), expansions (BrowserExpansions.cpp) and
// live refresh (BrowserLive.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/Clock.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"
#include "ui/model/base/ListPaging.h"
#include "ui/model/base/ListPlace.h"
#include "ui/model/browser/BrowserRow.h"
#include "ui/model/browser/BrowserSource.h"
#include "ui/model/browser/BrowserTask.h"
#include "ui/model/browser/BrowserWaiting.h"
#include "ui/model/browser/IndexRanges.h"
#include "ui/model/observe/Observed.h"

namespace plimsa::ui {

class BrowserModel : public std::enable_shared_from_this<BrowserModel> {
 public:
  using Row = BrowserRow;
  using Item = BrowserItem;
  using Line = BrowserLine;
  using Expansion = BrowserExpansion;
  using Waiting = BrowserWaiting;
  using TimePoint = Clock::TimePoint;

  static constexpr std::int64_t pageSize = 200;
  static constexpr std::size_t maxPages = 5;
  static constexpr std::int64_t maxFilesShown = 2000;
  // Files are listed this many at a time.
  static constexpr std::int64_t filesPage = 500;
  // Most selected sets a rebuild carries over to the new list, by id. A larger selection
  // is not rebuilt behind the user's back (the list says it changed and waits to be asked),
  // and a rebuild the user asked for says that it could not keep it.
  static inline std::int64_t maxKeptSets = 1'000'000;
  // Ids and rows resolved between two returns to the main executor when a large selection
  // is resolved.
  static constexpr std::int64_t resolveStretch = 16384;

  // Tunable timings in seconds, shared by every model.
  static inline double unaskedBuildLimit = 0.75;
  static inline double buildSpacing = 4.0;
  static inline double preparingAfter = 0.7;
  static inline double busyRetryDelay = 0.8;
  static inline double orderPollSeconds = 1.0;
  // How long the last live step of a fetch waits for an opening of the list to end.
  static inline double finalStepWaitsForOpening = 60.0;

  // `main` is the main executor: the model's tasks run there, and so must every call.
  static std::shared_ptr<BrowserModel> make(const asio::any_io_executor& main, std::shared_ptr<Clock> clock);
  BrowserModel(const asio::any_io_executor& main, std::shared_ptr<Clock> clock);
  ~BrowserModel();
  BrowserModel(const BrowserModel&) = delete;
  BrowserModel& operator=(const BrowserModel&) = delete;

  // ==== State (observed reads)
  std::optional<std::int64_t> groupID() const { return groupID_.get(); }
  std::int64_t setCount() const { return setCount_.get(); }
  std::int64_t structureRevision() const { return structureRevision_.get(); }
  // The owner changed what the table shows around the list (a view switch): redraw it whole.
  void noteStructureChanged() { raiseStructure(); }
  std::int64_t contentRevision() const { return contentRevision_.get(); }
  std::int64_t countRevision() const { return countRevision_.get(); }
  bool isOpening() const { return isOpening_.get(); }
  const std::optional<Waiting>& waiting() const { return waiting_.get(); }
  const std::optional<std::string>& errorText() const { return errorText_.get(); }
  // A sentence of the model's own (the self-check); stored silently when unchanged.
  void setErrorText(std::optional<std::string> text) { errorText_.set(std::move(text)); }
  // What waits above the list, set from outside (the self-check's picture of the line over it).
  void setWaiting(std::optional<Waiting> waiting) { waiting_.set(std::move(waiting)); }
  const std::optional<ListBuild>& preparing() const { return preparing_.get(); }
  bool stopped() const { return stopped_.get(); }
  bool byDateAtOnce() const { return byDateAtOnce_.get(); }
  const std::vector<Item>& selection() const { return selection_.get().items(); }
  std::int64_t selectedSetCount() const { return selectedSetCount_.get(); }
  SetSort sort() const { return sort_.get(); }
  bool ascending() const { return ascending_.get(); }
  bool byTitle() const { return byTitle_.get(); }
  bool matchesCapped() const { return matchesCapped_.get(); }
  // The archive band the list shows; none for a library list, even one shown band by band
  // (paging() covers both).
  const std::optional<ListBand>& band() const { return libraryBand_.get() ? noBand_ : band_.get(); }
  // The list is a library list shown band by band.
  bool showsLibraryBand() const { return libraryBand_.get(); }
  bool hasSelection() const { return selectedSetCount_.get() > 0 || !selection_.get().empty(); }
  // A rebuild would carry the whole selection over (see maxKeptSets).
  bool keepsSelectionWhole() const { return selectedSetCount_.peek() <= maxKeptSets; }
  // The sentence of a rebuild that could not keep a selection of `count` sets.
  static std::string selectionNotKept(std::int64_t count);

  // The query fields views edit: set() stores silently when unchanged, modify() always tells.
  // Dates are moments (seconds since 1970) whose local day counts.
  Observed<std::string> searchText;
  Observed<bool> completeOnly;
  Observed<bool> hasPar2;
  Observed<bool> hideGone;
  Observed<std::optional<FileKind>> kind;
  Observed<std::optional<std::int64_t>> dateFrom;
  Observed<std::optional<std::int64_t>> dateTo;

  // Set by the application model: whether a group is shown by title.
  std::function<bool(std::int64_t)> groupsByTitle;
  // Set by the application model: called when a read of the list has ended (a rebuild
  // however it ended, a page of rows stored).
  std::function<void()> onListRead;
  // Installed by the list table; called as the last step of every applied band move.
  std::function<void()> onPageMoved;
  // The table that installed onPageMoved; only that one removes it.
  const void* pageTable = nullptr;

  // ==== Bookkeeping the table and tests read (not observed)
  std::int64_t generation() const noexcept { return generation_; }
  std::int64_t pageEpoch() const noexcept { return pageEpoch_; }
  const std::optional<RowWindowHandle>& handle() const noexcept { return handle_; }
  const std::vector<std::int64_t>& pageOrder() const noexcept { return pageOrder_; }
  const std::set<std::int64_t>& loading() const noexcept { return loading_; }
  bool hasPage(std::int64_t page) const { return pages_.count(page) != 0; }
  const std::vector<Expansion>& expansions() const noexcept { return expansions_; }
  const IndexRanges& selectedSetIndices() const noexcept { return selectedSetIndices_; }
  const IndexRanges& farSelected() const noexcept { return farSelected_; }
  const std::vector<std::int64_t>& farPosts() const noexcept { return farPosts_; }
  const std::vector<std::int64_t>& farFiles() const noexcept { return farFiles_; }
  bool waitingAbove() const noexcept { return waitingAbove_; }
  bool outOfOrder() const noexcept { return outOfOrder_; }
  bool isScrolling() const noexcept { return isScrolling_; }
  const std::optional<std::int64_t>& lastShownRow() const noexcept { return lastShownRow_; }
  const std::optional<TopRow>& topRequest() const noexcept { return topRequest_; }
  const std::optional<TopRow>& shownTop() const noexcept { return shownTop_; }
  const std::optional<ListSpot>& returning() const noexcept { return returning_; }
  const std::optional<ListSpot>& held() const noexcept { return held_; }
  bool awaitingTable() const noexcept { return awaitingTable_; }
  bool restoring() const noexcept { return restoring_; }
  bool isMoving() const noexcept { return moving_ != nullptr; }
  bool isTicking() const noexcept { return ticking_ != nullptr; }
  bool isWatchingOrder() const noexcept { return orderWatch_ != nullptr; }
  const std::optional<std::int64_t>& wantedRow() const noexcept { return wantedRow_; }
  std::int64_t wantedVisible() const noexcept { return wantedVisible_; }
  std::int64_t pageMoves() const noexcept { return pageMoves_; }
  double lastBuildCost() const noexcept { return lastBuildCost_; }
  double lastGrowCost() const noexcept { return lastGrowCost_; }
  const std::string& appliedSearch() const noexcept { return appliedSearch_; }
  bool changedWhileOpening() const noexcept { return changedWhileOpening_; }

  // ==== Rows and pages (BrowserRows.cpp)
  // Set rows plus the rows under every opened set.
  std::int64_t rowCount() const;
  // What display row `display` holds. `request`: the table draws it, so a missing page is
  // fetched and a cached one counts as used; the model's own walks pass false.
  Row row(std::int64_t display, bool request);
  std::optional<SetRow> setRow(std::int64_t index, bool request);
  // Waits for the row's page; none after about 4 seconds.
  Task<std::optional<SetRow>> loadSetRow(std::int64_t index);
  // The set rows held in the page cache.
  std::int64_t cachedSetRows() const;
  // The set row known without loading: an opened set's own row first, else the cache.
  std::optional<SetRow> knownSetRow(std::int64_t index) const;

  // ==== Selection (BrowserSelection.cpp)
  // The table's selection, as display rows; `keepingFar` keeps the far selection.
  void select(const IndexRanges& displayRows, bool keepingFar);
  // Selects one row and asks the table to show it.
  void selectStepped(std::int64_t displayRow);
  void select(std::vector<Item> items);
  void indexSelection(std::vector<Item> items);
  IndexRanges selectedDisplayRows() const;
  std::int64_t selectedRowCount() const;
  struct Counts {
    std::int64_t sets = 0;
    std::int64_t files = 0;
    bool operator==(const Counts&) const = default;
  };
  Counts selectedCounts() const;
  struct Targets {
    std::vector<std::int64_t> sets;
    std::vector<std::int64_t> files;
    bool operator==(const Targets&) const = default;
  };
  // The set and file ids to download; an engine error sets errorText and gives nothing.
  Task<Targets> selectedTargets();
  ListSpot currentSpot() const;

  // ==== Search, filter and sort (BrowserQuery.cpp)
  SetQuery currentQuery() const;
  bool hasFilter() const;
  bool hasDateRange() const;
  Task<void> setSort(SetSort sort, bool ascending);
  Task<void> searchChanged();
  Task<void> goTo(std::int64_t date);
  std::optional<std::string> orderLine() const;
  std::optional<std::string> filterNote() const;
  std::int64_t listCount() const;
  // Whether the list's rows are titles (the grouping asked for and shown), not sets.
  bool listsTitles() const;
  // The list's count as the status bar words it: rows of sets ("12 sets"), or, while the list
  // shows titles, rows of titles ("12 titles"), each of which may hold several of the sets
  // the sidebar counts. None for an empty list.
  static std::optional<std::string> listCountText(std::int64_t count, bool titles);
  std::optional<std::string> listCountText() const;
  void startOrderWatch(const RowWindowHandle& handle, std::shared_ptr<BrowserSource> source, std::int64_t generation,
                       bool afterFetch = false);
  // Once a fetch has ended: watches for the order or titles the engine prepares for the list.
  void watchOrderAfterFetch();

  // ==== Opening and rebuilding (BrowserOpening.cpp)
  Task<void> open(std::shared_ptr<BrowserSource> source, std::optional<std::int64_t> group,
                  std::optional<ListSpot> place);
  Task<void> reopen(bool keepSelection);
  Task<void> rebuildList(bool keepSelection, bool keepPlace);
  // Rereads the list after the stored data changed, keeping the place and the selection;
  // the waiting count it showed when a quiet swap answered it.
  Task<std::optional<std::int64_t>> rereadHolding();
  void abandonOpening();
  void stopOpening();
  std::optional<ListSpot> place() const;
  void clearError() { errorText_.set(std::nullopt); }
  void clearWaiting();

  // ==== The table's place (BrowserPlace.cpp)
  void noteTop(std::int64_t row, double inset, std::optional<std::int64_t> last);
  std::optional<TopRow> takeTopRequest();
  std::optional<TopRow> lastTop() const { return awaitingTable_ ? std::nullopt : shownTop_; }
  void noteScrolling(bool scrolling) { isScrolling_ = scrolling; }
  void noteTableGone() { isScrolling_ = false; }

  // ==== Scrolling and jumping (BrowserBands.cpp)
  std::optional<ListPaging> paging() const;
  void tableScrolled(std::int64_t firstRow, std::int64_t visibleRows);
  void scrollerMoved(double share, std::int64_t visibleRows);
  void jump(std::int64_t listRow, std::int64_t visibleRows);
  // Returns once no band move runs.
  Task<void> pageSettled();
  std::optional<std::int64_t> takeRevealRequest();

  // ==== Expanding sets (BrowserExpansions.cpp)
  bool isExpanded(std::int64_t setIndex) const;
  std::int64_t rowsUnder(std::int64_t setIndex) const;
  std::int64_t displayIndex(std::int64_t setIndex) const;
  // The files listed under an opened set; none for a closed one.
  const std::vector<FileRow>& files(std::int64_t setIndex) const;
  bool isTitle(std::int64_t setIndex) const;
  bool filesTruncated(std::int64_t setIndex) const;
  std::optional<std::string> truncatedSetName() const;
  bool showsTitles() const;
  Task<void> expand(std::int64_t setIndex);
  void collapse(std::int64_t setIndex);
  Task<void> toggle(std::int64_t setIndex);
  Task<void> togglePost(std::int64_t setIndex, std::int64_t line);
  Task<void> setByTitle(bool byTitle);
  Task<void> loadExpansion(std::int64_t setIndex, SetRow row, std::int64_t generation);

  // ==== Live refresh and new posts (BrowserLive.cpp)
  Task<void> refreshLive(bool final, bool hidden);
  Task<std::optional<std::int64_t>> showNew(bool hidden);
  Task<void> refreshRowsInPlace();

 private:
  // What a rebuild that keeps the selection carries over to the new window, by id.
  struct Kept {
    BrowserItems selection;
    std::vector<std::int64_t> opened;
    std::vector<std::int64_t> farPosts;
    std::vector<std::int64_t> farFiles;
    std::vector<std::int64_t> farSets;
  };
  enum class Growth { done, later, announce };

  // Rows and pages
  void loadPage(std::int64_t page);
  void receivePage(std::int64_t page, std::optional<std::vector<SetRow>> rows, std::int64_t generation,
                   std::int64_t epoch);
  void touchPage(std::int64_t page);
  void storePage(std::int64_t page, std::vector<SetRow> rows);
  // The set index a display row lies under (its own for a set row).
  std::int64_t setIndexOfRow(std::int64_t display);

  // Selection
  // Hands the main executor back once, resuming after what waits there.
  Task<void> yieldMain();
  void setSelection(std::vector<Item> items) { selection_.set(BrowserItems(std::move(items))); }
  // The sets of a page just read for selected rows that had none.
  void takeSelectedRecords(std::int64_t page);
  // Drops the items `drop` picks; tells the watches whatever it dropped.
  template <class Drop>
  void dropSelected(Drop&& drop) {
    std::vector<Item> items = selection_.peek().items();
    std::erase_if(items, std::forward<Drop>(drop));
    selection_.modify([&](BrowserItems& selection) { selection = BrowserItems(std::move(items)); });
  }
  void countSelected() { selectedSetCount_.set(selectedSetIndices_.count() + farSelected_.count()); }

  // Opening
  void noteProgress(const ListBuild& build, std::int64_t generation);
  BrowserSource::Progress progressReport(std::int64_t generation);
  Task<RowWindowHandle> anchorWindow(RowWindowHandle handle, std::vector<std::int64_t> ids,
                                     std::shared_ptr<BrowserSource> source);
  using Located = std::map<std::int64_t, std::pair<std::int64_t, SetRow>>;
  Task<Located> rowsForIDs(std::vector<std::int64_t> ids, std::map<std::int64_t, std::int64_t> rows,
                           RowWindowHandle handle, std::shared_ptr<BrowserSource> source);
  Task<std::optional<TopRow>> placeReturning(ListSpot spot, RowWindowHandle handle,
                                             std::shared_ptr<BrowserSource> source, std::int64_t generation);
  Task<void> followChange(std::int64_t generation);
  // Reports a failed opening of the current rebuild, then answers a change while it opened.
  Task<void> failOpening(std::exception_ptr error, std::int64_t generation);
  // Counts a rebuild as running for as long as its call lives, whichever way it ends.
  class RunningRebuild {
   public:
    explicit RunningRebuild(BrowserModel& model) : model_(model) { ++model_.rebuildsRunning_; }
    ~RunningRebuild() {
      if (--model_.rebuildsRunning_ == 0) model_.rebuildsEnded_.notify();
      if (model_.onListRead) model_.onListRead();
    }
    RunningRebuild(const RunningRebuild&) = delete;
    RunningRebuild& operator=(const RunningRebuild&) = delete;

   private:
    BrowserModel& model_;
  };
  // Returns once no rebuild runs: the list then shows what the newest one made of it.
  Task<void> rebuildsEnded();
  void raiseStructure() { structureRevision_.modify([](std::int64_t& v) { ++v; }); }
  void raiseContent() { contentRevision_.modify([](std::int64_t& v) { ++v; }); }
  void raiseCount() { countRevision_.modify([](std::int64_t& v) { ++v; }); }
  void syncBand();
  // Sleeps on the clock; a cancelled sleep simply ends the wait.
  Task<void> pause(double seconds);
  double secondsSince(TimePoint start) const;
  bool passed(const std::optional<TimePoint>& since, double seconds) const;

  // Place
  // False when the rebuild is no longer current.
  Task<bool> restore(bool keepSelection, std::int64_t generation, RowWindowHandle handle, std::vector<SetRow> first,
                     Kept kept, std::optional<std::int64_t> startBefore, std::optional<ListSpot> heldCopy,
                     std::shared_ptr<BrowserSource> source);
  Task<void> restoreSelection(std::int64_t generation, const RowWindowHandle& handle, const std::vector<SetRow>& first,
                              const Kept& kept, std::shared_ptr<BrowserSource> source, bool& current);
  Task<void> restoreFar(std::int64_t generation, const RowWindowHandle& handle, const Kept& kept,
                        std::shared_ptr<BrowserSource> source, bool& current);
  Task<void> restoreTop(std::int64_t generation, const RowWindowHandle& handle, std::optional<std::int64_t> startBefore,
                        std::optional<ListSpot> heldCopy, std::shared_ptr<BrowserSource> source, bool& current);
  Task<std::optional<std::pair<std::int64_t, SetRow>>> locateSet(std::int64_t id, const std::vector<SetRow>& first,
                                                                   const std::map<std::int64_t, std::int64_t>& rows,
                                                                   RowWindowHandle handle,
                                                                   std::shared_ptr<BrowserSource> source);
  Task<void> ensurePage(std::int64_t page, RowWindowHandle handle, std::shared_ptr<BrowserSource> source,
                        std::int64_t generation);

  // Expansions
  // The opened set at `setIndex`, found by a search: expansions_ is kept ascending by set index.
  const Expansion* expansionOf(std::int64_t setIndex) const;

  // Bands
  void startMove(Task<void> body);
  void startWantedJump();
  // Keeps a jump for the list a rebuild brings.
  void jumpAfterRebuild(std::int64_t row);
  Task<void> runJump(std::int64_t row, std::shared_ptr<BrowserTask> self);
  Task<void> moveBand(std::int64_t start, std::int64_t target, bool following);
  void shiftHeld(std::int64_t shift, std::int64_t count, std::int64_t oldStart);

  // Live refresh
  Task<void> liveTick(bool final, bool hidden);
  Task<Growth> growOrRebuild(bool final);
  Task<bool> rebuildQuietly(bool toTop, bool asked);
  // Installs a rebuilt window; the window it replaced, or none when it declined.
  Task<std::optional<RowWindowHandle>> swapWindow(RowWindowHandle window, bool toTop, bool asked,
                                                  std::shared_ptr<BrowserSource> source, std::int64_t generation);
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> shownSetIDs();
  // The query of the sets the list holds, whatever their order.
  SetQuery heldQuery() const;
  bool selectionAllowsGrowth();
  void announce(const WindowNews& news);

  asio::any_io_executor main_;
  std::shared_ptr<Clock> clock_;

  // Observed fields
  Observed<std::optional<std::int64_t>> groupID_;
  Observed<std::int64_t> setCount_;
  Observed<std::int64_t> structureRevision_;
  Observed<std::int64_t> contentRevision_;
  Observed<bool> isOpening_;
  Observed<std::int64_t> countRevision_;
  Observed<std::optional<Waiting>> waiting_;
  Observed<std::optional<std::string>> errorText_;
  Observed<std::optional<ListBuild>> preparing_;
  Observed<bool> stopped_;
  Observed<bool> byDateAtOnce_;
  Observed<BrowserItems> selection_;
  Observed<std::int64_t> selectedSetCount_;
  Observed<SetSort> sort_{SetSort::date};
  Observed<bool> ascending_;
  Observed<bool> byTitle_{true};
  Observed<bool> matchesCapped_;
  Observed<std::optional<ListBand>> band_;
  Observed<bool> libraryBand_;
  static inline const std::optional<ListBand> noBand_;

  // Bookkeeping
  bool waitingAbove_ = false;
  bool outOfOrder_ = false;
  bool isScrolling_ = false;
  std::optional<std::int64_t> lastShownRow_;
  std::shared_ptr<BrowserTask> ticking_;
  std::optional<TimePoint> lastBuild_;
  double lastBuildCost_ = 0;
  std::optional<TimePoint> lastGrow_;
  double lastGrowCost_ = 0;
  bool changedWhileOpening_ = false;
  TimePoint openingSince_{};
  // Rebuilds whose calls are under way, superseded ones too; rebuildsEnded_ tells when the last ends.
  std::int64_t rebuildsRunning_ = 0;
  ChangeSignal rebuildsEnded_;
  IndexRanges selectedSetIndices_;
  std::shared_ptr<BrowserTask> orderWatch_;
  IndexRanges farSelected_;
  std::vector<std::int64_t> farPosts_;
  std::vector<std::int64_t> farFiles_;
  std::int64_t pageEpoch_ = 0;
  std::shared_ptr<BrowserTask> moving_;
  std::optional<std::int64_t> wantedRow_;
  std::int64_t pageMoves_ = 0;
  std::int64_t wantedVisible_ = 40;
  std::optional<std::int64_t> pageStartBefore_;
  std::shared_ptr<BrowserSource> engine_;
  std::optional<RowWindowHandle> handle_;
  std::map<std::int64_t, std::vector<SetRow>> pages_;
  std::vector<std::int64_t> pageOrder_;
  std::set<std::int64_t> loading_;
  // Ascending by set index.
  std::vector<Expansion> expansions_;
  std::int64_t generation_ = 0;
  std::string appliedSearch_;
  std::optional<ListSpot> returning_;
  bool awaitingTable_ = false;
  std::optional<TopRow> topRequest_;
  bool restoring_ = false;
  std::optional<ListSpot> held_;
  std::optional<TopRow> shownTop_;
  std::optional<std::int64_t> revealRequest_;
};

}  // namespace plimsa::ui
