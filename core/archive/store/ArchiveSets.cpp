// The set totals of an archive's blocks. A block's totals are its blob (sets_b) and the
// pieces saved after it (sets_p): a window's save appends the totals of the sets it changed
// as a piece of their own, so that it costs what the window brought and not the thousands of
// sets a busy block already holds. Readers lay the pieces over the blob, the newest total
// of a set winning. Pieces stay few: a new piece folds in the newest ones that are not much
// larger than itself, and once the pieces hold as many totals as the blob (or the block is
// sealed with no blob beneath, or with nothing new) the whole is put together into the blob
// again. Every step lies in the caller's transaction, so a crash keeps a save whole or not
// at all.
#include <algorithm>
#include <iterator>
#include <map>

#include <sqlite3.h>

#include "core/archive/store/ArchiveStore.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

using query::ResetOnExit;

namespace {

bool leadBefore(const ArchiveSetAggregate& a, const ArchiveSetAggregate& b) { return a.lead < b.lead; }

// One total per lead, by lead: of totals given for one lead the last one.
std::vector<ArchiveSetAggregate> oneByLead(std::vector<ArchiveSetAggregate> sets) {
  std::stable_sort(sets.begin(), sets.end(), leadBefore);
  std::vector<ArchiveSetAggregate> out;
  out.reserve(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (i + 1 < sets.size() && sets[i + 1].lead == sets[i].lead) continue;
    out.push_back(sets[i]);
  }
  return out;
}

// The newer totals laid over older ones (both by lead, one per lead): a lead in both keeps the newer.
// Taken by value: a block's totals run to thousands, and most callers are done with theirs.
std::vector<ArchiveSetAggregate> overlay(std::vector<ArchiveSetAggregate> newer,
                                         std::vector<ArchiveSetAggregate> older) {
  if (older.empty()) return newer;
  if (newer.empty()) return older;
  std::vector<ArchiveSetAggregate> out;
  out.reserve(newer.size() + older.size());
  std::set_union(std::make_move_iterator(newer.begin()), std::make_move_iterator(newer.end()),
                 std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()), std::back_inserter(out),
                 leadBefore);
  return out;
}

// The highest last number of the sets, kept beside their totals (-1 for none).
std::int64_t reachOf(std::span<const ArchiveSetAggregate> sets) {
  std::int64_t reach = -1;
  for (const ArchiveSetAggregate& a : sets) reach = std::max(reach, a.lastNumber);
  return reach;
}

std::uint32_t setsCrc(std::int64_t column) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(column)); }

void checkSets(std::int64_t block, std::uint32_t crc, const Bytes& blob) {
  if (CRC32::checksumBytes(blob) != crc) {
    throw ArchiveError::damaged("set totals of block " + decimal(block) + ": checksum");
  }
}

// A piece's place and checksum moved into a block's mark.
std::uint32_t markWith(std::uint32_t mark, std::int64_t piece, std::uint32_t crc) {
  std::uint8_t entry[12];
  for (int i = 0; i < 8; ++i) entry[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(piece) >> (8 * i));
  for (int i = 0; i < 4; ++i) entry[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return CRC32::checksumRaw(entry, sizeof entry, mark);
}

}  // namespace

std::vector<ArchiveStore::StoredSets> ArchiveStore::storedSets(std::int64_t id) {
  // One statement, so that a reader beside a writer sees the blob and the pieces of one moment.
  Statement& s = statement(
      "SELECT 0, crc, blob FROM sets_b WHERE block_id = ?1 UNION ALL "
      "SELECT piece, crc, blob FROM sets_p WHERE block_id = ?1 ORDER BY 1");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  std::vector<StoredSets> out;
  while (s.step()) out.push_back({s.columnInt(0), setsCrc(s.columnInt(1)), s.columnBlob(2)});
  return out;
}

std::vector<ArchiveStore::SetAggregate> ArchiveStore::setsOfBlock(std::int64_t id,
                                                                  const std::function<bool(const SetAggregate&)>& states) {
  return readSetsOfBlock(id).withStates(states);
}

std::optional<std::int64_t> ArchiveStore::setsReach(std::int64_t id) {
  // Over the blob and every piece, older totals of a set among them: a bound, never short.
  // Read from the indexes alone, which hold the reach beside the block: the rows' blobs are
  // not touched.
  Statement& s = statement(
      "SELECT count(*), count(reach), max(reach) FROM (SELECT reach FROM sets_b INDEXED BY sets_b_reach WHERE "
      "block_id = ?1 UNION ALL SELECT reach FROM sets_p INDEXED BY sets_p_reach WHERE block_id = ?1)");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  if (s.columnInt(0) == 0) return -1;
  if (s.columnInt(1) != s.columnInt(0)) return std::nullopt;
  return s.columnInt(2);
}

ArchiveStore::BlockSets ArchiveStore::readSetsOfBlock(std::int64_t id) {
  BlockSets read;
  read.block = id;
  read.stored = storedSets(id);
  for (const StoredSets& one : read.stored) checkSets(id, one.crc, one.blob);
  if (!read.stored.empty()) ++setTotalsDecoded_;
  return read;
}

// Each total decides by its own numbers, and the newest of a lead wins whole, state and all.
std::vector<ArchiveStore::SetAggregate> ArchiveStore::BlockSets::withStates(
    const std::function<bool(const SetAggregate&)>& states) const {
  std::vector<SetAggregate> sets;
  for (const StoredSets& one : stored) sets = overlay(ArchiveSetTotals::decode(one.blob, block, states), std::move(sets));
  return sets;
}

std::shared_ptr<const ArchiveRunState> ArchiveStore::BlockSets::statesOf(const SetAggregate& set) {
  if (states.size() != stored.size()) {
    states.assign(stored.size(), std::nullopt);
    // A piece without leads to look in, or whose leads do not ascend (damage: none this
    // program writes), is unpacked at once, which checks it and reports the damage.
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const bool placed = i < places.size() && std::adjacent_find(places[i].leads.begin(), places[i].leads.end(),
                                                                  std::greater_equal<>()) == places[i].leads.end();
      if (!placed) states[i] = ArchiveSetTotals::decodeStates(stored[i].blob, block, i < places.size() ? &places[i] : nullptr);
    }
  }
  for (std::size_t i = stored.size(); i-- > 0;) {
    // A piece's leads are the same before and after its states are unpacked: the set is
    // looked for once (each look misses the cache a few times, for each of thousands of sets).
    const auto held = states[i] ? states[i]->indexOf(set.lead) : ArchiveSetTotals::findLead(places[i].leads, set.lead);
    if (!held) continue;
    if (!states[i]) states[i] = ArchiveSetTotals::decodeStates(stored[i].blob, block, &places[i]);
    return states[i]->of(*held, set);
  }
  return nullptr;
}

std::vector<ArchiveStore::SetAggregate> ArchiveStore::BlockSets::withoutStates() {
  std::vector<SetAggregate> sets;
  places.assign(stored.size(), {});
  for (std::size_t i = 0; i < stored.size(); ++i) {
    sets = overlay(ArchiveSetTotals::decodeWithoutStates(stored[i].blob, block, places[i]), std::move(sets));
  }
  return sets;
}

std::optional<ArchiveStore::SetAggregate> ArchiveStore::set(std::int64_t lead) {
  for (const SetAggregate& a : setsOfBlock(ArchiveBlock::id(lead))) {
    if (a.lead == lead) return a;
  }
  return std::nullopt;
}

std::map<std::int64_t, std::uint32_t> ArchiveStore::setsMarks() {
  Statement& s = statement(
      "SELECT block_id, 0, crc FROM sets_b UNION ALL SELECT block_id, piece, crc FROM sets_p ORDER BY 1, 2");
  ResetOnExit guard(s);
  std::map<std::int64_t, std::uint32_t> out;
  // A block without pieces is marked by its blob's checksum, as before pieces were kept;
  // each piece moves the mark on.
  std::optional<std::int64_t> last;
  while (s.step()) {
    const std::int64_t block = s.columnInt(0);
    const std::int64_t piece = s.columnInt(1);
    const std::uint32_t crc = setsCrc(s.columnInt(2));
    if (block != last) {
      out[block] = piece == 0 ? crc : markWith(0, piece, crc);
    } else {
      out[block] = markWith(out[block], piece, crc);
    }
    last = block;
  }
  return out;
}

void ArchiveStore::mergeSets(std::span<const SetAggregate> sets, std::optional<std::int64_t> sealing,
                             const SubBlockRows* sealedRows, const SubBlockRead* sealedRead) {
  std::map<std::int64_t, std::vector<SetAggregate>> byBlock;
  for (const SetAggregate& a : sets) byBlock[ArchiveBlock::id(a.lead)].push_back(a);
  // The block being sealed marks every complete set it leads, also those whose totals an
  // earlier run saved: that run's rows were staged before their sets were whole, and this
  // run may never have linked them again.
  if (sealing) byBlock[*sealing];
  for (auto& [b, group] : byBlock) {
    std::vector<SetAggregate> given = oneByLead(std::move(group));
    if (sealing == b) {
      const std::vector<StoredSets> stored = storedSets(b);
      ReadCounts counted;
      // Which sets are complete is all the seal wants of the stored totals unless it writes
      // them whole: their run states, most of their bytes, are read only then.
      std::vector<std::int64_t> complete;
      for (const SetAggregate& a : overlay(given, readable(b, stored, &counted, false))) {
        if (a.complete) complete.push_back(a.lead);
      }
      // A block sealed over totals saved whole before (the top of a group an Update goes on
      // from) keeps them, and the new totals go beside them as a save's do: writing the
      // thousands it holds again would cost more than everything new. Totals that did not
      // read are put together without them.
      const auto inGiven = static_cast<std::int64_t>(given.size());
      if (counted.blob && !counted.unread && inGiven > 0 &&
          counted.inPieces + inGiven < std::max(*counted.blob, setPiecesBound)) {
        appendSets(b, given);
      } else if (!given.empty() || counted.inPieces > 0 || counted.unread) {
        // Without new totals and without pieces the blob is already the whole.
        writeWholeSets(b, overlay(given, readable(b, stored)));
      }
      if (!complete.empty()) markCompleteLate(b, std::move(complete), sealedRows, sealedRead);
      continue;
    }
    if (given.empty()) continue;
    appendSets(b, given);
    // A set complete before is marked already (in its row, or among the late marks), and
    // the marking passes over those: the totals it had before need not be read.
    std::vector<std::int64_t> complete;
    for (const SetAggregate& a : given) {
      if (a.complete) complete.push_back(a.lead);
    }
    if (!complete.empty()) markCompleteLate(b, std::move(complete), nullptr);
  }
}

std::vector<ArchiveStore::SetAggregate> ArchiveStore::readable(std::int64_t b, const std::vector<StoredSets>& stored,
                                                               ReadCounts* counted, bool states) {
  std::vector<SetAggregate> sets;
  for (const StoredSets& one : stored) {
    try {
      checkSets(b, one.crc, one.blob);
      std::vector<SetAggregate> decoded;
      if (const WrittenSets* known = written(b, one)) {
        decoded = known->sets;
        if (!states) {
          for (SetAggregate& a : decoded) a.runs = nullptr;
        }
      } else {
        decoded = states ? ArchiveSetTotals::decode(one.blob, b) : ArchiveSetTotals::decodeWithoutStates(one.blob, b);
      }
      if (counted != nullptr) {
        const auto count = static_cast<std::int64_t>(decoded.size());
        if (one.piece == 0) {
          counted->blob = count;
        } else {
          counted->inPieces += count;
        }
      }
      sets = overlay(std::move(decoded), std::move(sets));
    } catch (const ArchiveError& error) {
      // Totals that do not read are replaced by the merged ones.
      if (error.kind() != ArchiveError::Kind::damaged) throw;
      if (counted != nullptr) counted->unread = true;
    }
  }
  return sets;
}

void ArchiveStore::writeWholeSets(std::int64_t b, std::vector<SetAggregate> sets) {
  Bytes blob = ArchiveSetTotals::encode(b, sets, options_.setsCodec);
  setsEncoded_ += static_cast<std::int64_t>(sets.size());
  query::runWith(statement("INSERT OR REPLACE INTO sets_b(block_id, sets, crc, blob, reach) VALUES(?, ?, ?, ?, ?)"),
                 {b, static_cast<std::int64_t>(sets.size()), static_cast<std::int64_t>(CRC32::checksumBytes(blob)), blob,
                  reachOf(sets)});
  query::runWith(statement("DELETE FROM sets_p WHERE block_id = ?"), {b});
  noteWritten(b, 0, std::move(blob), std::move(sets));
  probeSets(SetsStep::putTogether);
}

void ArchiveStore::noteWritten(std::int64_t b, std::int64_t piece, Bytes blob, std::vector<SetAggregate> sets) {
  // The blobs and pieces of the few blocks a fetch's lanes land in, their totals bounded: a
  // store may stay open long after its last save.
  constexpr std::size_t kKept = 8;
  constexpr std::size_t kKeptSets = std::size_t{1} << 16;
  std::erase_if(written_, [&](const WrittenSets& w) { return w.block == b && (piece == 0 || w.piece == piece); });
  if (sets.size() > kKeptSets) return;
  written_.push_back({b, piece, std::move(blob), std::move(sets)});
  std::size_t kept = 0;
  for (const WrittenSets& w : written_) kept += w.sets.size();
  while (written_.size() > kKept || kept > kKeptSets) {
    kept -= written_.front().sets.size();
    written_.erase(written_.begin());
  }
}

const ArchiveStore::WrittenSets* ArchiveStore::written(std::int64_t b, const StoredSets& stored) const {
  for (const WrittenSets& w : written_) {
    if (w.block == b && w.piece == stored.piece && w.blob == stored.blob) return &w;
  }
  return nullptr;
}

void ArchiveStore::appendSets(std::int64_t b, std::vector<SetAggregate> sets) {
  struct Piece {
    std::int64_t id;
    std::int64_t sets;
  };
  std::vector<Piece> pieces;
  std::int64_t inPieces = 0;
  {
    Statement& s = statement("SELECT piece, sets FROM sets_p WHERE block_id = ? ORDER BY piece");
    ResetOnExit guard(s);
    s.bindInt(1, b);
    while (s.step()) {
      pieces.push_back({s.columnInt(0), s.columnInt(1)});
      inPieces += pieces.back().sets;
    }
  }
  const std::int64_t inBlob = [&] {
    Statement& s = statement("SELECT sets FROM sets_b WHERE block_id = ?");
    ResetOnExit guard(s);
    s.bindInt(1, b);
    return s.step() ? s.columnInt(0) : 0;
  }();
  const auto count = static_cast<std::int64_t>(sets.size());
  if (inPieces + count >= std::max(inBlob, setPiecesBound)) {
    writeWholeSets(b, overlay(std::move(sets), readable(b, storedSets(b))));
    return;
  }
  // The newest pieces not much larger than the new one go into it: each total is copied
  // into a larger piece only a few times, and a block keeps a few pieces at most.
  while (!pieces.empty() && pieces.back().sets <= 2 * static_cast<std::int64_t>(sets.size())) {
    std::optional<StoredSets> older;
    {
      Statement& s = statement("SELECT crc, blob FROM sets_p WHERE piece = ?");
      ResetOnExit guard(s);
      s.bindInt(1, pieces.back().id);
      if (s.step()) older = StoredSets{pieces.back().id, setsCrc(s.columnInt(0)), s.columnBlob(1)};
    }
    if (older) sets = overlay(std::move(sets), readable(b, {*older}));
    query::runWith(statement("DELETE FROM sets_p WHERE piece = ?"), {pieces.back().id});
    std::erase_if(written_, [&](const WrittenSets& w) { return w.block == b && w.piece == pieces.back().id; });
    pieces.pop_back();
    probeSets(SetsStep::piecesFolded);
  }
  Bytes blob = ArchiveSetTotals::encode(b, sets, options_.stagingCodec);
  setsEncoded_ += static_cast<std::int64_t>(sets.size());
  query::runWith(statement("INSERT INTO sets_p(block_id, sets, crc, blob, reach) VALUES(?, ?, ?, ?, ?)"),
                 {b, static_cast<std::int64_t>(sets.size()), static_cast<std::int64_t>(CRC32::checksumBytes(blob)), blob,
                  reachOf(sets)});
  noteWritten(b, sqlite3_last_insert_rowid(db_.get()), std::move(blob), std::move(sets));
  probeSets(SetsStep::pieceWritten);
}

void ArchiveStore::probeSets(SetsStep step) const {
  if (setsProbe) setsProbe(step);
}

}  // namespace plimsa
