// StoredReach: the stored sets next to a fetch's first windows, found through the keys their
// totals keep, so that the rows of a stored set are read and linked again only once a new
// post of the fetch reaches its key. A later Update then costs what it fetches, not what the
// group holds near its top.
//
// It is made only where every stored set near the windows has a key: totals written before
// keys were kept, or by the move of a library's headers, make the caller link every stored
// row near the windows instead. Not safe for concurrent use (the ingest's one actor).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/SubBlock.h"
#include "core/archive/format/TokenFilter.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/refresh/archive/StoredArticleIDs.h"

namespace plimsa {

class StoredReach {
 public:
  using Range = ArchiveStore::Range;
  // Set totals read, by block and lead.
  using Totals = std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, ArchiveStore::SetAggregate>>;

  // `ranges`: where stored rows are linked (beside the windows); `around`: the windows,
  // whose numbers are left out; `lookBack`: how far below a range the lead of a set with
  // rows in it may lie. None when a set near the ranges has no key. The totals it read are
  // left in `read`, for a caller who then links the rows the other way.
  static std::optional<StoredReach> open(ArchiveStore& store, std::vector<Range> ranges, std::vector<Range> around,
                                         std::int64_t lookBack, int lane, Totals& read);

  int lane() const noexcept { return lane_; }
  bool empty() const noexcept { return untaken_ == 0 && loose_.empty(); }

  // A key's sets are a few: held in place, as an Update takes up a key for every post it reaches.
  using Taken = absl::InlinedVector<const ArchiveStore::SetAggregate*, 4>;
  // The totals of the stored sets under `key` not handed out before (each once), now with
  // their run states, ascending by lead. They stay where they are while the reach lives.
  Taken take(std::uint64_t key);
  // Every set not handed out yet.
  Taken takeAll();
  // The stored rows of the sets led by `leads` inside the ranges, ascending by number
  // (a staged row in place of a sealed one of its number).
  std::vector<ArchiveRow> rowsOf(ArchiveStore& store, std::span<const std::int64_t> leads);
  // The same rows with only what a note of their message-ids reads (StoredArticleIDs::columns):
  // a set noted spans stretches of thousands of rows, whose other columns stay packed.
  std::vector<ArchiveRow> idRowsOf(ArchiveStore& store, std::span<const std::int64_t> leads);
  // Whether a stored row of the set led by `lead` inside the ranges is dated `date` or has no
  // known date, read from the rows' dates only: a line may repeat a row of a set only under
  // the row's own date, and those columns weigh a fraction of the message-ids'.
  bool holdsDated(ArchiveStore& store, std::int64_t lead, std::int64_t date);
  // The stored row near the windows that belongs to no set (a text post, a lone file) and
  // carries the row's message-id under another number (the article filed again), or none.
  // `key` is the message-id's article key.
  std::optional<StoredArticleIDs::Stored> looseElsewhere(ArchiveStore& store, const ArchiveRow& row, std::int64_t key);
  // The hash a row's message-id (of article key `key`) is kept under among those rows.
  static std::uint32_t looseHash(std::int64_t key) noexcept;
  // Whether every stored number of first ... last lies inside the ranges and outside the
  // windows (a window that held no stored row when the reach was opened may lie between):
  // every stored row of a set that far is linked again.
  bool holds(std::int64_t first, std::int64_t last) const;
  // A stored set's totals as they were when it was opened.
  const ArchiveStore::SetAggregate* stored(std::int64_t lead) const;

 private:
  struct Stretch {
    // Kept as decoded: a set reached wants a few of a stretch's thousands of rows.
    std::optional<SubBlock> sealed;
    std::vector<SubBlock> staged;  // the windows, in the order they were staged
    // The rows of each stored set inside the ranges, as its lead's hash and (source << 13) |
    // index in the source: the staged windows are sources 0 ..., the sealed sub-block
    // staged.size(). Sorted by the hash, in one piece: a stretch holds thousands of sets.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byLead;
    using LeadRows = std::span<const std::pair<std::uint64_t, std::uint32_t>>;
    LeadRows rowsOfLead(std::int64_t lead) const;
    // The rows and the index `at` names.
    std::pair<const SubBlock&, std::size_t> source(std::uint32_t at) const;
    ArchiveRow row(std::uint32_t at) const;
    // The rows and the index that hold `number` as the stretch stands, or none.
    std::optional<std::pair<const SubBlock*, std::size_t>> find(std::int64_t number) const;
  };
  // What a stretch reads of its rows: all of them, a note's columns, or their dates.
  enum class Read { whole, ids, dates };
  // The stretch of sub-block `index`, with the columns `read` names.
  Stretch& stretch(ArchiveStore& store, std::int64_t index, Read read);
  std::vector<ArchiveRow> rowsOf(ArchiveStore& store, std::span<const std::int64_t> leads, Read read);
  // Calls f(stretch, the set's entries there) for each stretch that holds rows of the set
  // led by `lead` inside the ranges, ascending, while f returns true.
  template <class F>
  void forEachStretchOf(ArchiveStore& store, std::int64_t lead, Read read, F&& f);
  // The same over the stretches wanted(index) lets through; the others are not read.
  template <class Wanted, class F>
  void forEachStretchOf(ArchiveStore& store, std::int64_t lead, Read read, Wanted&& wanted, F&& f);
  // Whether stretch `index` may hold a row dated `date` or of no known date, told without
  // unpacking rows where no window is staged over it: by its sealed sub-block's header.
  bool mayHoldDated(ArchiveStore& store, std::int64_t index, std::int64_t date);
  // The sealed block `block` and its header, none where it is not sealed (or expired).
  const std::optional<std::pair<ArchiveStore::BlockInfo, ArchiveBlock::Header>>& sealedBlock(ArchiveStore& store,
                                                                                             std::int64_t block);
  bool inside(std::int64_t number) const;
  bool meets(const ArchiveStore::SetAggregate& set) const;
  // The sets at places `at` (see totals_), given their run states.
  Taken stateSets(std::span<const std::uint32_t> at);
  ArchiveStore::SetAggregate& at(std::uint32_t place);

  int lane_ = 0;
  std::vector<Range> ranges_;
  std::vector<Range> around_;
  // The windows with stored rows in them, and the stretches where every stored row is one
  // the recall links (the ranges, with the windows that hold none), merged.
  std::vector<Range> heldWindows_;
  std::vector<Range> linked_;
  // The stored sets by key and place (see totals_), a set handed out turned to `taken`; flat,
  // as a busy group's ranges hold tens of thousands of sets and most are never reached. The
  // place spares a search of the totals (megabytes, for each set reached) by lead.
  static constexpr std::uint32_t taken = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byKey_;
  std::size_t untaken_ = 0;
  absl::flat_hash_set<std::uint64_t> takenKeys_;  // the keys searched for: none of their sets is left
  std::optional<std::uint64_t> lastTaken_;  // the key asked for last
  // Every read block's totals as decoded (each by lead), blocks ascending: a set's place
  // counts through all of them. They are kept where they were decoded, those that meet no
  // range too: a reach reads tens of thousands of sets and hands out a few thousand, and
  // moving the rest into one list would only write megabytes.
  struct BlockTotals {
    std::int64_t block = 0;
    std::uint32_t first = 0;  // the place of its first set
    std::vector<ArchiveStore::SetAggregate> sets;
  };
  std::vector<BlockTotals> totals_;
  // The blocks whose sets' totals were read without their run states; each set's are read
  // when it is reached, from the piece that holds it.
  std::unordered_map<std::int64_t, ArchiveStore::BlockSets> unstated_;
  std::map<std::int64_t, std::optional<std::pair<ArchiveStore::BlockInfo, ArchiveBlock::Header>>> blocks_;
  std::map<std::int64_t, std::vector<Range>> stagedOfBlock_;  // the windows staged in each block
  std::unordered_map<std::int64_t, std::unique_ptr<Stretch>> idStretches_, wholeStretches_, dateStretches_;
  std::vector<ArchiveStore::LooseID> loose_;  // ascending by hash
  // Every line asks for its key and its message-id's hash: most are in neither list, which
  // the filters tell from one cache line where a search of the lists takes a dozen misses.
  TokenFilter keys_, looseHashes_;
};

}  // namespace plimsa
