/*
 * Holds the stages of building an order file: plan groups an archive's units into blocks,
 * RunEntries collects and sorts the rows of a stretch, and merge joins the finished runs into the
 * final file. takeOver and finishedRuns let a later build continue, the first by checking a stored
 * plan against the current archive, the second by finding which runs already exist. Rows compare
 * by archiveSortsBefore or by a radix sort that gives the same order, and merge depends on that,
 * as it assumes sorted runs.
 */
#include "core/archive/order/ArchiveSortSteps.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveSortWriter.h"
#include "core/base/text/Decimal.h"

namespace plimsa::ArchiveSortSteps {

std::vector<PlanBlock> plan(const std::vector<ArchiveUnit>& units, const std::map<std::int64_t, std::uint32_t>& setsMarks) {
  std::vector<PlanBlock> blocks;
  for (const auto& unit : units) {
    const std::int64_t listed = unit.counts.listed();
    if (listed <= 0) continue;
    // Only neighbouring units are joined, so units of one block must arrive next to each other.
    // Units of blocks 7, 7, 9 give two plan blocks, the first with both units of 7; a block whose
    // units list no rows gets no entry.
    if (blocks.empty() || blocks.back().id != unit.blockID()) {
      PlanBlock block;
      block.id = unit.blockID();
      // A unit without block data counts as crc 0 and a block without a mark as sets 0, so a value
      // appearing later changes the fingerprint.
      block.fingerprint.crc = unit.block ? unit.block->crc : 0;
      const auto mark = setsMarks.find(block.id);
      block.fingerprint.sets = mark == setsMarks.end() ? 0 : mark->second;
      blocks.push_back(std::move(block));
    }
    blocks.back().units.push_back(unit);
    blocks.back().rows += listed;
  }
  return blocks;
}

std::optional<std::vector<PlanBlock>> takeOver(const ArchiveSortPlan::Blocks& stored, const std::vector<PlanBlock>& fresh) {
  std::unordered_map<std::int64_t, const PlanBlock*> byID;
  for (const auto& block : fresh) byID.emplace(block.id, &block);
  std::vector<PlanBlock> kept;
  for (const auto& [id, print] : stored) {
    const auto found = byID.find(id);
    // One block that is gone or changed drops the whole stored plan, since the runs were built
    // from it. Blocks found only in fresh are ignored here: stored 1, 2 against fresh 1, 2, 3
    // keeps 1 and 2, in the stored order.
    if (found == byID.end() || found->second->fingerprint != print) return std::nullopt;
    // The fresh block is copied because the stored record has only id and fingerprint, not the
    // units and row count.
    kept.push_back(*found->second);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

ArchiveSortPlan::Blocks records(const std::vector<PlanBlock>& plan) {
  ArchiveSortPlan::Blocks out;
  out.reserve(plan.size());
  for (const auto& block : plan) out.emplace_back(block.id, block.fingerprint);
  return out;
}

std::string runName(std::int64_t first, std::int64_t end) {
  return "run-" + decimal(first) + "-" + decimal(end);
}

std::vector<std::pair<std::int64_t, std::int64_t>> finishedRuns(const std::filesystem::path& buildFolder) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  std::error_code error;
  std::filesystem::directory_iterator it(buildFolder, error);
  // A folder that cannot be opened, such as one not made yet, simply has no finished runs.
  if (error) return {};
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("run-")) continue;
    // Pieces that are no numbers are skipped; exactly two numbers name a run.
    std::vector<std::int64_t> numbers;
    std::string_view rest(name);
    rest.remove_prefix(4);
    while (!rest.empty()) {
      const auto dash = rest.find('-');
      const auto piece = rest.substr(0, dash);
      rest = dash == std::string_view::npos ? std::string_view{} : rest.substr(dash + 1);
      if (piece.empty()) continue;
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      // Requiring the whole piece to parse rejects "8.tmp", so a name like "run-0-8.tmp" is left
      // with one number and is not taken for a finished run.
      if (ec == std::errc{} && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    if (numbers.size() == 2 && numbers[0] < numbers[1]) pairs.emplace_back(numbers[0], numbers[1]);
  }
  std::ranges::sort(pairs);
  std::vector<std::pair<std::int64_t, std::int64_t>> chain;
  for (const auto& pair : pairs) {
    // Only runs that join without a gap from 0 count. Of 0-10, 10-20 and 30-40 the first two are
    // returned; the last would leave 20 to 30 uncovered. When two runs share a start, sorting puts
    // the shorter first and the longer no longer fits.
    if (pair.first == (chain.empty() ? 0 : chain.back().second)) chain.push_back(pair);
  }
  return chain;
}

ArchiveColumns scanColumns(ArchiveSortOrder order) {
  ArchiveColumns columns{ArchiveColumn::kind, ArchiveColumn::setRef, ArchiveColumn::flags, ArchiveColumn::part,
                         ArchiveColumn::setPart, ArchiveColumn::date, ArchiveColumn::bytes};
  // Text columns are asked for only where RunEntries::add reads them, so a new order that uses
  // another column must add it here as well.
  if (order == ArchiveSortOrder::name) columns.insert(ArchiveColumn::subject);
  if (order == ArchiveSortOrder::posterName || order == ArchiveSortOrder::posterEmail) columns.insert(ArchiveColumn::from);
  return columns;
}

void RunEntries::add(ArchiveSortOrder order, std::int64_t block, const SubBlock& rows, const SetTables& sets) {
  const auto table = sets.find(block);
  for (std::size_t i = 0; i < rows.count(); ++i) {
    if (!ArchiveListed::isListed(rows.kinds[i], rows.setRefs[i])) continue;
    const ArchiveSetAggregate* set = nullptr;
    // The set lookup is skipped for rows whose part and set totals are both below 2. With set left
    // null, the keys come from the row's own date and bytes, and completeness is 1.
    if (table != sets.end() && (rows.partTotal(i) >= 2 || rows.setTotal(i) >= 2)) {
      const auto found = table->second.find(rows.numbers[i]);
      if (found != table->second.end()) set = &found->second;
    }
    ArchiveSortKey key;
    switch (order) {
      case ArchiveSortOrder::date: key.key = ArchiveSortKeys::dateKey(rows.dates[i], rows.flags[i], set); break;
      case ArchiveSortOrder::size: key.key = ArchiveSortKeys::sizeKey(rows.bytes[i], set); break;
      case ArchiveSortOrder::completeness:
        key.key = ArchiveSortKey::ratioKey(ArchiveSortKeys::completeness(rows.setTotal(i), set));
        break;
      case ArchiveSortOrder::name: key = ArchiveSortKeys::nameKey(rows.subjects[i]); break;
      case ArchiveSortOrder::posterName:
      case ArchiveSortOrder::posterEmail: {
        const std::string_view from = rows.froms[i];
        // The cache is looked up by the from text alone, while the two poster orders give
        // different keys for the same text, so one RunEntries must be filled for a single order.
        if (const auto known = posterKeys.find(from); known != posterKeys.end()) {
          key = known->second;
        } else {
          key = ArchiveSortKeys::posterKey(from, order);
          // Emptying the full cache bounds its memory and costs only repeated work, because
          // posterKey gives the same result again.
          if (posterKeys.size() >= posterKeysLimit) posterKeys.clear();
          posterKeys.emplace(std::string(from), key);
        }
        break;
      }
    }
    // Checked before the casts below: textAt has 32 bits and textLen 29, so a larger value would
    // be cut silently and point at the wrong text.
    if (texts.size() + key.text.size() > 0xFFFFFFFFu || key.text.size() > ArchiveSortRunEntry::maxTextLen) {
      throw ArchiveError::badRows("sort run: more than 4 GiB of text");
    }
    // The offset is the buffer's size before this text is appended, so the entry must be pushed
    // before the insert below.
    entries.push_back({key.key, rows.numbers[i], static_cast<std::uint32_t>(texts.size()),
                       static_cast<std::uint32_t>(key.text.size()),
                       static_cast<std::uint8_t>(ArchiveListed::cell(rows.flags[i]))});
    texts.insert(texts.end(), key.text.begin(), key.text.end());
  }
}

namespace {

// Stable LSD radix sort by key, a byte a pass; passes where every key has the same byte are
// skipped (the high bytes of dates and sizes mostly are).
void radixByKey(std::vector<ArchiveSortRunEntry>& entries) {
  const std::size_t n = entries.size();
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (const auto& entry : entries) {
    // One scan counts the bytes for all eight passes. The counts stay valid throughout, since a
    // pass only reorders entries.
    for (std::size_t b = 0; b < 8; ++b) ++counts[b][(entry.key >> (8 * b)) & 0xFF];
  }
  std::vector<ArchiveSortRunEntry> other(n);
  for (std::size_t b = 0; b < 8; ++b) {
    auto& count = counts[b];
    // This also covers an empty list, where the zero counts equal n and no pass runs.
    if (std::ranges::any_of(count, [n](std::size_t c) { return c == n; })) continue;
    std::size_t at = 0;
    // Counts become starting positions: 2, 0, 3 turn into 0, 2, 2.
    for (auto& c : count) {
      const auto here = c;
      c = at;
      at += here;
    }
    // Walking forward and advancing the slot after use keeps entries with equal bytes in their
    // earlier order, which both the later passes and the number tie-break depend on.
    for (const auto& entry : entries) other[count[(entry.key >> (8 * b)) & 0xFF]++] = entry;
    entries.swap(other);
  }
}

}  // namespace

void RunEntries::sort() {
  // Without texts the order is key, then number; rows are added by ascending number, so a
  // stable sort by key alone gives it, in a few linear passes instead of comparisons.
  if (texts.empty() && std::ranges::is_sorted(entries, {}, &ArchiveSortRunEntry::number)) {
    radixByKey(entries);
    return;
  }
  const auto* base = texts.data();
  // Sorting moves only the entries; the text buffer stays as it is, so the stored offsets remain
  // right.
  std::ranges::sort(entries, [base](const ArchiveSortRunEntry& a, const ArchiveSortRunEntry& b) {
    return archiveSortsBefore(a.key, {base + a.textAt, a.textLen}, a.number, b.key, {base + b.textAt, b.textLen},
                              b.number);
  });
}

MergeResult merge(const std::vector<std::filesystem::path>& runs, ArchiveSortOrder order, const std::filesystem::path& url,
                  std::int64_t base, int width, const ArchiveSortPlan::Blocks& fingerprints,
                  const std::function<bool()>& pause, const std::function<void(double)>& progress,
                  std::int64_t pauseEvery) {
  // A damaged run would fail every later merge of the same plan, so it is removed before
  // the error goes on: the next build makes that run again.
  const auto guarded = [&runs](std::size_t index, const auto& step) {
    try {
      return step();
    } catch (const ArchiveError& e) {
      if (e.kind() == ArchiveError::Kind::damaged) {
        std::error_code ignored;
        std::filesystem::remove(runs[index], ignored);
      }
      throw;
    }
  };
  std::vector<std::unique_ptr<ArchiveSortRunReader>> readers;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    readers.push_back(guarded(i, [&] { return std::make_unique<ArchiveSortRunReader>(runs[i], order); }));
    // The writer is given the entry count up front, so all runs are opened and their headers
    // checked before it is created.
    total += readers.back()->count();
  }
  ArchiveSortWriter writer(url, order, total, base, width, fingerprints);
  // A min-heap of reader indexes by their current entries; std::*_heap keep a max-heap, so
  // the comparison is reversed.
  const auto after = [&readers](std::size_t a, std::size_t b) {
    const auto& x = *readers[a];
    const auto& y = *readers[b];
    return archiveSortsBefore(y.key(), y.text(), y.number(), x.key(), x.text(), x.number());
  };
  std::vector<std::size_t> heap;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // A run without entries never enters the heap, but this call still verifies its checksum.
    if (guarded(i, [&] { return readers[i]->next(); })) heap.push_back(i);
  }
  std::ranges::make_heap(heap, after);
  MergeResult result;
  while (!heap.empty()) {
    std::ranges::pop_heap(heap, after);
    const std::size_t top = heap.back();
    const auto& reader = *readers[top];
    // The entry must be written before the reader advances, because next overwrites the text this
    // reference points to.
    writer.append(reader.key(), reader.number(), reader.text(), reader.cell());
    ++result.entries;
    // pop_heap has moved this reader to the back, outside the heap, so its entry may change
    // without breaking the heap's order. push_heap then places it by its new entry, while a
    // finished reader is dropped.
    if (guarded(top, [&] { return readers[top]->next(); })) {
      std::ranges::push_heap(heap, after);
    } else {
      heap.pop_back();
    }
    // With pauseEvery at 1000, pause is asked after 1000, 2000 and so on; zero or less turns off
    // both pausing and progress. A pause returns without calling finish, with result.entries
    // holding what was appended so far.
    if (pauseEvery > 0 && result.entries % pauseEvery == 0) {
      if (pause && pause()) {
        result.paused = true;
        return result;
      }
      if (progress) progress(static_cast<double>(result.entries) / static_cast<double>(std::max<std::int64_t>(total, 1)));
    }
  }
  // Reached only after every reader has returned false, so all run checksums have matched before
  // the file is finished.
  writer.finish();
  return result;
}

}  // namespace plimsa::ArchiveSortSteps
