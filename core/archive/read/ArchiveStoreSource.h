// ArchiveStoreSource: the read source over a group's archive on disk. Sealed sub-blocks are
// listed from the stored list counts without decoding anything; sub-blocks into which staged
// windows fall are merged with those windows, counted and kept in memory as held rows.
//
// Rows of a sealed unit are read with only the columns a list needs (numbers, dates, flags,
// kinds, set references); the whole rows are decoded from the same bytes when a row is
// asked for. Block headers are cached (at most 256, first in, first out).
//
// Used by one task at a time, except `scan`, which runs on several threads at once: it keeps
// everything in local buffers and reads through the pack reader.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/read/ArchivePackReader.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

class ArchiveStoreSource final : public ArchiveReadSource {
 public:
  static constexpr std::size_t headerCacheLimit = 256;
  // The columns a list reads of every row.
  static constexpr ArchiveColumns listColumns{ArchiveColumn::present, ArchiveColumn::date, ArchiveColumn::kind,
                                              ArchiveColumn::setRef, ArchiveColumn::flags};

  explicit ArchiveStoreSource(std::shared_ptr<ArchiveStore> store);

  ArchiveStore& store() const noexcept { return *store_; }

  std::vector<ArchiveUnit> units() override;
  ArchiveReadRows rows(const ArchiveUnit& unit) override;
  std::vector<ArchiveSetAggregate> sets(std::int64_t block) override;
  std::vector<ArchiveStore::Range> covered(std::int64_t from, std::int64_t to) override;
  std::vector<std::int64_t> mark() override;
  // Units of one stored block (the first unit's block record stands for all); held rows are
  // not looked at. Per sub-block first its head, present and token columns; the asked
  // columns only when the token filter lets it through (without a filter test, the head and
  // the asked columns only).
  std::vector<ArchiveScanned> scan(std::span<const ArchiveUnit> units, ArchiveColumns columns,
                                   const ArchiveMayMatch& mayMatch) override;
  // The same units read the same way, decoded into the scratch's sub-block.
  void scanEach(std::span<const ArchiveUnit> units, ArchiveColumns columns, const ArchiveMayMatch& mayMatch,
                ArchiveScanScratch& scratch, const ArchiveScanVisit& visit) override;
  std::vector<ArchiveUnit> sealedUnits() override;
  std::map<std::int64_t, std::uint32_t> setsMarks() override;

  // Headers now cached, for tests.
  std::size_t cachedHeaders() const noexcept { return headers_.size(); }

 private:
  // The sealed units of the directory; also the block and index of every sub-block's base.
  std::vector<ArchiveUnit> walkDirectory(std::unordered_map<std::int64_t, std::pair<ArchiveStore::BlockInfo, int>>* table);
  // A block's header through the cache, and the header bytes read for it (0 or 212).
  std::pair<const ArchiveBlock::Header*, std::int64_t> cachedHeader(const ArchiveStore::BlockInfo& block);
  // What scan and scanEach share: each unit decoded into `rows` (read through `kept` when it
  // fits the kept size) and handed over, `rows` null when ruled out or empty.
  void scanUnits(std::span<const ArchiveUnit> units, ArchiveColumns columns, const ArchiveMayMatch& mayMatch,
                 Bytes& kept, ArchiveSubBlock::Scratch& decoding, SubBlock& rows,
                 const std::function<void(std::size_t, SubBlock*, std::int64_t)>& visit);

  std::shared_ptr<ArchiveStore> store_;
  std::unordered_map<std::int64_t, std::pair<ArchiveStore::BlockInfo, ArchiveBlock::Header>> headers_;
  std::deque<std::int64_t> headerOrder_;
  ArchivePackReader packs_;
};

// The base of sub-block `index` of a block (wrapping: an id read from an index may lie
// beyond every real block).
std::int64_t archiveSubBlockBase(std::int64_t block, int index) noexcept;

}  // namespace plimsa
