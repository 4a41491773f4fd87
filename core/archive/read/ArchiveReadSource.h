// ArchiveReadSource: the one narrow way lists, the text search and the order builders read
// an archived group. A source cuts the archive into units (sub-blocks of 8192 article
// numbers that hold at least one listed row) and answers their rows, the set totals of a
// block, the fetched ranges, a change mark and a column scan of units.
//
// A source is used by one task at a time, except `scan`, which the search and the builders
// call from several threads at once: a source's scan must be safe for that.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveSetTotals.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/SubBlock.h"
#include "core/archive/format/TokenFilter.h"
#include "core/archive/read/ArchiveUnit.h"
#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

// What a scan gives for one unit: its rows with at least the asked columns (and the numbers;
// other per-row columns may be empty), none when the token-filter test ruled the unit out or
// it has no rows; and the bytes read for it.
struct ArchiveScanned {
  std::optional<SubBlock> rows;
  std::int64_t bytes = 0;
};

// The rows of a unit and the bytes read to get them.
struct ArchiveReadRows {
  ArchiveUnitRows rows;
  std::int64_t bytes = 0;
};

// Answers whether a sub-block with this token filter may hold a match. An empty one asks
// nothing: every unit with rows is delivered and a source need not read the filters.
using ArchiveMayMatch = std::function<bool(const TokenFilter&)>;

// What one worker of a scan keeps from call to call of scanEach: the stored bytes read, the
// decoding scratch and the sub-block the units are decoded into in turn.
struct ArchiveScanScratch {
  Bytes read;
  ArchiveSubBlock::Scratch decoding;
  SubBlock rows;
  ArchiveColumns columns;  // those `rows` holds
};

// Given each unit of a scanEach in turn: its index in the slice, its rows (none as for
// ArchiveScanned) and the bytes read for it. The rows are valid only during the call.
using ArchiveScanVisit = std::function<void(std::size_t unit, const SubBlock* rows, std::int64_t bytes)>;

class ArchiveReadSource {
 public:
  virtual ~ArchiveReadSource() = default;

  // Every listable unit, ascending by base.
  virtual std::vector<ArchiveUnit> units() = 0;
  // A unit's rows.
  virtual ArchiveReadRows rows(const ArchiveUnit& unit) = 0;
  // The set totals stored for a block.
  virtual std::vector<ArchiveSetAggregate> sets(std::int64_t block) = 0;
  // The fetched article-number ranges within from ... to (they may reach beyond both ends).
  virtual std::vector<ArchiveStore::Range> covered(std::int64_t from, std::int64_t to) = 0;
  // Equal marks mean an unchanged archive.
  virtual std::vector<std::int64_t> mark() = 0;
  // One result per unit of the slice, in order. This default reads each unit through rows()
  // and delivers every column; the first error ends it.
  virtual std::vector<ArchiveScanned> scan(std::span<const ArchiveUnit> units, ArchiveColumns columns,
                                           const ArchiveMayMatch& mayMatch);
  // As scan, handing each unit's result to `visit` as soon as it is read rather than keeping
  // them all; a source may decode into the scratch's memory, reused from unit to unit. This
  // default visits the results of scan().
  virtual void scanEach(std::span<const ArchiveUnit> units, ArchiveColumns columns, const ArchiveMayMatch& mayMatch,
                        ArchiveScanScratch& scratch, const ArchiveScanVisit& visit);
  // The units without held rows (this default: units() without them, order kept).
  virtual std::vector<ArchiveUnit> sealedUnits();
  // Per block id, a mark of its stored set totals (this default: none).
  virtual std::map<std::int64_t, std::uint32_t> setsMarks();
};

// The rows of a unit as one sub-block at `base`: the sub-block itself, or the row array
// encoded and decoded again (whereabouts "stretch <base>").
SubBlock unitSubBlock(std::int64_t base, const ArchiveUnitRows& rows);

}  // namespace plimsa
