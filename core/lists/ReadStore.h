// ReadStore: the read-only side of the library that backs every list. It is an actor on a
// thread of its own with a read-only connection of its own (SQLConnection), never the
// writer's; it learns of the writer's set merges only through the shared MergeLog and of
// counts through group_stats. It opens list views of a group's sets for any filter and
// sort order (a row table of positions, or a keyed view paged by seeks on the sets
// indexes), reads their rows in windows and finds positions.
//
// Every public operation hops onto the actor; the fields below belong to the actor and are
// touched only there (tests set them through inspect() or before the first call).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/archive/read/ArchiveSearch.h"
#include "core/base/concurrency/Actor.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/MergeLog.h"
#include "core/db/SQLValue.h"
#include "core/db/SetRecords.h"
#include "core/db/SQLiteHandle.h"
#include "core/lists/ArchiveBand.h"
#include "core/lists/FilterSQL.h"
#include "core/lists/IndexSet.h"
#include "core/lists/OpenTickets.h"
#include "core/lists/ShelfKind.h"
#include "core/lists/SQLConnection.h"

namespace plimsa {

class PositionIndex;
class PositionIndexAhead;

namespace detail {
// The read store's own thread, held in a base built before the actor's strand and
// destroyed after it.
struct ReadStoreThread {
  std::shared_ptr<SerialThread> thread_;
};
}  // namespace detail

class ReadStore : private detail::ReadStoreThread, public Actor {
 public:
  static constexpr const char* kThreadName = "plimsa.reader";
  static constexpr std::int64_t kPageRows = 200;
  static constexpr std::size_t kCachedPages = 5;
  static constexpr std::size_t kIDChunk = 500;
  // Position indexes kept for later views of the same plans (a few hundred kilobytes each
  // over ten million rows).
  static constexpr std::size_t kPositionIndexes = 8;

  using Progress = std::function<void(const ListBuild&)>;
  using Hook = std::function<Task<void>()>;
  using Stats = std::array<std::int64_t, 5>;  // sets, complete, PAR2, pictures, files

  // A sort value and the set id that breaks ties.
  struct Key {
    std::variant<std::int64_t, std::string> value;
    std::int64_t id = 0;
    bool isText() const noexcept { return value.index() == 1; }
    std::vector<SQLValue> values() const;
    friend bool operator==(const Key&, const Key&) = default;
  };

  // A row whose position in a keyed view is known.
  struct Anchor {
    std::int64_t at = 0;
    Key key;
    friend bool operator==(const Anchor&, const Anchor&) = default;
  };

  // Which library and which state of its sets: the library's own random id (a file put in
  // its place is another library, whatever its counts), its count of changes to sets and
  // gone marks, which every write of either raises, and the random number every such write
  // draws anew (the same file put back from a copy climbs back to the same count by other
  // changes: only the history tells), all kept in the library.
  struct SetsStamp {
    std::string library;
    std::int64_t changes = 0;
    std::int64_t history = 0;
    friend bool operator==(const SetsStamp&, const SetsStamp&) = default;
  };
  // The stamp as `db` reads it now; none when the library has no count of changes or no
  // history beside it.
  static std::optional<SetsStamp> readSetsStamp(sqlite3* db);

  // What a position index was taken for: a keyed view uses one only when its own plan is
  // the same (order, filter and cut, the group's counts, no merge since, and the same
  // library in the same state of its sets: a change that leaves every count as it was, such
  // as later parts that grow sizes and dates, still moves rows).
  struct SampledPlan {
    std::string keyExpr;
    bool isText = false;
    std::string filter;
    bool ascending = false;
    std::vector<SQLValue> base;
    std::int64_t count = 0;
    std::array<std::int64_t, 5> counts{};  // the group's statistics (Stats)
    std::int64_t merges = 0;
    std::optional<SetsStamp> stamp;  // none only for walks of other tables (tests)
    friend bool operator==(const SampledPlan&, const SampledPlan&) = default;
  };

  // A keyed view's plan and paging state: rows are found by seeks on the sets indexes.
  // top[k] is the key of the row at position k·fence, bottom[k] the key of the row at
  // count − 1 − k·fence; a done flag says the walk on that side reached the list's end.
  struct Keyed {
    std::string keyExpr;
    bool isText = false;
    bool ascending = false;
    std::string filter;             // extra WHERE text, each part beginning " AND"
    std::vector<SQLValue> base;     // group id, cut, then one value per "?" in filter
    std::vector<Key> top, bottom;
    bool topDone = false, bottomDone = false;
    // Set when the view grows (the last shown row): windows near it are read from it
    // without walking boundaries.
    std::optional<Anchor> anchor;
    // The plan a position index may serve (none once the view grew), and the index once
    // asked for: far from both ends, windows and positions are found through it.
    std::optional<SampledPlan> sampled;
    std::shared_ptr<const PositionIndex> samples;
  };

  // What a library view keeps to tell sets that arrive after it opened.
  struct News {
    std::int64_t group = 0;
    SetQuery query;
    std::int64_t now = 0;
    std::optional<std::vector<std::string>> wh;  // absent: a searched list
    std::vector<SQLValue> args;
    bool needPoster = false;
    std::string order;
    std::optional<int> counter;  // index into the group statistics
    std::int64_t through = 0;
    std::optional<Stats> counts;
    std::int64_t merges = 0;
    // Running state of the news calls.
    std::int64_t walked = 0;  // new sets found above the cut so far
    std::optional<std::int64_t> earliest, latest;  // first and last of them in list order
    std::optional<Stats> last;  // statistics seen by the previous call
  };

  struct RowsAgain {
    std::vector<std::optional<SetRow>> rows;
    bool inOrder = true;
  };

  struct View {
    std::int64_t count = 0;
    std::optional<Keyed> keyed;
    std::map<std::int64_t, std::vector<SetRow>> pages;
    std::vector<std::int64_t> order;  // cached pages, least recently used first
    bool stale = false;
    std::int64_t seen = 0;
    bool capped = false;
    std::optional<News> news;
    std::shared_ptr<ArchiveBand> band;  // a view over a header archive
    // The ids in list order, when a streamed build made the list: held here rather than
    // copied into the view's table, which would take longer than making the order.
    std::optional<std::vector<std::int64_t>> held;
  };

  // Opens the read connection on the library at `path` (the writer has migrated it).
  // Throws DBError. `clock` times slices and reads (the system clock when none).
  ReadStore(std::string path, std::shared_ptr<MergeLog> merges, std::shared_ptr<Clock> clock = nullptr);
  ~ReadStore() override;

  const std::string& path() const noexcept { return path_; }
  const std::shared_ptr<MergeLog>& merges() const noexcept { return merges_; }
  // The ticket lanes of list openings and of shelf results; the engine abandons through them.
  const std::shared_ptr<OpenTickets>& tickets() const noexcept { return tickets_; }
  const std::shared_ptr<OpenTickets>& shelfTickets() const noexcept { return shelfTickets_; }

  // Runs `body(*this)` on the actor (tests and the engine's small settings).
  template <class F>
  auto inspect(F body) -> Task<std::invoke_result_t<F&, ReadStore&>>;

  // ---- Counts and views
  Task<std::optional<Stats>> groupCounts(std::int64_t group);
  Task<std::int64_t> count(std::int64_t view);
  Task<void> closeView(std::int64_t view);
  // Either limit absent: unchanged.
  Task<void> setListThresholds(std::optional<std::int64_t> keyed, std::optional<std::int64_t> posterWords);

  // Opens a list view of a library group. Throws DBError, Cancelled (ticket abandoned).
  Task<RowWindowHandle> openView(std::int64_t group, SetQuery query, std::int64_t now,
                                 std::optional<OpenTicket> ticket = std::nullopt, Progress progress = {});

  // ---- Rows, ids and positions (positions are 0-based)
  Task<std::vector<SetRow>> windowRows(RowWindowHandle handle, std::int64_t from, std::int64_t to);
  Task<std::vector<std::int64_t>> setIDs(RowWindowHandle handle, IndexSet positions);
  Task<std::vector<SetRow>> rows(std::vector<std::int64_t> ids);
  Task<std::optional<SetRow>> row(std::int64_t id);
  // Absent, or an empty map, when the view is not open or the set is not listed.
  Task<std::optional<std::int64_t>> position(RowWindowHandle handle, std::int64_t set);
  // At most 500 distinct sets (the lowest ids) are looked up.
  Task<std::map<std::int64_t, std::int64_t>> positions(RowWindowHandle handle, std::vector<std::int64_t> sets);

  // ---- News of open views
  // What changed since the view opened; throws PlimsaError notFound("view") for no view.
  Task<WindowNews> news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                        std::optional<std::int64_t> lastShown);
  // Extends a keyed view over new sets that all sort after the last shown row.
  Task<WindowGrowth> grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown);
  Task<RowsAgain> rowsAgain(RowWindowHandle handle, std::vector<std::int64_t> ids);
  Task<std::vector<std::optional<SetRow>>> setsAgain(std::vector<std::int64_t> ids);
  // The sets of the groups; none while the count of any of them is still being taken (or it
  // has none), never a total that leaves such a group out.
  Task<std::optional<std::int64_t>> setTotal(std::vector<std::int64_t> groups);

  // ---- Archive bands: list views of groups whose headers live in a header archive
  // A band over the list registered for the group in madeUpLists; none when it has none.
  Task<std::optional<RowWindowHandle>> openMadeUpBand(std::int64_t group, SetQuery query);
  // A band over the archive folder of the group, opened read-only. Throws the archive's
  // errors, DBError (openFaults) and Cancelled (ticket abandoned).
  Task<RowWindowHandle> openArchiveBand(std::int64_t group, std::filesystem::path folder, std::string libraryID,
                                        SetQuery query, std::int64_t now, std::optional<OpenTicket> ticket = std::nullopt,
                                        Progress progress = {});
  // Brings the band up to the archive's contents after a fetch.
  Task<RowWindowHandle> refreshBand(RowWindowHandle handle);
  // The band's folder and the order whose sort file it still wants.
  Task<std::optional<std::pair<std::filesystem::path, ArchiveSortOrder>>> sortOrderWanted(RowWindowHandle handle);
  Task<std::optional<ListBand>> bandInfo(RowWindowHandle handle);
  // Recentres the band's window on a list position / starts it there.
  Task<RowWindowHandle> rebaseWindow(RowWindowHandle handle, std::int64_t position);
  Task<RowWindowHandle> moveWindow(RowWindowHandle handle, std::int64_t position);
  // Positions in the whole archive list (a library view: its window positions).
  Task<std::map<std::int64_t, std::int64_t>> listPositions(RowWindowHandle handle, std::vector<std::int64_t> sets);
  Task<std::vector<std::int64_t>> listIDs(RowWindowHandle handle, IndexSet positions);
  // The archive folder whose titles the band still wants prepared (titles asked for and
  // not yet built, or built for an older archive); none otherwise.
  Task<std::optional<std::filesystem::path>> titlesWanted(RowWindowHandle handle);
  // The posts of the title at a window position (at most `limit`) and its post count; none
  // when the view shows no titles.
  Task<std::optional<ArchiveTitleList::Posts>> titlePosts(RowWindowHandle handle, std::int64_t position,
                                                         std::int64_t limit);

  // ---- Shelves of a library group (pages of at most 200 rows)
  Task<std::vector<SetRow>> shelf(std::int64_t group, ShelfKind kind, std::int64_t offset, std::int64_t limit);
  // The sets matching `query` in date order, built once into a table and paged from it.
  // Throws Cancelled when `ticket` (of shelfTickets) was abandoned; the last results stay.
  Task<std::vector<SetRow>> shelfResults(std::int64_t group, SetQuery query, std::int64_t now, std::int64_t offset,
                                         std::int64_t limit, OpenTicket ticket);
  Task<ShelfResultsInfo> shelfResultsInfo();
  Task<std::optional<SetRow>> newestCompleteSet(std::int64_t group);
  // The first `limit` sets of each group's newest shelf and the groups' setTotal, in one read
  // transaction. The groups of `elsewhere` (whose sets the engine reads from their archives)
  // get no rows here but are counted.
  Task<NewestShelves> newestShelves(std::vector<std::int64_t> groups, std::int64_t limit,
                                    std::set<std::int64_t> elsewhere);

  // ---- Settings (defaults as the lists expect them)
  std::int64_t keyedViewSets = 400000;
  std::int64_t posterWordSets = 2000000;
  std::int64_t maxMatches = 2000000;
  std::int64_t fence = 2048;
  // A position index keeps every sampleRows-th key; it is taken once reaching a window
  // would walk more than sampleWalkRows rows past the boundaries already known.
  std::int64_t sampleRows = 1024;
  std::int64_t sampleWalkRows = 65536;
  // The small database beside the library where position indexes are kept between runs
  // (made when the first index is taken); none: they live in memory only.
  std::optional<std::string> positionFile;
  // Whether a long keyed view's position index is taken on a thread of its own as the view
  // opens (on a library file only), rather than when a window first needs it.
  bool positionIndexesAhead = true;
  // How many read connections walk the stretches of such an index side by side: one for each
  // core, as a window in the middle waits for half the walk spread over them.
  std::size_t positionWalkers = std::clamp<std::size_t>(Executors::processorCount(), 1, 16);
  // Called on a walking thread before stretch `i` of `n` of such a walk starts (tests hold
  // stretches or change the sets there). Set before the first long view opens.
  std::function<void(std::size_t, std::size_t)> positionStretchHook;
  std::int64_t sliceRows = 50000;
  std::int64_t slicedBuildSets = 100000;
  // Whether a long list that no keyed view serves and no text search feeds is built by one
  // streamed scan and an in-memory sort of compact keys, rather than sliced through tables.
  bool streamedBuilds = true;
  std::int64_t bandRows = 131072;
  std::size_t searchFirstStep = defaultSearchStep();
  bool skipBeyondCut = true;

  // ---- Hooks, faults and statistics
  std::optional<Hook> startHook;  // awaited when a library view's build starts
  std::optional<Hook> sliceHook;  // awaited between slices and batches (else the task yields once)
  std::vector<DBError> openFaults;
  std::vector<DBError> rowFaults;
  std::int64_t fenceWalks = 0;
  std::int64_t positionIndexBuilds = 0;
  std::int64_t positionIndexLoads = 0;  // indexes read back from the position file
  std::int64_t positionIndexesAsked = 0;  // walks handed to the thread that takes them ahead
  std::int64_t positionIndexesTakenAhead = 0;  // indexes it took whole that the reader then kept
  std::int64_t resultBuilds = 0;
  std::int64_t streamedBuildsRun = 0;  // lists made by the streamed build
  bool lastSearchInWord = false;
  std::int64_t lastNewsSteps = 0;  // virtual-machine steps of the last news walk's count
  std::int64_t lastGrowSteps = 0;  // and of the last grow's count
  std::int64_t lastMatchRowsRead = 0;  // virtual-machine steps of the last search's batches

  // ---- Archive sources and orders
  // Read sources that stand in for a group's archive (made-up lists).
  std::map<std::int64_t, std::shared_ptr<ArchiveReadSource>> madeUpLists;
  // Title indexes that stand in for a made-up list's title file.
  std::map<std::int64_t, std::function<std::shared_ptr<const ArchiveTitleIndex>(const std::shared_ptr<ArchiveList>&)>>
      madeUpTitles;
  // The registry asked about title files; none: ArchiveTitles::shared().
  ArchiveTitles* titleRegistry = nullptr;
  // The registry asked about sort-order files; none: ArchiveSorts::shared().
  ArchiveSorts* sortRegistry = nullptr;
  // What turns a sort-order file into a list's sorted view (the file-backed view unless a
  // test sets another); none: no file is attached and the band keeps wanting its order.
  std::function<ArchiveSortedViewMaker(std::shared_ptr<ArchiveSortFile>)> sortedViews;
  // The last finished band searches (at most 4, oldest first): key and snapshot.
  std::vector<std::pair<std::string, ArchiveSearch::Snapshot>> archiveSearches;
  // Position indexes of keyed orders, least recently used first.
  std::vector<std::shared_ptr<const PositionIndex>> positionIndexes;

  // ---- State
  SQLConnection& conn() noexcept { return *conn_; }
  std::map<std::int64_t, View> views;
  std::int64_t next = 0;
  std::map<std::string, std::pair<std::int64_t, std::vector<SQLValue>>> shelfCursors;
  std::optional<std::pair<std::string, std::int64_t>> results;  // key, table number
  ShelfResultsInfo resultsInfo;

  // ---- Operations on the actor (the building blocks; public for tests)
  std::optional<Stats> groupCountsHere(std::int64_t group);
  std::optional<std::array<std::int64_t, 4>> groupStats(std::int64_t group);
  bool indexExists(const std::string& name);
  std::int64_t highestSetID();
  // Gone sets of the group with id at most `cut` that pass `filter` (bound with `args`).
  Task<std::int64_t> goneCount(std::int64_t group, std::string filter, std::vector<SQLValue> args, std::int64_t cut,
                               std::optional<OpenTicket> ticket);
  void closeViewHere(std::int64_t view);
  Task<RowWindowHandle> openViewHere(std::int64_t group, SetQuery query, std::int64_t now,
                                     std::optional<OpenTicket> ticket, Progress progress);
  struct KeyedPlan {
    Keyed keyed;
    std::int64_t count = 0;
    // With hideGone: the filter without the gone clause, and its values after group and cut.
    std::optional<std::pair<std::string, std::vector<SQLValue>>> plainFilter;
  };
  std::optional<KeyedPlan> keyedPlan(std::int64_t group, const SetQuery& query, std::int64_t sets,
                                     std::int64_t complete, std::int64_t par2, std::int64_t pictures, std::int64_t now);
  // The ordered id selection of a group's sets for a query, behind `prefix`; `ids`, when
  // given, names a temporary table of candidate set ids (a text search's matches).
  std::pair<std::string, std::vector<SQLValue>> orderedSelect(const std::string& prefix, std::int64_t group,
                                                              const SetQuery& query, std::int64_t now, std::int64_t cut,
                                                              bool noCut, const std::optional<std::string>& ids = {});
  News newsPlan(std::int64_t group, const SetQuery& query, std::int64_t now, bool posterViaWords, std::int64_t cut);

  // ---- Text search (timed batches into temp.ids_<n>)
  // One place the search reads: an FTS table, its MATCH expression, the rowid above which it
  // is read, and an optional word-index expression each row must match as well.
  struct SearchSource {
    std::string table;
    std::string match;
    std::int64_t start = 0;
    std::optional<std::string> extra;
    friend bool operator==(const SearchSource&, const SearchSource&) = default;
  };
  bool trigramReady();
  // Present while the older word tables are still carried over: the rowid above which they
  // must still be searched.
  std::optional<std::int64_t> legacySearchCursor();
  // The word-index expression for a group: "g : "g7" AND {name subject poster} : (…) …".
  static std::optional<std::string> wordMatch(std::int64_t group, std::string_view text,
                                              const std::optional<std::string>& poster);
  // The sources a search reads, in order; sets lastSearchInWord.
  std::vector<SearchSource> searchSources(std::int64_t group, const std::string& text,
                                          const std::optional<std::string>& poster);
  static std::string matchBatchSQL(const std::string& table, bool extra);
  // One batch: (rowid, set id of the file when it is in the group) in rowid order.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> matchBatch(const SearchSource& source,
                                                                                std::int64_t cursor, std::int64_t size,
                                                                                std::int64_t group);
  // Fills temp.ids_<n> (id, k = date_max) with the group's matching sets whose date_max lies
  // in [dateLow, dateHigh]; answers whether the match cap cut results.
  Task<bool> searchIDs(std::int64_t n, std::int64_t group, std::string text, std::optional<std::string> poster,
                       std::int64_t dateLow, std::int64_t dateHigh, bool keepOldest, std::optional<OpenTicket> ticket,
                       Progress progress);

  // ---- Building row tables
  // The statements of one sliced build of view n.
  struct SlicedSQL {
    std::string idsEdge;
    std::string ids;
    std::string rowsEdge;
    std::optional<std::string> rows;  // absent: the id table is already the list
    std::string order;
    std::vector<SQLValue> rowArgs;
  };
  static SlicedSQL slicedSQL(std::int64_t n, const SetQuery& query, std::int64_t now, bool posterViaWords,
                             bool textSearch);
  // Fills temp.view_rows_<n> (made by the caller) in timed slices through temp.ids_<n> and
  // temp.keys_<n>; `total` absent: no expected count; `cut` absent: no id bound. Answers
  // whether the match cap cut results. On failure the caller drops the tables.
  Task<bool> slicedBuild(std::int64_t n, std::int64_t group, SetQuery query, std::int64_t now, bool posterViaWords,
                         bool textSearch, std::optional<std::int64_t> total, std::optional<std::int64_t> cut,
                         std::optional<OpenTicket> ticket, Progress progress);
  void dropBuildTables(std::int64_t n) noexcept;
  // Whether the streamed build serves the query's order (the name order only with its index).
  bool streams(const SetQuery& query);
  // The list's ids in list order from one scan of the group's sets in id order and a sort
  // in memory; `cut` absent: every set there is now; `sets` is the group's set count when
  // known.
  Task<std::vector<std::int64_t>> streamedBuild(std::int64_t group, SetQuery query, std::int64_t now,
                                                std::optional<std::int64_t> cut, std::optional<std::int64_t> sets,
                                                std::optional<OpenTicket> ticket, Progress progress);
  // Creates and fills temp.view_rows_<n> for the query (no cut: every set of the group): one
  // statement for small groups without a word search, else the streamed build or the sliced
  // one. `sets` is the group's set count when known. With `held`, a streamed build's ids go
  // there and the table stays empty. The caller drops the tables on failure.
  Task<bool> fillRowTable(std::int64_t n, std::int64_t group, SetQuery query, std::int64_t now,
                          std::optional<std::int64_t> cut, bool posterViaWords, std::optional<std::int64_t> sets,
                          std::optional<OpenTicket> ticket, Progress progress,
                          std::optional<std::vector<std::int64_t>>* held = nullptr);
  // ---- Archive bands on the actor
  static std::size_t defaultSearchStep() noexcept;
  ArchiveSorts& sorts();
  ArchiveTitles& titleFiles();
  // The band of an open band view; throws PlimsaError notFound("view") otherwise.
  ArchiveBand& bandOf(std::int64_t view);
  RowWindowHandle bandHandle(std::int64_t view, const ArchiveBand& band);
  RowWindowHandle addBandView(std::shared_ptr<ArchiveBand> band);
  std::optional<RowWindowHandle> openMadeUpBandHere(std::int64_t group, const SetQuery& query);
  Task<RowWindowHandle> openArchiveBandHere(std::int64_t group, std::filesystem::path folder, std::string libraryID,
                                            SetQuery query, std::int64_t now, std::optional<OpenTicket> ticket,
                                            Progress progress);
  Task<RowWindowHandle> refreshBandHere(std::int64_t view);
  // Attaches `file` to the list when a sorted view can be made of it; whether it attached
  // and folds the rows that came after it.
  bool attachSortFile(ArchiveList& list, const std::shared_ptr<ArchiveSortFile>& file, bool& folds);
  // The stepped search of an archive for a band, resumed from the cached snapshot of the
  // same search.
  static std::string searchKey(const std::filesystem::path& folder, const ArchiveSearchQuery& query);
  Task<std::shared_ptr<ArchiveSearch>> searchBand(std::shared_ptr<ArchiveReadSource> source,
                                                  std::filesystem::path folder, ArchiveSearchQuery query,
                                                  std::optional<OpenTicket> ticket, Progress progress);
  // Puts the library's gone marks over rows of materialised archive sets.
  void overlayGoneMarks(std::int64_t group, std::vector<std::optional<SetRow>>& rows);
  std::vector<SetRow> bandRowsHere(ArchiveBand& band, std::int64_t from, std::int64_t to);
  std::vector<std::int64_t> bandIDs(ArchiveBand& band, const IndexSet& positions, bool fromStart);
  WindowNews bandNews(ArchiveBand& band);
  RowsAgain bandRowsAgain(ArchiveBand& band, const std::vector<std::int64_t>& ids);
  std::map<std::int64_t, std::int64_t> bandListPositions(ArchiveBand& band, std::vector<std::int64_t> sets);
  RowWindowHandle placeWindow(std::int64_t view, std::int64_t start);

  std::vector<SetRow> shelfHere(std::int64_t group, ShelfKind kind, std::int64_t offset, std::int64_t limit);
  Task<std::vector<SetRow>> shelfResultsHere(std::int64_t group, SetQuery query, std::int64_t now, std::int64_t offset,
                                             std::int64_t limit, OpenTicket ticket);
  std::optional<SetRow> newestCompleteSetHere(std::int64_t group);

  std::vector<SetRow> windowRowsHere(std::int64_t view, std::int64_t from, std::int64_t to);
  std::vector<std::int64_t> setIDsHere(std::int64_t view, const IndexSet& positions);
  std::vector<SetRow> rowsHere(const std::vector<std::int64_t>& ids);
  std::optional<SetRow> rowHere(std::int64_t id);
  void checkMerges(std::int64_t view);

  // The ids that still exist, in the plan's list order.
  std::vector<std::int64_t> orderedIDs(const News& plan, const std::vector<std::int64_t>& ids);
  // The news of a plan (updated in place); inside a read transaction.
  WindowNews libraryNews(News& plan, std::optional<std::int64_t> firstShown, std::optional<std::int64_t> lastShown);
  WindowNews newsHere(std::int64_t view, std::optional<std::int64_t> firstShown, std::optional<std::int64_t> lastShown);
  // Inside a read transaction opened by the caller.
  WindowGrowth growHere(std::int64_t view, std::int64_t keepThrough, std::int64_t lastShown);
  RowsAgain rowsAgainHere(std::int64_t view, const std::vector<std::int64_t>& ids);
  std::vector<std::optional<SetRow>> setsAgainHere(const std::vector<std::int64_t>& ids);
  std::optional<std::int64_t> setTotalHere(const std::vector<std::int64_t>& groups);

  // Below 0 when `a` comes before `b` in the keyed view's order (text keys compared with
  // SQLite's NOCASE folding, ties broken by id), 0 when equal, above 0 after.
  static int keyOrder(const Keyed& keyed, const Key& a, const Key& b);
  // "(key, id) op (?, ?)" for a keyed view, spelled so that the sets indexes can seek on it;
  // appends its bind values.
  static std::string keyCompare(const Keyed& keyed, std::string_view op, const Key& key,
                                std::vector<SQLValue>& values);
  std::vector<std::int64_t> keyedIDs(std::int64_t view, std::int64_t from, std::int64_t to);
  SampledPlan sampledPlan(const Keyed& keyed, std::int64_t count, const std::array<std::int64_t, 5>& counts,
                          SetsStamp stamp) const;
  // The view's position index: a kept one of the same plan, else taken now by one walk
  // over the order; none when the view has no plan to take one for. With `need`, the part
  // of an index being taken ahead is answered as soon as it serves the need.
  std::shared_ptr<const PositionIndex> positionIndex(Keyed& keyed,
                                                     const std::function<bool(const PositionIndex&)>& need = {});
  // Keeps the indexes the walks ahead have taken whole since last asked (in memory and in
  // the position file), whether or not a view still waits for them: a view served by parts
  // of its index may close before the whole one is done. Never waits.
  void adoptWalksAhead();
  // Waits for the walks ahead under way, then keeps what they took (tests).
  void settleWalksAhead();
  // Opens the connections of the walks ahead now, on their own threads, for a library
  // file: the program does it as the library opens, long before a list does.
  void prepareWalksAhead();
  // Whether reaching boundary `wanted` on a side that knows `known` boundaries would walk
  // more rows than a position index is worth.
  bool farFromKnownBoundaries(const Keyed& keyed, bool done, std::size_t known, std::int64_t wanted) const;
  std::optional<std::int64_t> positionHere(std::int64_t view, std::int64_t set);
  std::map<std::int64_t, std::int64_t> positionsHere(std::int64_t view, std::vector<std::int64_t> sets);

 private:
  template <class F>
  auto onActor(F body) -> Task<std::invoke_result_t<F&>>;
  View& openLibraryView(std::int64_t view);
  std::vector<SetRow> readPage(std::int64_t view, View& v, std::int64_t page);
  // One boundary further from the top (side 0) or bottom (side 1); false at the list's end.
  bool walkFence(Keyed& keyed, int side);
  Key keyOf(const Keyed& keyed, const Statement& s, int column) const;
  // Rows after `after` (at or after it when `inclusive`) in list order, or against it when
  // `reversed`.
  std::vector<std::pair<std::int64_t, Key>> keyedSeek(const Keyed& keyed, bool reversed, const std::optional<Key>& after,
                                                      std::int64_t skip, std::int64_t limit, bool inclusive = false);

  // The kept index of `plan` from the position file; none when it has none or cannot be read.
  std::shared_ptr<const PositionIndex> loadPositionIndex(const SampledPlan& plan);
  // Writes `index` to the position file; a failure only loses the copy.
  void keepPositionIndex(const PositionIndex& index) noexcept;
  // Keeps an index for the view and first among those in memory; with `toFile`, in the
  // position file too (not for one read from it).
  std::shared_ptr<const PositionIndex> holdPositionIndex(Keyed& keyed, std::shared_ptr<const PositionIndex> index,
                                                         bool toFile = true);
  // Hands the walk of a long view's plan to the thread that takes indexes ahead, unless its
  // index is in memory or in the position file already.
  void askPositionIndexAhead(const Keyed& keyed, std::int64_t count);
  // The position file's connection, opened at first use; null when it cannot be.
  sqlite3* positionDB(bool create);

  std::string path_;
  bool libraryFile_ = false;  // a plain file that another connection can open
  SQLiteHandle positions_;
  std::unique_ptr<PositionIndexAhead> ahead_;
  // The walks ahead, made at first use with the settings of that moment.
  PositionIndexAhead& walksAhead();
  std::shared_ptr<MergeLog> merges_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<SQLConnection> conn_;
  std::shared_ptr<OpenTickets> tickets_ = std::make_shared<OpenTickets>();
  std::shared_ptr<OpenTickets> shelfTickets_ = std::make_shared<OpenTickets>();
};

template <class F>
auto ReadStore::onActor(F body) -> Task<std::invoke_result_t<F&>> {
  using Result = std::invoke_result_t<F&>;
  return call([body = std::move(body)]() mutable -> Result { return body(); });
}

template <class F>
auto ReadStore::inspect(F body) -> Task<std::invoke_result_t<F&, ReadStore&>> {
  using Result = std::invoke_result_t<F&, ReadStore&>;
  return call([this, body = std::move(body)]() mutable -> Result { return body(*this); });
}

}  // namespace plimsa
