// The state of a set's runs kept with its totals, and a later fetch taking a stored set up
// again from it: the set and its open file runs come back as linking the set's stored rows
// again would leave them, with no row read and no subject parsed.
#include <algorithm>

#include <absl/container/inlined_vector.h>

#include "core/base/HashKeySort.h"
#include "core/refresh/archive/ArchiveIngest.h"

namespace plimsa {
namespace {

// Room for `more` entries made at once, doubling as inserting would: a table that grows while
// thousands of sets are taken up moves every node at each step.
template <class Map>
void roomFor(Map& map, std::size_t more) {
  const std::size_t wanted = map.size() + more;
  if (static_cast<float>(wanted) > static_cast<float>(map.bucket_count()) * map.max_load_factor()) {
    map.reserve(std::max(wanted, 2 * map.size()));
  }
}

// The same for a list: a busy key's lists grow by thousands of sets, one set at a time.
template <class T>
void roomFor(std::vector<T>& list, std::size_t more) {
  const std::size_t wanted = list.size() + more;
  if (wanted > list.capacity()) list.reserve(std::max(wanted, 2 * list.capacity()));
}

}  // namespace

ArchiveStore::SetAggregate ArchiveIngest::savedTotals(SetRun& set) {
  ArchiveStore::SetAggregate out = set.agg;
  out.runs = nullptr;
  if (out.key == 0) return out;
  if (set.saved) {
    out.runs = set.saved;
    return out;
  }
  auto state = std::make_shared<ArchiveRunState>();
  state->fileTotal = set.fileTotal;
  state->fileNumbers = set.fileNumbers.sorted();
  state->filesComplete = set.filesComplete;
  state->files.reserve(set.runs.size());
  for (const FileRun* run : set.runs) {
    state->files.push_back({run->key, run->lead, run->total, run->seen.sorted(), run->first, run->last, run->dateLo,
                            run->dateHi});
  }
  std::stable_sort(state->files.begin(), state->files.end(),
                   [](const ArchiveRunState::File& a, const ArchiveRunState::File& b) { return a.lead < b.lead; });
  set.saved = state;
  out.runs = std::move(state);
  return out;
}

bool ArchiveIngest::restorable(const ArchiveStore::SetAggregate& set) const {
  if (!set.runs || set.key == 0 || !reach_->holds(set.firstNumber, set.lastNumber) || byLead_.contains(set.lead)) {
    return false;
  }
  // Runs of the lane its rows would meet: linking decides where they go.
  const auto lane = lanes_.find(reach_->lane());
  if (lane == lanes_.end()) return true;
  return std::none_of(set.runs->files.begin(), set.runs->files.end(), [&](const ArchiveRunState::File& file) {
    const auto runs = lane->second.files.find(file.key);
    return runs != lane->second.files.end() && !runs->second.empty();
  });
}

ArchiveIngest::ListedLast ArchiveIngest::restoreReached(std::span<const ArchiveStore::SetAggregate* const> stored) {
  Lane& lane = lanes_[reach_->lane()];
  // The lane reaches a key's set whose stored rows end last, as linking them in order leaves it.
  ListedLast lastByKey;
  absl::InlinedVector<std::shared_ptr<FileRun>, 16> files;
  std::size_t fileCount = 0;
  for (const ArchiveStore::SetAggregate* totals : stored) fileCount += totals->runs->files.size();
  files.reserve(fileCount);
  roomFor(lane.files, fileCount);
  roomFor(byLead_, stored.size());
  roomFor(unnoted_, stored.size());
  for (const ArchiveStore::SetAggregate* totals : stored) {
    const ArchiveRunState& state = *totals->runs;
    auto set = std::make_shared<SetRun>();
    set->agg = *totals;
    set->agg.runs = nullptr;
    set->fileTotal = state.fileTotal;
    for (const std::int64_t number : state.fileNumbers) set->fileNumbers.insert(number);
    set->filesComplete = state.filesComplete;
    std::int64_t covered = 0;
    set->runs.reserve(state.files.size());
    // The set's open runs come back in one array, which they share until the last of them
    // is let go: thousands of sets taken up at once would otherwise cost an allocation and a
    // free for every file. The last run takes the array's own hold on it: each count a run
    // or the set adds is a locked instruction, which waits for every store before it, and the
    // thousands of sets just built are all stores. A set without open runs makes none: a
    // shared_ptr made from a null pointer still allocates its count.
    std::shared_ptr<FileRun[]> together;
    if (!state.files.empty()) together.reset(new FileRun[state.files.size()]);
    for (std::size_t i = 0; i < state.files.size(); ++i) {
      const ArchiveRunState::File& file = state.files[i];
      FileRun* const at = &together[i];
      std::shared_ptr<FileRun> run = i + 1 < state.files.size() ? std::shared_ptr<FileRun>(together, at)
                                                                 : std::shared_ptr<FileRun>(std::move(together), at);
      run->key = file.key;
      run->lead = file.lead;
      run->total = file.total;
      run->set = set;
      for (const std::int64_t part : file.seen) run->seen.insert(part);
      run->first = file.first;
      run->last = file.last;
      run->dateLo = file.dateLo;
      run->dateHi = file.dateHi;
      covered += static_cast<std::int64_t>(file.seen.size());
      set->runs.push_back(run.get());
      ++set->openFiles;
      files.push_back(std::move(run));
    }
    if (state.fileTotal != 0) lastByKey.push_back({totals->key, totals->lastNumber, set});
    byLead_[totals->lead] = std::move(set);
    recalledRows_ += totals->partsSeen;
    // Parts of runs let go before the state was saved are in no run of it: their message-ids
    // are noted now, as no later line can tell it may be one of them.
    const std::int64_t wholes = totals->files - static_cast<std::int64_t>(state.files.size());
    if (covered + wholes != totals->partsSeen) {
      const std::int64_t lead = totals->lead;
      for (const ArchiveRow& row : reach_->idRowsOf(store_, std::span(&lead, 1))) storedIDs_.note(row);
    } else {
      unnoted_[totals->key].add({totals->lead, totals->dateLo, totals->dateHi, totals->runs});
    }
  }
  // A set's runs come by lead, and most keys have one set: in order already.
  const auto byLead = [](const std::shared_ptr<FileRun>& a, const std::shared_ptr<FileRun>& b) { return a->lead < b->lead; };
  if (!std::is_sorted(files.begin(), files.end(), byLead)) std::stable_sort(files.begin(), files.end(), byLead);
  for (auto& run : files) lane.files[run->key].push_back(std::move(run));
  // Of a key's sets the first to end last, as linking their rows in order leaves it.
  if (lastByKey.size() > 1) {
    std::stable_sort(lastByKey.begin(), lastByKey.end(), [](const Listed& a, const Listed& b) {
      return a.key != b.key ? a.key < b.key : a.last > b.last;
    });
    lastByKey.erase(std::unique(lastByKey.begin(), lastByKey.end(),
                                [](const Listed& a, const Listed& b) { return a.key == b.key; }),
                    lastByKey.end());
  }
  for (const Listed& last : lastByKey) list(lane, last.key, last.set);
  return lastByKey;
}

void ArchiveIngest::list(Lane& lane, std::uint64_t key, const std::shared_ptr<SetRun>& set) {
  auto& slot = lane.sets[key];
  if (slot) slot->listed = false;
  slot = set;
  slot->listed = true;
}

void ArchiveIngest::UnnotedOfKey::add(Unnoted one) {
  const auto at = static_cast<std::uint32_t>(sets.size());
  roomFor(parts, one.state->files.size());
  roomFor(wholes, one.state->fileNumbers.size());
  for (std::size_t i = 0; i < one.state->files.size(); ++i) {
    const ArchiveRunState::File& file = one.state->files[i];
    Part part{file.key, at, static_cast<std::uint32_t>(i), &file.seen};
    if (!file.seen.empty()) {
      const auto [lo, hi] = std::minmax_element(file.seen.begin(), file.seen.end());
      part.firstSeen = *lo;
      part.lastSeen = *hi;
    }
    parts.push_back(part);
  }
  for (const std::int64_t number : one.state->fileNumbers) wholes.emplace_back(number, at);
  sets.push_back(std::move(one));
  partsSorted = wholesSorted = false;
  ++left;
}

void ArchiveIngest::noteRepeated(const ArchiveRowClass& facts, const ArchiveRow& row) {
  if (unnoted_.empty() || !reach_) return;
  const std::uint64_t key = facts.setKey != 0 ? facts.setKey : facts.fileKey;
  if (key == 0) return;
  const auto found = unnoted_.find(key);
  if (found == unnoted_.end()) return;
  UnnotedOfKey& ofKey = found->second;
  // A key's few file runs are looked through as they came, which is the sorted order among
  // those of one file key (by set, then file): sorting a few dozen random keys misses a guess
  // at every other step. A busy key's many are sorted, once.
  constexpr std::size_t kScanned = 32;
  const bool scanned = ofKey.parts.size() <= kScanned;
  const bool undated = row.flags.contains(ArchiveFlags::unknownDate);
  const auto repeats = [&](std::uint32_t at) {
    Unnoted& one = ofKey.sets[at];
    if (one.noted) return;
    // An article keeps its date under a new number, and a set's dates span every dated row of
    // it: a dated line outside them is none of its rows.
    if (!undated && (row.date < one.dateLo || row.date > one.dateHi)) return;
    // Nor is it one unless a row of the set carries its date (a busy key's set can span
    // tens of thousands of numbers, and its message-ids many sub-blocks).
    if (!undated && !reach_->holdsDated(store_, one.lead, row.date)) return;
    one.noted = true;
    --ofKey.left;
    for (const ArchiveRow& stored : reach_->idRowsOf(store_, std::span(&one.lead, 1))) storedIDs_.note(stored);
  };
  // A whole post repeats a file number; a part repeats a part of a file run (every stored
  // part is in one, or the set's message-ids were noted when it was taken up).
  if (facts.total < 2) {
    if (!facts.fileCounter) return;
    if (!ofKey.wholesSorted) {
      sortBySmallFirst(ofKey.wholes);
      ofKey.wholesSorted = true;
    }
    auto at = std::lower_bound(ofKey.wholes.begin(), ofKey.wholes.end(), std::pair{facts.fileNo, std::uint32_t{0}});
    for (; at != ofKey.wholes.end() && at->first == facts.fileNo; ++at) repeats(at->second);
  } else {
    const auto repeatsPart = [&](const UnnotedOfKey::Part& part) {
      if (facts.part < part.firstSeen || facts.part > part.lastSeen) return;
      if (std::binary_search(part.seen->begin(), part.seen->end(), facts.part)) repeats(part.set);
    };
    if (scanned) {
      for (const UnnotedOfKey::Part& part : ofKey.parts) {
        if (part.key == facts.fileKey) repeatsPart(part);
      }
    } else {
      if (!ofKey.partsSorted) {
        std::sort(ofKey.parts.begin(), ofKey.parts.end());
        ofKey.partsSorted = true;
      }
      auto at = std::lower_bound(ofKey.parts.begin(), ofKey.parts.end(), UnnotedOfKey::Part{facts.fileKey});
      for (; at != ofKey.parts.end() && at->key == facts.fileKey; ++at) repeatsPart(*at);
    }
  }
  if (ofKey.left == 0) unnoted_.erase(found);
}

}  // namespace plimsa
