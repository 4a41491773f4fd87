// ShelvesModel: the card shelves of a page. On a group's page one shelf per kind (newest,
// largest, pictures, complete with repair files), or the single shelf "Results" while the
// list's search or filters apply; on the home page one shelf of the newest sets of each of
// up to eight groups, a banner (the newest complete set among them) and a count of the sets
// that arrived since the page was built. It asks the engine for the first cards of every
// shelf, pages further cards in as they come into view, reloads and refreshes in place, and
// keeps the keyboard focus and the page's scroll place.
//
// Confined to the main executor. Every answer of the engine is checked against the request
// it belongs to (`generation`): a first load, a reload or a close supersedes everything
// asked before it, and a superseded answer is dropped without touching the page. Held by a
// shared_ptr (make): the paging tasks it starts hold it weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/GroupRecords.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"
#include "core/lists/ShelfKind.h"
#include "ui/model/base/ListPlace.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/observe/Observed.h"
#include "ui/model/shelves/ShelfSource.h"

namespace plimsa::ui {

class ShelvesModel : public std::enable_shared_from_this<ShelvesModel> {
 public:
  // Cards asked per shelf at a group page's first load, and per page afterwards.
  static constexpr std::int64_t pageSize = 40;
  // Most cards a group page's shelf ever holds.
  static constexpr std::int64_t maxPerShelf = 120;
  // A card this close to the end of its shelf starts the next page.
  static constexpr std::int64_t loadAhead = 10;
  // Cards of a home shelf, asked at once and never paged.
  static constexpr std::int64_t homeCards = 20;
  static constexpr std::size_t homeGroups = 8;
  // The card views' geometry: card i of a shelf starts at firstCardX + i × cardStep points.
  static constexpr double firstCardX = 20;
  static constexpr double cardStep = 194;

  // Where a shelf's rows come from.
  struct Source {
    enum class Case { kind, results, newestIn };
    Case which = Case::kind;
    std::int64_t group = 0;
    ShelfKind kind = ShelfKind::newest;  // of Case::kind

    static Source ofKind(std::int64_t group, ShelfKind kind) { return {Case::kind, group, kind}; }
    static Source results(std::int64_t group) { return {Case::results, group, ShelfKind::newest}; }
    static Source newestIn(std::int64_t group) { return {Case::newestIn, group, ShelfKind::newest}; }

    friend bool operator==(const Source& a, const Source& b) noexcept {
      return a.which == b.which && a.group == b.group && (a.which != Case::kind || a.kind == b.kind);
    }
  };

  struct Shelf {
    std::string id;  // the kind's raw value, "results", or "group-" and the group id
    std::string title;
    Source source;
    std::vector<SetRow> rows;  // the cards loaded so far, in the engine's order
    std::int64_t limit = maxPerShelf;
    bool exhausted = false;              // the engine has shown it has no more rows
    std::optional<std::int64_t> total;  // matching sets, known only for Results

    // More sets exist than a shelf may show.
    bool hasMoreInList() const noexcept;
    // "1,194 more – show all" while the total exceeds the rows, else "Show all in the list".
    std::string moreText() const;

    friend bool operator==(const Shelf&, const Shelf&) = default;
  };

  // How the list is set up when a shelf's sets are shown there ("Show all").
  struct ListChoice {
    SetSort sort = SetSort::date;
    bool completeOnly = false;
    bool hasPar2 = false;
    std::optional<FileKind> kind;
    bool keepFilters = false;
    friend bool operator==(const ListChoice&, const ListChoice&) = default;
  };

  // The focused card: its shelf's id and its set's id.
  struct Focus {
    std::string shelf;
    std::int64_t set = 0;
    friend bool operator==(const Focus&, const Focus&) = default;
  };
  enum class Move { left, right, up, down };

  // What the owner does to bring a shown page up to date (refreshStep).
  enum class Refresh { reopen, inPlace, reload, nothing };

  // "Newest", "Largest", "Pictures", "Complete with repair files".
  static std::string title(ShelfKind kind);
  static ListChoice listChoice(const Source& source);

  static std::shared_ptr<ShelvesModel> make(ModelRuntime runtime);
  explicit ShelvesModel(ModelRuntime runtime);
  ShelvesModel(const ShelvesModel&) = delete;
  ShelvesModel& operator=(const ShelvesModel&) = delete;

  // ---- Observed.
  // The page's shelves in display order, empty ones included.
  const std::vector<Shelf>& shelves() const { return shelves_.get(); }
  // Home page: the newest complete set of the home groups.
  const std::optional<SetRow>& banner() const { return banner_.get(); }
  // A first load runs.
  bool isLoading() const { return isLoading_.get(); }
  const std::optional<Focus>& focus() const { return focus_.get(); }
  // The sentence of the last failed first load.
  const std::optional<std::string>& errorText() const { return errorText_.get(); }
  // While a Results shelf exists: how many sets match, and whether the count was capped.
  const std::optional<ShelfResultsInfo>& resultsInfo() const { return resultsInfo_.get(); }
  bool oldestFirst() const { return oldestFirst_.get(); }
  // Home page: sets that arrived since the page was built.
  std::int64_t waiting() const { return waiting_.get(); }
  // Counts applied first loads; scroll notes carry the revision their view was built with.
  std::int64_t placeRevision() const { return placeRevision_.get(); }
  // The shelves with cards, in order: the views draw these, focus moves among them.
  std::vector<const Shelf*> visible() const;
  // The cards of all shelves.
  std::int64_t liveCards() const;

  // ---- Loading (first loads and closing).
  // A group's page: with a query the single Results shelf, else the four kind shelves;
  // without an engine or a group the page is closed. `place` is restored as it loads.
  Task<void> open(std::shared_ptr<ShelfSource> engine, std::optional<std::int64_t> group,
                  std::optional<SetQuery> query, std::optional<CardsSpot> place);
  // The home page over the first eight of `groups`; none closes the page.
  Task<void> openHome(std::shared_ptr<ShelfSource> engine, std::vector<GroupRow> groups,
                      std::optional<CardsSpot> place);
  // Empties the page and drops every answer still outstanding.
  void close();
  // The user has read the last error: the banner that showed it goes.
  void clearError() { errorText_.set(std::nullopt); }
  // Shows these shelves as a finished first load would (answers still outstanding are
  // dropped, places are forgotten, the place revision rises), without asking the engine;
  // further pages come from the engine of the last open, if any. The views' pictures, tests
  // and benchmarks lay out pages no engine would give.
  void present(std::vector<Shelf> shelves);

  // ---- Paging and refreshing.
  // A card view came into view: near its shelf's end, the shelf's next page is asked for.
  void cardAppeared(const std::string& shelf, std::int64_t index);
  // One page of a shelf (what cardAppeared starts).
  Task<void> loadMore(std::string shelf);
  // Every shelf fetched again, keeping the page, its scroll places and its focus.
  Task<void> reload();
  Task<void> showNew() { return reload(); }
  // The rows shown updated, and the home page's count of new sets; nothing added.
  Task<void> refreshInPlace();
  // The Results shelf newest or oldest first, loaded again.
  Task<void> setOldestFirst(bool on);
  // Waits for every paging task started so far.
  Task<void> settle();
  // The owner's refresh of a shown page: reopen it when it has no shelves, refresh in place
  // while it shows cards, else reload when forced or when ten times the last load's cost
  // has passed since it finished.
  Refresh refreshStep(bool forced) const;

  // ---- Focus, moves and places.
  void setFocus(std::optional<Focus> focus) { focus_.set(std::move(focus)); }
  void setFocus(const std::string& shelf, std::int64_t set) { setFocus(Focus{shelf, set}); }
  void clearFocus() { focus_.set(std::nullopt); }
  // One card left or right, one shelf up or down, never wrapping; reports the card reached.
  void move(Move move);
  // The row the focus names, when it is loaded.
  std::optional<SetRow> focusedRow() const;
  // The page's place to remember; none without shelves.
  std::optional<CardsSpot> place() const;
  // Where a shelf's scroller, and the page's, should stand after a load.
  double startX(const std::string& shelf) const;
  double startY() const { return pageY_; }
  // The card nearest a shelf's left edge.
  std::int64_t leadingCard(const std::string& shelf) const;
  // Scroll notes of the views, taken only when stamped with the current placeRevision.
  void noteScrolled(const std::string& shelf, double x, std::int64_t revision);
  void notePageY(double y, std::int64_t revision);

  // ---- State the views do not read, for the owner and for tests.
  const Shelf* shelf(std::string_view id) const;
  // Home page: the total of the home groups' sets when the page was built or reloaded; none
  // until one was known.
  std::optional<std::int64_t> base() const noexcept { return base_; }
  const SetQuery& query() const noexcept { return query_; }
  // A page request of the shelf is in flight.
  bool isPaging(const std::string& shelf) const { return loading_.count(shelf) > 0; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  // At most `keep` rows of the source from `offset`, and whether they reach its end.
  struct Page {
    std::vector<SetRow> rows;
    bool exhausted = false;
  };
  static Task<Page> fetch(std::shared_ptr<ShelfSource> engine, Source source, SetQuery query, std::int64_t offset,
                          std::int64_t keep);
  // The answer to a request for `keep` + 1 rows as a page of at most `keep`.
  static Page pageOf(std::vector<SetRow> rows, std::int64_t keep);
  // The home page's shelves filled from one read of the engine, and the total of their
  // groups' sets as it stood then (none while a count is still being taken).
  static Task<std::optional<std::int64_t>> fetchHome(std::shared_ptr<ShelfSource> engine, std::vector<Shelf>& shelves);
  static Task<void> page(std::weak_ptr<ShelvesModel> weak, std::string id);
  Task<void> load(std::shared_ptr<ShelfSource> engine, std::vector<Shelf> shelves, std::int64_t count,
                  std::vector<std::int64_t> groups, std::optional<CardsSpot> place);
  // Sets the Results shelf's total and resultsInfo, unless the page moved on meanwhile.
  Task<void> noteResultsInfo(std::shared_ptr<ShelfSource> engine, std::vector<Shelf>& shelves, std::int64_t stamp);
  void noteLoadEnded(TimePoint started);
  void restorePlace(const CardsSpot& place);
  void dropStaleFocus();
  static std::vector<std::int64_t> homeGroupIDs(const std::vector<Shelf>& shelves);

  ModelRuntime runtime_;

  Observed<std::vector<Shelf>> shelves_;
  Observed<std::optional<SetRow>> banner_;
  Observed<bool> isLoading_{false};
  Observed<std::optional<Focus>> focus_;
  Observed<std::optional<std::string>> errorText_;
  Observed<std::optional<ShelfResultsInfo>> resultsInfo_;
  Observed<bool> oldestFirst_{false};
  Observed<std::int64_t> waiting_{0};
  std::optional<std::int64_t> base_;
  // None: the distant past, so the first reload is always due.
  std::optional<TimePoint> lastReload_;
  double lastReloadCost_ = 0;
  std::shared_ptr<ShelfSource> engine_;
  SetQuery query_;
  std::int64_t generation_ = 0;
  std::set<std::string> loading_;
  std::map<std::string, ModelTask> pageTasks_;
  Observed<std::int64_t> placeRevision_{0};
  std::map<std::string, double> shelfX_;
  double pageY_ = 0;
  bool hasResults_ = false;
};

}  // namespace plimsa::ui
