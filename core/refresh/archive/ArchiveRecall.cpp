// Recall: before a fetch over an archive that already holds rows hands out its first
// windows, the stored rows next to those windows are linked into runs again, so that new
// parts join the files and sets they belong to and those sets go on from their stored
// totals under their stored lead.
//
// It reads their totals without the run states (the payload unpacked only as far as the keys) and
// decodes the states only of the blocks whose sets a new post reaches, from the bytes it read
// first, each state found by the length written before it and read alone (an earlier writer's,
// kept without lengths, are read through); a block below the ranges whose sets all end before
// them, as the highest last number kept beside its totals says (read from an index that holds it,
// never through the totals' rows), is not read (totals of an earlier writer keep none and are
// read). Each set's totals keep the state of its runs
// (ArchiveRunState(core/archive/format/ArchiveRunState.h): its file counter, file numbers and
// open file runs with their parts), so a stored set a new post reaches is taken up from that
// state (ArchiveRunStates(core/refresh/archive/ArchiveRunStates.cpp)) without reading its rows; a
// set without one, or reaching past the recall's ranges or into a window, has its rows read and
// linked again, while the other sets of its key are still taken up from their states (unless a
// row read meets a file of theirs; the lane then lists whichever set's rows end last). The
// stretches read for rows stay decoded, and only the rows asked for are made from them; rows read
// only to note their message-ids are read without their other columns. An article the server
// filed again under a newer number is found by its message-id near the windows (StoredArticleIDs,
// StoredReach) and anywhere else in the group
// (FarStoredIDs(core/refresh/archive/FarStoredIDs.h)); it stays one row, with a refiled record of
// its newer size.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <absl/container/inlined_vector.h>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/archive/StoredReach.h"

namespace plimsa {

std::int64_t ArchiveIngest::recall(std::span<const Range> around, int laneNumber, std::int64_t most) {
  std::vector<Range> ranges;
  for (const Range& w : around) {
    if (w.lo > 0) ranges.push_back({std::max<std::int64_t>(w.lo - assemblyNumbers, 0), w.lo - 1});
    if (w.hi < ArticleNumbers::largest) ranges.push_back({w.hi + 1, ArticleNumbers::add(w.hi, assemblyNumbers)});
  }
  if (ranges.empty()) return 0;
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.hi > b.hi; });

  // A recall before this one lets go of what it still held back.
  if (reach_) {
    linkReached(reach_->takeAll());
    // The sets taken up from their states keep their message-ids beyond this reach.
    for (const auto& [key, ofKey] : unnoted_) {
      for (const auto& one : ofKey.sets) {
        if (one.noted) continue;
        for (const ArchiveRow& row : reach_->idRowsOf(store_, std::span(&one.lead, 1))) storedIDs_.note(row);
      }
    }
    unnoted_.clear();
    reach_.reset();
  }
  // Everything stored beyond these ranges is looked at only for lines dated like it.
  {
    std::vector<Range> near = ranges;
    near.insert(near.end(), around.begin(), around.end());
    far_ = FarStoredIDs::open(store_, near);
  }
  // Where every stored set near the windows keeps its key, a set's rows are linked only
  // when a new post reaches it (reachStored).
  StoredReach::Totals storedTotals;
  if (auto reach =
          StoredReach::open(store_, ranges, {around.begin(), around.end()}, assemblyNumbers, laneNumber, storedTotals)) {
    if (!reach->empty()) reach_ = std::make_unique<StoredReach>(std::move(*reach));
    return 0;
  }

  const auto inside = [&](std::int64_t n) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.lo <= n && n <= r.hi; }) &&
           std::none_of(around.begin(), around.end(), [&](const Range& w) { return w.lo <= n && n <= w.hi; });
  };
  // The sub-blocks to read, nearest the highest ranges first; all reads happen before any
  // row is linked, so a failed read leaves the runs as they were.
  std::vector<std::int64_t> subBlocks;
  std::set<std::int64_t> listed;
  for (const Range& r : ranges) {
    for (std::int64_t s = r.hi >> 13;; --s) {
      if (listed.insert(s).second) subBlocks.push_back(s);
      if (s <= (r.lo >> 13)) break;
    }
  }
  std::map<std::int64_t, ArchiveRow> rows;
  struct Sealed {
    std::optional<ArchiveStore::BlockInfo> info;
    std::optional<ArchiveBlock::Header> header;
  };
  std::map<std::int64_t, Sealed> blocks;
  for (const std::int64_t s : subBlocks) {
    if (static_cast<std::int64_t>(rows.size()) >= most) break;
    const std::int64_t first = s * ArchiveSubBlock::span;
    const std::int64_t block = ArchiveBlock::id(first);
    auto known = blocks.find(block);
    if (known == blocks.end()) {
      Sealed sealed;
      sealed.info = store_.block(block);
      if (sealed.info && !sealed.info->expired) sealed.header = store_.readHeader(*sealed.info);
      known = blocks.emplace(block, std::move(sealed)).first;
    }
    if (known->second.header) {
      const int index = static_cast<int>((first - ArchiveBlock::firstNumber(block)) / ArchiveSubBlock::span);
      const SubBlock sub = store_.readSubBlock(*known->second.info, index, *known->second.header);
      for (ArchiveRow& row : sub.rows()) {
        if (inside(row.number)) rows[row.number] = std::move(row);
      }
    }
    for (ArchiveRow& row : store_.stagedRowsOfStretch(first)) {
      if (inside(row.number)) rows[row.number] = std::move(row);  // staged replaces sealed
    }
  }
  if (rows.empty()) return 0;
  std::vector<ArchiveRow> ordered;
  ordered.reserve(rows.size());
  for (auto& [number, row] : rows) ordered.push_back(std::move(row));
  // The stored totals of the recalled sets, each block's decoded once: a recall near a
  // busy group's top finds thousands of sets in each block.
  const auto storedSet = [&](std::int64_t lead) -> const ArchiveStore::SetAggregate* {
    const std::int64_t block = ArchiveBlock::id(lead);
    auto read = storedTotals.find(block);
    if (read == storedTotals.end()) {
      std::unordered_map<std::int64_t, ArchiveStore::SetAggregate> byLead;
      // A recalled set's state is described again when it is saved: the stored ones are not kept.
      for (auto& aggregate : store_.setsOfBlock(block, [](const ArchiveStore::SetAggregate&) { return false; })) byLead.insert_or_assign(aggregate.lead, std::move(aggregate));
      read = storedTotals.emplace(block, std::move(byLead)).first;
    }
    const auto found = read->second.find(lead);
    return found == read->second.end() ? nullptr : &found->second;
  };
  linkStored(ordered, lanes_[laneNumber], storedSet);
  return static_cast<std::int64_t>(ordered.size());
}

void ArchiveIngest::reachStored(const ArchiveRowClass& facts, int laneNumber) {
  if (!reach_ || reach_->lane() != laneNumber) return;
  const std::uint64_t key = facts.setKey != 0 ? facts.setKey : facts.fileKey;
  if (key == 0) return;
  linkReached(reach_->take(key));
}

void ArchiveIngest::linkReached(const StoredReach::Taken& sets) {
  if (sets.empty()) return;
  // The sets that can be are taken up from their states, the others linked from their rows
  // (a busy key's sets lie far apart, and only one of them may reach past the ranges).
  StoredReach::Taken fromStates;
  absl::InlinedVector<std::int64_t, 4> fromRows;
  for (const ArchiveStore::SetAggregate* set : sets) {
    if (restorable(*set)) {
      fromStates.push_back(set);
    } else {
      fromRows.push_back(set->lead);
    }
  }
  std::vector<ArchiveRow> rows = fromRows.empty() ? std::vector<ArchiveRow>{} : reach_->rowsOf(store_, fromRows);
  // Rows of a file some set taken up holds a run of could join that run, as they may when
  // every row is linked in order: then every row is.
  std::map<std::uint64_t, std::int64_t> lastRowOfKey;
  if (!fromStates.empty() && !rows.empty()) {
    std::unordered_set<std::uint64_t> stateFiles;
    for (const auto* set : fromStates) {
      for (const ArchiveRunState::File& file : set->runs->files) stateFiles.insert(file.key);
    }
    const bool filesMeet = std::any_of(rows.begin(), rows.end(), [&](const ArchiveRow& row) {
      ArchiveRow read = row;  // linking classifies the row itself
      const ArchiveRowClass facts = ArchiveRowClass::classify(read);
      if (facts.setKey != 0) lastRowOfKey[facts.setKey] = row.number;  // rows ascend
      return facts.fileKey != 0 && stateFiles.contains(facts.fileKey);
    });
    if (filesMeet) {
      fromStates.clear();
      lastRowOfKey.clear();
      std::vector<std::int64_t> leads;
      for (const ArchiveStore::SetAggregate* set : sets) leads.push_back(set->lead);
      rows = reach_->rowsOf(store_, leads);
    }
  }
  ListedLast listed;
  if (!fromStates.empty()) listed = restoreReached(fromStates);
  if (rows.empty()) return;
  Lane& lane = lanes_[reach_->lane()];
  linkStored(rows, lane, [&](std::int64_t lead) { return reach_->stored(lead); });
  // Linking turned each key's slot to the set of its last row; a set taken up whose rows end
  // later has it back, as linking every row in order would leave it.
  for (const Listed& last : listed) {
    const auto row = lastRowOfKey.find(last.key);
    if (row != lastRowOfKey.end() && row->second < last.last) list(lane, last.key, last.set);
  }
}

void ArchiveIngest::linkStored(std::vector<ArchiveRow>& rows, Lane& runs,
                               const std::function<const ArchiveStore::SetAggregate*(std::int64_t)>& storedSet) {
  recalledRows_ += static_cast<std::int64_t>(rows.size());
  const Counts countsBefore = counts_;
  auto fileHook = std::exchange(onFile, nullptr);
  StoredLinking entered;
  linkingStored_ = &entered;
  struct Unset {
    StoredLinking*& at;
    ~Unset() { at = nullptr; }
  } unset{linkingStored_};

  std::map<std::int64_t, std::int64_t> storedLeadOf;  // new lead -> stored lead
  // A stored row is linked only into the set it is stored in: rows are never rewritten, so
  // a set the ingest would now find under one key but that was stored as several (the keys
  // of an older version told them apart) stays several, each with its own totals, and no set
  // counts a row that points elsewhere. The lane's slot of a key is turned to the stored set
  // of each row before it links; after the recall it holds the one recalled last, which new
  // files of that set join.
  std::map<std::pair<std::uint64_t, std::int64_t>, std::shared_ptr<SetRun>> recalledSets;
  for (ArchiveRow& row : rows) {
    const std::int64_t number = row.number;
    storedIDs_.note(row);
    const std::int64_t storedLead = ArticleNumbers::subtract(number, row.setRef);
    row.setRef = 0;
    const ArchiveRowClass facts = ArchiveRowClass::classify(row);
    if (facts.setKey != 0) {
      const auto own = recalledSets.find({facts.setKey, storedLead});
      std::shared_ptr<SetRun> wanted = own == recalledSets.end() ? nullptr : own->second;
      const auto slot = runs.sets.find(facts.setKey);
      const std::shared_ptr<SetRun> current = slot == runs.sets.end() ? nullptr : slot->second;
      if (current != wanted) {
        if (current) current->listed = false;
        if (wanted) {
          wanted->listed = true;
          runs.sets.insert_or_assign(facts.setKey, std::move(wanted));
        } else {
          runs.sets.erase(slot);
        }
      }
    }
    link(row, runs, facts);
    const std::int64_t newLead = ArticleNumbers::subtract(number, row.setRef);
    const auto linked = byLead_.find(newLead);
    if (linked == byLead_.end()) continue;
    storedLeadOf.emplace(newLead, storedLead);
    if (facts.setKey != 0) recalledSets[{facts.setKey, storedLead}] = linked->second;
  }
  for (const auto& [newLead, storedLead] : storedLeadOf) {
    const auto found = byLead_.find(newLead);
    if (found == byLead_.end()) continue;
    const auto set = found->second;
    byLead_.erase(found);
    dirty_.erase(newLead);
    // Another set already answers to the stored lead: this one stays reachable only from
    // its file runs and its lane.
    if (newLead != storedLead && byLead_.contains(storedLead)) continue;
    if (const ArchiveStore::SetAggregate* stored = storedSet(storedLead)) {
      // Totals saved before keys were kept take the key the set is found under now.
      const std::uint64_t key = set->agg.key;
      set->agg = *stored;
      if (set->agg.key == 0) set->agg.key = key;
    } else {
      set->agg.lead = storedLead;
    }
    byLead_[storedLead] = set;
  }
  for (const std::int64_t lead : entered.dirty) dirty_.erase(lead);
  for (const std::int64_t lead : entered.unsaved) unsaved_.erase(lead);
  counts_ = countsBefore;
  onFile = std::move(fileHook);
}

}  // namespace plimsa
