// Making an archive smaller: clearing whole old blocks, dropping old message-ids, marking
// blocks the server no longer has, and handing the kept totals to the callers.
#include <limits>
#include <unordered_set>

#include "core/archive/store/ArchiveStore.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

using query::ResetOnExit;

// Clears the leading run of blocks whose newest date is before the cut-off, and returns this
// clear's own figures, or none when no block qualifies. The run is described by a single mark
// below which everything is gone, taken from the last block of the run, so the loop counts on
// blocks() listing ids in ascending order.
std::optional<ArchiveStore::Cleared> ArchiveStore::clearOlder(std::int64_t cutOff) {
  refuseWhenReadOnly();
  std::optional<std::int64_t> minStaged;
  {
    Statement& s = statement("SELECT min(lo) FROM staging");
    ResetOnExit guard(s);
    // min() over an empty table still yields a row, holding NULL, so the null test is what tells
    // that nothing is staged.
    if (s.step() && !s.isNull(0)) minStaged = s.columnInt(0);
  }
  std::vector<BlockInfo> taken;
  for (const BlockInfo& info : blocks()) {
    // A block with dateMax below 1 does not count as old, and one whose dateMax equals the cut-off
    // stays.
    const bool old = info.dateMax >= 1 && info.dateMax < cutOff;
    // With the lowest staged number 200000, which falls in block 3 (196608 to 262143), only blocks
    // 0 to 2 can go.
    const bool belowStaged = !minStaged || ArchiveBlock::lastNumber(info.id) < *minStaged;
    // Stops instead of skipping: a block kept in the middle would lie below the mark while still
    // being stored.
    if (!old || !belowStaged) break;
    taken.push_back(info);
  }
  if (taken.empty()) return std::nullopt;

  Cleared totals;
  const std::int64_t lastID = taken.back().id;
  // The mark is the first number after the last taken block: clearing up to block 4 gives 327680.
  // The highest id has no next block, so the largest integer stands in.
  const std::int64_t mark = lastID >= ArchiveBlock::maxID ? std::numeric_limits<std::int64_t>::max()
                                                          : ArchiveBlock::firstNumber(lastID + 1);
  // An earlier clear may have reached further; the mark never moves back.
  totals.below = std::max(clearedBelow().value_or(0), mark);
  totals.blocks = static_cast<std::int64_t>(taken.size());
  // Count everything before anything changes: a block that does not read stops the clear.
  for (const BlockInfo& info : taken) {
    totals.rows += info.rows;
    if (info.format > ArchiveBlock::format) throw ArchiveError::newerFormat(info.format);
    const Bytes bytes = readPack(info, 0, info.length);
    if (CRC32::checksumBytes(bytes) != info.crc) {
      throw ArchiveError::damaged("block " + decimal(info.id) + ": checksum");
    }
    for (const ArchiveRow& row : ArchiveBlock::rows(bytes, info.id)) {
      switch (row.kind) {
        case static_cast<std::uint8_t>(ArchiveKind::part): ++totals.parts; break;
        case static_cast<std::uint8_t>(ArchiveKind::file): ++totals.files; break;
        case static_cast<std::uint8_t>(ArchiveKind::text): ++totals.texts; break;
        case static_cast<std::uint8_t>(ArchiveKind::description): ++totals.descriptions; break;
        default: ++totals.malformed; break;
      }
      // Counted on top of the row's kind, so undated overlaps the five kind counts.
      if (row.flags.contains(ArchiveFlags::unknownDate)) ++totals.undated;
    }
  }

  // Deletions and running totals share one transaction, so that neither is stored without the
  // other.
  transaction([&] {
    for (const BlockInfo& info : taken) {
      for (const char* sql : {"DELETE FROM blocks WHERE block_id = ?", "DELETE FROM sets_b WHERE block_id = ?",
                              "DELETE FROM sets_p WHERE block_id = ?", "DELETE FROM list_counts WHERE block_id = ?",
                              "DELETE FROM mids_dropped WHERE block_id = ?"}) {
        query::runWith(statement(sql), {info.id});
      }
      // These records are keyed by article number, not by block, hence the range over the block's
      // numbers.
      query::runWith(statement("DELETE FROM complete_late WHERE lead BETWEEN ? AND ?"),
                     {ArchiveBlock::firstNumber(info.id), ArchiveBlock::lastNumber(info.id)});
    }
    {
      // Has to run before the coverage rows are deleted just below. Both ends are inclusive: 100
      // to 199 counts as 100.
      Statement& s = statement("SELECT coalesce(sum(hi - lo + 1), 0) FROM coverage WHERE lo < ?");
      ResetOnExit guard(s);
      s.bindInt(1, totals.below);
      totals.asked = s.step() ? s.columnInt(0) : 0;
    }
    query::runWith(statement("DELETE FROM coverage WHERE lo < ?"), {totals.below});
    query::runWith(statement("DELETE FROM holes WHERE lo < ?"), {totals.below});
    // Goes by the upper end, so a range that reaches the mark stays whole.
    query::runWith(statement("DELETE FROM loose_ids WHERE hi < ?"), {totals.below});
    query::runWith(statement("DELETE FROM refiled WHERE number < ?"), {totals.below});
    // The first clear inserts row 0; later ones add to it, so 2 blocks and then 3 give 5, while
    // below keeps the larger value.
    query::runWith(statement("INSERT INTO cleared(id, below, blocks, rows, asked, parts, files, texts, descriptions, "
                             "malformed, undated) VALUES(0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                             "below = max(below, excluded.below), blocks = blocks + excluded.blocks, "
                             "rows = rows + excluded.rows, asked = asked + excluded.asked, "
                             "parts = parts + excluded.parts, files = files + excluded.files, "
                             "texts = texts + excluded.texts, descriptions = descriptions + excluded.descriptions, "
                             "malformed = malformed + excluded.malformed, undated = undated + excluded.undated"),
                   {totals.below, totals.blocks, totals.rows, totals.asked, totals.parts, totals.files, totals.texts,
                    totals.descriptions, totals.malformed, totals.undated});
  });
  return totals;
}

std::optional<ArchiveStore::Cleared> ArchiveStore::clearTotals() {
  Statement& s = statement(
      "SELECT below, blocks, rows, asked, parts, files, texts, descriptions, malformed, undated FROM cleared WHERE id = 0");
  ResetOnExit guard(s);
  if (!s.step()) return std::nullopt;
  Cleared c;
  // The order must match the columns of the SELECT, as the loop pairs them by position.
  std::int64_t* fields[] = {&c.below, &c.blocks, &c.rows,         &c.asked,     &c.parts,
                            &c.files, &c.texts,  &c.descriptions, &c.malformed, &c.undated};
  for (int i = 0; i < 10; ++i) *fields[i] = s.columnInt(i);
  return c;
}

// Empties the message-ids of dated rows older than `before`, in blocks whose newest date is also
// older. Returns how many blocks were sealed again; blocks with nothing to drop are only recorded.
int ArchiveStore::dropMessageIDs(std::int64_t before) {
  refuseWhenReadOnly();
  std::vector<std::int64_t> candidates;
  {
    // A block recorded with 100 is passed over for 100 or 80 but looked at again for 120. The ids
    // are collected first, since the loop below writes to the tables this query reads.
    Statement& s = statement(
        "SELECT block_id FROM blocks WHERE date_max < ? AND block_id NOT IN (SELECT block_id FROM mids_dropped WHERE "
        "before >= ?)\nORDER BY block_id");
    ResetOnExit guard(s);
    s.bindInt(1, before);
    s.bindInt(2, before);
    while (s.step()) candidates.push_back(s.columnInt(0));
  }
  const auto dropsID = [before](const ArchiveRow& row) {
    return !row.flags.contains(ArchiveFlags::unknownDate) && row.date < before && !row.messageID.empty();
  };
  int count = 0;
  for (const std::int64_t id : candidates) {
    const auto info = block(id);
    if (!info) continue;
    if (!stagedWindows(id).empty()) continue;  // handled once the block is sealed again
    const auto rows = readRows(*info);
    if (std::any_of(rows.begin(), rows.end(), dropsID)) {
      // Keep carries the block's expired state along with the cut, and the callback empties only
      // the ids that dropsID picks.
      seal(id, {}, std::vector<ArchiveRow>{}, Keep{info->expired, before}, [&](ArchiveRow& row) {
        if (dropsID(row)) row.messageID.clear();
      });
      ++count;
    } else {
      // Recorded so that later calls with the same or an earlier date need not read the block's
      // rows again.
      query::runWith(statement("INSERT OR REPLACE INTO mids_dropped(block_id, before) VALUES (?, ?)"), {id, before});
    }
  }
  return count;
}

// Hands the tally over and resets it, so the same drops are not reported twice.
ArchiveStore::Dropped ArchiveStore::takeDropped() {
  const Dropped taken = dropped_;
  dropped_ = {};
  return taken;
}

// Marks only blocks wholly below the number and returns how many are newly marked. For 200000, in
// block 3, blocks 0 to 2 are marked; block 3 may still hold numbers the server has. A negative
// number acts as 0.
int ArchiveStore::markExpired(std::int64_t number) {
  refuseWhenReadOnly();
  const std::int64_t before = intValue("SELECT COUNT(*) FROM blocks WHERE expired = 1");
  query::runWith(statement("UPDATE blocks SET expired = 1 WHERE expired = 0 AND block_id < ?"),
                 {ArchiveBlock::id(std::max<std::int64_t>(number, 0))});
  return static_cast<int>(intValue("SELECT COUNT(*) FROM blocks WHERE expired = 1") - before);
}

}  // namespace plimsa
