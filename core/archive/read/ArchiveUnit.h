// The values that cross the read-source protocol: a listable unit of an archive (one
// sub-block of 8192 article numbers holding at least one listed row), its rows in column
// form, and the counters of the work a list did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/format/SubBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/archive/store/RefiledFacts.h"

namespace plimsa {

// The rows of one unit in column form: five columns (numbers ascending, dates, flags, kinds,
// set references) with one entry per row, over a decoded sub-block or an array of rows.
//
// A sub-block may come decoded with only those five columns and a way to decode all of them
// (`full`); the whole rows are then decoded once, on the first call of row(). Such rows are
// used by one task at a time.
class ArchiveUnitRows {
 public:
  enum class Storage { sub, rows };

  // No rows.
  ArchiveUnitRows() : ArchiveUnitRows(std::vector<ArchiveRow>{}) {}
  explicit ArchiveUnitRows(SubBlock sub);
  explicit ArchiveUnitRows(std::vector<ArchiveRow> rows);
  // `columns` holds at least numbers, dates, flags, kinds and set references; `full` gives
  // the same sub-block with every column, and holds `fullBytes` of heap until it is called.
  // Only those five columns of `columns` are kept.
  ArchiveUnitRows(SubBlock columns, std::function<SubBlock()> full, std::size_t fullBytes = 0);

  Storage storage() const noexcept { return storage_; }
  std::size_t count() const noexcept { return numbers_.size(); }
  std::int64_t number(std::size_t i) const noexcept { return numbers_[i]; }
  std::int64_t date(std::size_t i) const noexcept { return dates_[i]; }
  ArchiveFlags flags(std::size_t i) const noexcept { return flags_[i]; }
  std::uint8_t kind(std::size_t i) const noexcept { return kinds_[i]; }
  std::int64_t setRef(std::size_t i) const noexcept { return setRefs_[i]; }

  std::span<const std::int64_t> numbers() const noexcept { return numbers_; }
  std::span<const std::int64_t> dates() const noexcept { return dates_; }
  std::span<const ArchiveFlags> flagColumn() const noexcept { return flags_; }
  std::span<const std::uint8_t> kinds() const noexcept { return kinds_; }
  std::span<const std::int64_t> setRefs() const noexcept { return setRefs_; }

  // Row i as a whole. May decode the whole sub-block first (see above); its errors pass on.
  ArchiveRow row(std::size_t i) const;
  // The sub-block with every column (storage sub), decoding it first when needed.
  const SubBlock& subBlock() const;
  // The rows (storage rows).
  const std::vector<ArchiveRow>& rowArray() const noexcept { return *rows_; }

  // Only listed rows, each in its cell; undated rows counted apart.
  ArchiveUnitCounts counts() const;

  // The heap memory these rows hold now, shared parts included (what a cache counts).
  std::size_t heapBytes() const noexcept;

 private:
  struct RowColumns;
  void takeColumns(const SubBlock& sub);
  void takeColumns(std::shared_ptr<const RowColumns> columns);

  Storage storage_;
  std::shared_ptr<const SubBlock> sub_;
  std::shared_ptr<const std::vector<ArchiveRow>> rows_;
  std::span<const std::int64_t> numbers_;
  std::span<const std::int64_t> dates_;
  std::span<const ArchiveFlags> flags_;
  std::span<const std::uint8_t> kinds_;
  std::span<const std::int64_t> setRefs_;
  // The five columns of a row array or of a partly decoded sub-block. Everything the spans
  // point into is shared and never moves, so copies of the rows stay valid.
  struct RowColumns {
    std::vector<std::int64_t> numbers, dates, setRefs;
    std::vector<ArchiveFlags> flags;
    std::vector<std::uint8_t> kinds;
    std::size_t heapBytes() const noexcept;
  };
  std::shared_ptr<const RowColumns> columns_;
  // Heap held by the row array's strings (counted once, when the rows are made).
  std::size_t rowBytes_ = 0;
  // The whole sub-block, decoded on first need; `full_` is dropped then, with the bytes it holds.
  mutable std::function<SubBlock()> full_;
  std::size_t fullBytes_ = 0;
  mutable std::shared_ptr<const SubBlock> whole_;
};

// One listable unit of an archive.
struct ArchiveUnit {
  std::int64_t base = 0;  // a multiple of 8192; base >> 16 is the block id
  ArchiveUnitCounts counts;
  std::optional<ArchiveStore::BlockInfo> block;  // absent for a unit of staged windows only
  int sub = 0;                                   // index within the block
  std::vector<ArchiveStore::Range> staged;       // staged windows in the unit, in staging order
  std::shared_ptr<const ArchiveUnitRows> held;   // present exactly when `staged` is not empty
  std::unordered_set<std::int64_t> completeLate;
  // Newer sizes of its stored rows, laid over them wherever its rows are read.
  RefiledFacts refiled;

  ArchiveUnit() = default;
  ArchiveUnit(std::int64_t base, ArchiveUnitCounts counts) : base(base), counts(counts) {}

  bool expired() const noexcept { return block && block->expired; }
  std::int64_t blockID() const noexcept { return base >> 16; }

  // Whether a unit read again is the same as before: equal counts, block record, staged
  // windows and newer sizes (held rows, sub-block index and late completions are not compared).
  static bool sameContent(const ArchiveUnit& a, const ArchiveUnit& b) noexcept {
    return a.counts == b.counts && a.block == b.block && a.staged == b.staged && a.refiled == b.refiled;
  }
};

// What a list read to answer its requests; callers report the difference of two snapshots.
struct ArchiveReadWork {
  std::int64_t decodes = 0;
  std::int64_t bytesRead = 0;
  std::int64_t searchSteps = 0;
  std::int64_t rowsLooked = 0;
  std::int64_t setRecords = 0;

  friend bool operator==(const ArchiveReadWork&, const ArchiveReadWork&) = default;
  friend ArchiveReadWork operator-(const ArchiveReadWork& a, const ArchiveReadWork& b) {
    return {a.decodes - b.decodes, a.bytesRead - b.bytesRead, a.searchSteps - b.searchSteps,
            a.rowsLooked - b.rowsLooked, a.setRecords - b.setRecords};
  }
};

}  // namespace plimsa
