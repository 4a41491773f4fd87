// ArchiveIngest: turns the overview lines fetched for one group into rows of that group's
// header archive. Per window it reads every line into an ArchiveRow, classifies the row and
// links it into file and set runs, stages the window's rows one sub-block at a time, seals a
// block as soon as everything of it that can still arrive is staged, repairs a block whose
// staged data turns out damaged (its windows are dropped and handed out to be fetched
// again), collects text posts when asked, and counts what it saw.
//
// One instance serves one fetch of one group (or one group's move of stored headers into
// its archive). Not safe for concurrent use: one actor calls it at a time, and every call
// runs to its end synchronously. Errors of the archive store pass through unchanged.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "core/archive/format/ArchiveRow.h"
#include "core/db/ArchiveIngestCounts.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/db/HeaderProgress.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveLine.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "core/refresh/archive/ArchiveRowClass.h"
#include "core/refresh/archive/ArchiveRuns.h"
#include "core/refresh/archive/FarStoredIDs.h"
#include "core/refresh/archive/StoredArticleIDs.h"
#include "core/refresh/archive/StoredReach.h"
#include "core/refresh/archive/WindowOrder.h"

namespace plimsa {

class ArchiveIngest {
 public:
  using Counts = ArchiveIngestCounts;
  using Range = ArchiveStore::Range;
  using WindowState = ArchiveStore::WindowState;

  // How far apart in article numbers and in seconds the posts of one file or set may lie.
  static constexpr std::int64_t assemblyNumbers = 262144;
  static constexpr std::int64_t assemblyWindow = 172800;

  // `groupIDs`: known crosspost group names; when empty, the archive's own table.
  ArchiveIngest(ArchiveStore& store, std::string_view group, std::int64_t low, std::int64_t high,
                std::map<std::string, std::uint32_t> groupIDs = {});
  ArchiveIngest(const ArchiveIngest&) = delete;
  ArchiveIngest& operator=(const ArchiveIngest&) = delete;

  // Takes in the lines of window lo ... hi, recorded with `state`; runs of `lane` only
  // meet runs of the same lane. `read`, when given, holds the batch's lines read beforehand
  // (ArchiveLines::read, off the caller's thread), one per line; their rows are moved out,
  // and when all of them are staged as one piece, their vector goes whole. Without it (or
  // when it does not hold one entry per line) the lines are read here. `words`, when given
  // with `read`, is ArchiveLines::words of those lines; it is used where it covers exactly
  // the rows staged.
  //
  // `place`, when given, is the window's place in its lane from ask(): the window is then
  // linked only after every window asked before it on the lane has landed or been passed;
  // until then it waits in memory (read into rows, neither linked nor staged), and it is
  // linked, with those waiting after it, when its turn comes. Without it the window is
  // linked at once. Gives the window's rows: those staged, or for a window that waits,
  // those numbered inside lo ... hi. A window that waits keeps a copy of `batch`; given
  // `batch` to take, it moves the lines instead (leaving it empty), while a window linked at
  // once leaves it as it was, for the caller to reuse.
  std::int64_t ingest(std::int64_t lo, std::int64_t hi, const LineBatch& batch, WindowState state, int lane,
                      ArchiveLines* read = nullptr, const ArchiveLine::Words* words = nullptr,
                      std::optional<std::int64_t> place = std::nullopt) {
    return ingestLines(lo, hi, batch, nullptr, state, lane, read, words, place);
  }
  std::int64_t ingest(std::int64_t lo, std::int64_t hi, LineBatch&& batch, WindowState state, int lane,
                      ArchiveLines* read = nullptr, const ArchiveLine::Words* words = nullptr,
                      std::optional<std::int64_t> place = std::nullopt) {
    return ingestLines(lo, hi, batch, &batch, state, lane, read, words, place);
  }
  // The place in `lane` of a window lo ... hi handed out now, for ingest().
  std::int64_t ask(int lane, std::int64_t lo, std::int64_t hi) { return order_.ask(lane, {lo, hi}); }
  // The window at `place` of `lane` will not land (or lands without rows): the windows
  // waiting for it are linked.
  void pass(int lane, std::int64_t place);
  // Windows of `lane` that landed before their turn and wait.
  std::size_t waiting(int lane) const { return order_.held(lane); }
  // The place of `lane` whose window the lane waits for; none when it waits for nothing.
  std::optional<std::int64_t> awaited(int lane) const { return order_.next(lane); }
  // The group's new bounds; seals what they let be sealed. Windows asked wholly below the
  // new low that have not landed are passed.
  void setRange(std::int64_t low, std::int64_t high);
  // Links the stored rows near the windows `around` again, so that new parts join their
  // stored files and sets; reads at least `most` rows (when there are) and gives the count.
  // Where the stored sets near the windows keep their keys, only finds them, and links a
  // set's rows when a new row of `lane` reaches its key (then it reads nothing and gives 0).
  std::int64_t recall(std::span<const Range> around, int lane, std::int64_t most);
  // The stored rows linked again so far, by the recall and as new rows reached their sets.
  std::int64_t recalledRows() const noexcept { return recalledRows_; }
  // Sealed blocks far from the recalled windows read to find articles filed again.
  std::size_t farBlocksRead() const noexcept { return far_ ? far_->blocksRead() : 0; }
  // Saves the totals of every set changed since they were last saved.
  void flushSets();
  std::vector<TextPost> takeTexts();
  // The article-number ranges whose staged data was found damaged and dropped.
  std::vector<Range> takeRefetch();

  const Counts& counts() const noexcept { return counts_; }
  std::int64_t low() const noexcept { return low_; }
  std::int64_t high() const noexcept { return high_; }

  bool keepsText = false;
  // Dated posts older than this (Unix seconds) lose their message-id when sealed.
  std::optional<std::int64_t> dropIDsBefore;
  // Where given, the rows of each block sealed go there, for the next answers to be read
  // into, and the lines this ingest reads itself are read into rows from there.
  std::shared_ptr<SpentRows> spentRows;
  // Told (post number, lead number of its file) for every post linked as a file or part.
  std::function<void(std::int64_t, std::int64_t)> onFile;
  // Rows kept in memory to seal blocks without reading their staged rows back.
  std::size_t cacheLimit = 1500000;
  // Bytes of staging's columns kept beside those rows, so that sealing packs them without
  // building them again; past it, sub-blocks are built anew when sealed.
  std::size_t columnCacheLimit = std::size_t{192} << 20;
  // Windows of a lane between two evictions of its runs.
  int evictLimit = 8;

  // A text post of the library from an archive row.
  static TextPost textPost(const ArchiveRow& row, std::int64_t fallbackDate);

  // ---- One overview line (its bytes without line end) to a row.
  // None when the line has no usable article number. Counts malformed, undated, crossposted
  // and withReferences, and gives new crosspost group names their ids.
  std::optional<ArchiveRow> rowFromLine(std::string_view line);
  // The same for a line read beforehand: counts it and gives its crossposts their ids (its
  // class stays in `read`).
  std::optional<ArchiveRow> finishRow(std::string_view line, ArchiveLine&& read);
  // A Date field as Unix seconds: the usual form read straight from the bytes, else the
  // general date readers.
  static std::optional<std::int64_t> date(std::string_view field);
  static std::optional<std::int64_t> quickDate(std::string_view field);
  // The crosspost group ids of an Xref header (its name and colon included).
  std::vector<std::uint32_t> parseXref(std::string_view field);

  // ---- Runs.
  // Classifies one row and links it into a lane's runs.
  void link(ArchiveRow& row, Lane& lane);
  // Links a row classified beforehand (ArchiveRowClass::classify, which wrote into it).
  void link(ArchiveRow& row, Lane& lane, const ArchiveRowClass& facts);
  Lane& lane(int number);
  // The totals of a set the ingest is assembling, by its lead; none when unknown.
  std::optional<ArchiveStore::SetAggregate> runningSet(std::int64_t lead) const;
  // Leads of the sets changed since their totals were saved.
  std::vector<std::int64_t> dirtyLeads() const;
  // Crosspost names given an id during the current call and not saved yet.
  const std::vector<std::pair<std::uint32_t, std::string>>& unsavedNames() const noexcept { return unsavedNames_; }

 private:
  // ingest(): `movable`, when given, is `batch` itself, which a window that waits may move.
  std::int64_t ingestLines(std::int64_t lo, std::int64_t hi, const LineBatch& batch, LineBatch* movable,
                           WindowState state, int lane, ArchiveLines* read, const ArchiveLine::Words* words,
                           std::optional<std::int64_t> place);
  // ingest() of a window whose turn has come; gives its rows staged.
  std::int64_t linkWindow(std::int64_t lo, std::int64_t hi, const LineBatch& batch, WindowState state, int lane,
                          ArchiveLines* read, const ArchiveLine::Words* words);
  // Links windows that waited and whose turn has come, in their order.
  void linkWaiting(int lane, std::vector<WindowOrder::Held> due);
  // finishRow's work done on the line itself, so that its row can be moved once, where it
  // goes; false when the line has no row.
  bool finishLine(std::string_view line, ArchiveLine& read);
  void finishLine(std::string_view line, const ArchiveLineFacts& read, ArchiveRow& row);
  void noteStaged(std::int64_t lo, std::int64_t hi);
  void sealIfFull(std::int64_t block);
  void repairDamaged(std::int64_t block, const std::string& message);
  // The set a sealed row was last found in: a set's rows mostly follow one another, and a
  // block's seal looks up each of its 65,536 rows.
  struct SealedSet {
    std::optional<std::int64_t> lead;
    const SetRun* set = nullptr;
  };
  void adjustSealedRow(ArchiveRow& row, SealedSet& last) const;
  void dropFromCache(std::int64_t block);
  std::uint32_t groupID(std::string_view name);

  std::shared_ptr<SetRun> findSet(Lane& lane, std::uint64_t key, std::int64_t number, std::int64_t date, bool undated,
                                  std::int64_t fileNo, std::int64_t fileTotal);
  std::shared_ptr<SetRun> newSet(std::int64_t number, std::int64_t date, std::int64_t fileTotal, std::uint64_t key);
  void evict(Lane& lane, std::int64_t lo, std::int64_t hi);
  // Stored rows linked again: their sets go on under their stored leads from their stored
  // totals, and nothing of it counts as new.
  void linkStored(std::vector<ArchiveRow>& rows, Lane& lane,
                  const std::function<const ArchiveStore::SetAggregate*(std::int64_t)>& storedSet);
  // Links the stored sets a new row of `lane` reaches, before the row itself.
  void reachStored(const ArchiveRowClass& facts, int lane);
  void linkReached(const StoredReach::Taken& sets);
  // The totals of a set as saved: with the state of its runs when it has a key.
  static ArchiveStore::SetAggregate savedTotals(SetRun& set);
  // Whether a reached stored set can be taken up again from the run state kept with its
  // totals: all its stored rows are ones the recall links, and none would meet a run of the
  // lane.
  bool restorable(const ArchiveStore::SetAggregate& set) const;
  // Each key's set whose stored rows end last, with that last number, ascending by key. Sets
  // are taken up a key at a time, so this holds one nearly always: kept in place.
  struct Listed {
    std::uint64_t key = 0;
    std::int64_t last = 0;
    std::shared_ptr<SetRun> set;
  };
  using ListedLast = absl::InlinedVector<Listed, 1>;
  // Takes restorable sets up again from their run states, and leaves the lane, its sets and
  // the bookkeeping as linking their stored rows leaves them; gives what the lane lists.
  ListedLast restoreReached(std::span<const ArchiveStore::SetAggregate* const> stored);
  // Turns the lane's slot of `key` to `set`.
  static void list(Lane& lane, std::uint64_t key, const std::shared_ptr<SetRun>& set);
  // Before a line reaches a set taken up from its state: when the line may be a stored
  // part of it under another number, the set's stored message-ids are noted.
  void noteRepeated(const ArchiveRowClass& facts, const ArchiveRow& row);
  // A line that carries the article of stored row `stored` under a newer number gives it
  // its size and line count: the set the row counts in takes the difference, a record of the
  // newer facts is kept over the row (both saved with the window), and a text post's row in
  // the library takes them (ArchiveIngest::texts_).
  void refile(const StoredArticleIDs::Stored& stored, const ArchiveRow& row);
  void keepRefiledText(const ArchiveRow& row);
  bool settled(std::int64_t from, std::int64_t to) const;

  ArchiveStore& store_;
  std::int64_t low_;
  std::int64_t high_;
  Counts counts_;
  std::unordered_map<std::string, std::uint32_t> groupIDs_;
  std::unordered_map<std::uint64_t, std::uint32_t> groupByHash_;
  std::unordered_map<std::uint32_t, std::string> groupNames_;
  std::vector<TextPost> texts_;
  std::vector<std::pair<std::uint32_t, std::string>> unsavedNames_;
  std::int64_t lastDate_ = 0;
  const std::string ownGroup_;
  std::unordered_map<int, Lane> lanes_;
  WindowOrder order_;
  StoredArticleIDs storedIDs_;  // of the rows recalled
  // Of the window being taken in: stored rows filed again with other facts, and the stored
  // totals of sets not in memory they changed.
  std::vector<ArchiveStore::Refiled> refiled_;
  std::vector<ArchiveStore::SetAggregate> refiledSets_;
  std::unique_ptr<StoredReach> reach_;
  // What was stored when the recall ran, beyond the rows it looks at.
  std::optional<FarStoredIDs> far_;
  // While stored rows are linked again: the leads their links entered as changed, which
  // were not changed by anything new.
  struct StoredLinking {
    std::vector<std::int64_t> dirty, unsaved;
  };
  StoredLinking* linkingStored_ = nullptr;
  // Sets taken up from their run states whose stored message-ids are not noted yet, by key.
  struct Unnoted {
    std::int64_t lead = 0;
    std::int64_t dateLo = 0, dateHi = 0;  // its totals' dates
    std::shared_ptr<const ArchiveRunState> state;
    bool noted = false;
  };
  // A busy key holds many such sets, and each line of the key may repeat a part of any of
  // them: they are found by the file key of the parts and the file number of the whole
  // posts they hold, sorted once the key's sets are all in (they come in with the key's
  // first line); a key's few parts are looked through unsorted.
  struct UnnotedOfKey {
    std::vector<Unnoted> sets;
    // By file key, set and its file, with the file's parts (in the state `sets` keeps alive):
    // a line of the key looks there without going through the set's state.
    struct Part {
      std::uint64_t key = 0;
      std::uint32_t set = 0, file = 0;
      const ArchiveRunState::Numbers* seen = nullptr;
      // Its lowest and highest part: a later part of the file (most lines of an Update) lies past
      // them, told without reading the parts from the state, which is cold by then.
      std::int64_t firstSeen = 1, lastSeen = 0;
      bool operator<(const Part& other) const noexcept {
        return std::tie(key, set, file) < std::tie(other.key, other.set, other.file);
      }
    };
    std::vector<Part> parts;
    std::vector<std::pair<std::int64_t, std::uint32_t>> wholes;                  // file number, set
    // Each list is sorted when a line first searches it: most keys' lines are all parts of
    // files, or all whole posts, and never search the other.
    bool partsSorted = true, wholesSorted = true;
    std::size_t left = 0;
    void add(Unnoted one);
  };
  absl::flat_hash_map<std::uint64_t, UnnotedOfKey> unnoted_;
  std::int64_t recalledRows_ = 0;
  using SetsByLead = absl::flat_hash_map<std::int64_t, std::shared_ptr<SetRun>>;
  SetsByLead byLead_;
  // Looked up for every row linked: hashed, and put in order of lead only when saved.
  SetsByLead dirty_;
  // Sets changed by the window being taken in, saved in the transaction of its rows.
  SetsByLead unsaved_;
  // The saved totals of `sets`, in order of lead.
  static std::vector<ArchiveStore::SetAggregate> savedTotalsOf(const SetsByLead& sets);
  std::map<std::int64_t, std::vector<Range>> staged_;  // by block id, merged
  std::unordered_set<std::int64_t> sealed_;
  std::vector<Range> refetch_;
  // The rows this ingest staged into one block, piece by piece as the windows came.
  struct CachedBlock {
    // The block also holds windows an earlier run staged: its seal reads those, and only those.
    bool earlier = false;
    std::vector<Range> windows;  // every window staged into the block here, with rows or without
    // The rows of each piece; none for a piece kept as its stored bytes alone.
    std::vector<std::vector<ArchiveRow>> pieces;
    std::vector<Range> numbers;  // of each piece, its first and last number
    std::vector<TokenFilter> filters;  // of each piece, as staging built it
    // Of each piece, as staging built them, when they were kept.
    std::vector<std::unique_ptr<ArchiveSubBlock::Columns>> columns;
    // Of each piece, its stored bytes when staging packed them as the seal packs.
    std::vector<Bytes> packed;
    std::size_t rows = 0;
    std::size_t columnBytes = 0;  // of the columns and the stored bytes kept
    // A piece of staged rows, ascending by number.
    void add(Range window, std::vector<ArchiveRow> piece, TokenFilter filter,
             std::unique_ptr<ArchiveSubBlock::Columns> built, Bytes stored = {});
    // A piece of `count` rows, the first and last numbered as `span` says, kept as the bytes
    // staging packed them to, as the seal packs: the seal moves those bytes, so the rows need
    // not stay.
    void addPacked(Range window, Range span, std::size_t count, TokenFilter filter, Bytes stored);
    // Every row by sub-block, each ascending by number unless pieces of it overlap, and the
    // word filter, columns and stored bytes of each sub-block staged in one piece; the block
    // is left empty.
    ArchiveStore::SubBlockRows take(ArchiveStore::SubBlockFilters& filtersOut, ArchiveStore::SubBlockColumns& columnsOut,
                                    ArchiveStore::SubBlockPacked& packedOut);
  };
  std::unordered_map<std::int64_t, CachedBlock> cache_;
  std::deque<std::int64_t> cacheOrder_;
  std::unordered_set<std::int64_t> uncached_;
  std::size_t cachedRows_ = 0;
  std::size_t cachedColumnBytes_ = 0;
  // Columns of sealed sub-blocks, kept for staging to build into: their memory is already
  // the process's, where fresh memory would be faulted in page by page.
  std::vector<std::unique_ptr<ArchiveSubBlock::Columns>> spareColumns_;
};

}  // namespace plimsa
