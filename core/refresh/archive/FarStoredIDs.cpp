/*
 * Opening puts aside the sealed blocks that reach outside the near ranges and notes the staged
 * rows out there at once. A lookup asks the ids noted so far, then reads the blocks whose dates
 * take in the row's and asks again. What a block gave stays noted, so it can answer later lookups
 * too.
 */
#include "core/refresh/archive/FarStoredIDs.h"

#include <algorithm>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/refresh/archive/ArchiveWindows.h"

namespace plimsa {

namespace {

// Whether lo ... hi lies wholly inside the merged ranges.
bool within(const std::vector<ArchiveStore::Range>& merged, std::int64_t lo, std::int64_t hi) {
  // One range must hold all of lo ... hi, so the ranges have to come joined: 0 ... 99 and 100 ...
  // 199 hold 50 ... 150 only as 0 ... 199.
  return std::any_of(merged.begin(), merged.end(), [&](const ArchiveStore::Range& r) { return r.lo <= lo && hi <= r.hi; });
}

}  // namespace

std::optional<FarStoredIDs> FarStoredIDs::open(ArchiveStore& store, std::span<const Range> near) {
  const auto merged = ArchiveWindows::merged({near.begin(), near.end()});
  FarStoredIDs far;
  for (const auto& info : store.blocks()) {
    if (info.expired || info.dateMax == 0) continue;
    if (within(merged, ArchiveBlock::firstNumber(info.id), ArchiveBlock::lastNumber(info.id))) continue;
    far.blocks_.push_back({info});
    far.latest_ = std::max(far.latest_, info.dateMax);
  }
  std::int64_t stretch = -1;
  for (const Range& window : store.stagedWindows()) {
    if (within(merged, window.lo, window.hi)) continue;
    // A window from 20,000 lies in the stretch from 16,384, as 20,000 leaves 3,616 over 8,192.
    const std::int64_t first = window.lo - window.lo % ArchiveSubBlock::span;
    if (first == stretch) continue;  // windows never cross a sub-block: read once
    stretch = first;
    for (const ArchiveRow& row : store.stagedRowsOfStretch(first)) far.ids_.note(row);
  }
  if (far.blocks_.empty() && far.ids_.size() == 0) return std::nullopt;
  return far;
}

const StoredArticleIDs::Stored* FarStoredIDs::elsewhere(ArchiveStore& store, const ArchiveRow& row,
                                                        std::int64_t key) {
  if (row.messageID.empty()) return nullptr;
  if (const auto* staged = ids_.elsewhere(row, key)) return staged;
  // With no far block latest_ is still INT64_MIN, so a dated row stops here.
  if (row.flags.contains(ArchiveFlags::unknownDate) || row.date > latest_) return nullptr;
  bool readMore = false;
  for (Block& block : blocks_) {
    if (block.read || row.date < block.info.dateMin || row.date > block.info.dateMax) continue;
    read(store, block);
    readMore = true;
  }
  // Without a newly read block the ids would answer as before. The pointer leads into their table,
  // which a later read may grow and move.
  return readMore ? ids_.elsewhere(row, key) : nullptr;
}

void FarStoredIDs::read(ArchiveStore& store, Block& block) {
  block.read = true;
  ++blocksRead_;
  const auto header = store.readHeader(block.info);
  for (int sub = 0; sub < ArchiveBlock::subBlocks; ++sub) {
    if (header.subs[static_cast<std::size_t>(sub)].rows == 0) continue;
    const SubBlock rows = store.readSubBlock(block.info, sub, header, StoredArticleIDs::columns);
    ArchiveRow row;
    for (std::size_t i = 0; i < rows.count(); ++i) {
      row.number = rows.numbers[i];
      row.bytes = rows.bytes[i];
      row.lines = rows.lines[i];
      row.setRef = rows.setRefs[i];
      row.messageID = rows.messageID(i);
      ids_.note(row);
    }
  }
}

}  // namespace plimsa
