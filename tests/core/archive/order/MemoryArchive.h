// An archive held in memory for the order and title builders' tests.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <algorithm>
#include <unordered_map>

#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/read/ArchiveListRow.h"
#include "support/SyntheticRows.h"
#include "core/archive/read/ArchiveReadSource.h"

namespace plimsa::test {

// An archive in memory: every row in a sealed unit of 8192 numbers, blocks of 65536.
class MemorySource final : public ArchiveReadSource {
 public:
  // Rows stay in the order they were added: units() and rows() group them by number but never sort
  // inside a unit.
  std::vector<ArchiveRow> all;
  std::map<std::int64_t, std::vector<ArchiveSetAggregate>> setTotals;
  std::map<std::int64_t, std::uint32_t> crcs;  // per block; 1 when absent
  std::vector<std::int64_t> marks;
  std::atomic<int> scans = 0;  // rows() runs on several threads under scan

  std::vector<ArchiveUnit> units() override {
    std::map<std::int64_t, std::vector<ArchiveRow>> byBase;
    // Integer division rounds a number down to its unit's base, so 20000 gives 16384. The map then
    // yields the units in ascending order of base.
    for (const auto& row : all) byBase[row.number / 8192 * 8192].push_back(row);
    std::vector<ArchiveUnit> out;
    for (const auto& [base, unitRows] : byBase) {
      ArchiveUnit unit(base, ArchiveUnitCounts::of(unitRows));
      ArchiveStore::BlockInfo info;
      info.id = base >> 16;
      // The contains() test comes first because operator[] would insert a zero entry for a block
      // without one.
      info.crc = crcs.contains(info.id) ? crcs[info.id] : 1;
      unit.block = info;
      out.push_back(unit);
    }
    return out;
  }
  ArchiveReadRows rows(const ArchiveUnit& unit) override {
    std::vector<ArchiveRow> unitRows;
    // The rows are gathered before the lock is taken, so `all` must not change while threads scan.
    for (const auto& row : all) {
      if (row.number / 8192 * 8192 == unit.base) unitRows.push_back(row);
    }
    std::lock_guard guard(lock_);
    ++scans;
    return {ArchiveUnitRows(std::move(unitRows)), 0};
  }
  std::vector<ArchiveSetAggregate> sets(std::int64_t block) override {
    return setTotals.contains(block) ? setTotals[block] : std::vector<ArchiveSetAggregate>{};
  }
  std::vector<ArchiveStore::Range> covered(std::int64_t, std::int64_t) override { return {}; }
  std::vector<std::int64_t> mark() override { return marks; }

 private:
  std::mutex lock_;
};

// Listed rows spread over `blocks` blocks from `firstBlock`, with set totals for some leads.
inline void fill(MemorySource& source, int blocks, std::int64_t perBlock, int firstBlock = 0) {
  auto stream = busyStream(perBlock);
  stream.partsPerFile = 2;
  stream.filesPerSet = 1;
  for (int b = firstBlock; b < firstBlock + blocks; ++b) {
    for (auto row : syntheticRows(stream, 1, perBlock)) {
      // Odd blocks are shifted by 9000, more than one unit of 8192, so their rows fall at other
      // places in the units than those of even blocks.
      row.number += std::int64_t{b} * 65536 + (b % 2) * 9000;
      source.all.push_back(row);
      // Numbers divisible by three get no totals, so the orders also meet multipart rows whose set
      // is unknown.
      if (ArchiveListed::isListed(row.kind, row.setRef) && row.partTotal >= 2 && row.number % 3 != 0) {
        // The block comes from the final number, not from b, because the shift above can move a
        // row. Number 7 gets 3 of 3 parts, number 8 gets 0 of 3.
        source.setTotals[row.number >> 16].push_back(
            {.lead = row.number, .partsSeen = row.number % 4, .partsTotal = 3, .files = 1, .bytes = row.number % 900,
             .dateHi = 1'700'000'000 + row.number % 50});
      }
    }
  }
}

// Computes the order the slow way, by keying and sorting every listed row at once, as a reference
// for the builders. If a lead has several totals, the last one read wins.
inline std::vector<std::int64_t> expected(MemorySource& source, ArchiveSortOrder order) {
  std::unordered_map<std::int64_t, ArchiveSetAggregate> byLead;
  for (const auto& [block, sets] : source.setTotals) {
    for (const auto& set : sets) byLead[set.lead] = set;
  }
  std::vector<std::pair<ArchiveSortKey, std::int64_t>> keyed;
  for (const auto& row : source.all) {
    if (!ArchiveListed::isListed(row.kind, row.setRef)) continue;
    ArchiveListRow listRow;
    listRow.row = row;
    // A row with neither several parts nor several files keeps an empty set, even if totals exist
    // under its number.
    if (row.partTotal >= 2 || row.setTotal >= 2) {
      if (const auto found = byLead.find(row.number); found != byLead.end()) listRow.set = found->second;
    }
    keyed.emplace_back(archiveSortKey(listRow, order), row.number);
  }
  // Sorting by number first lets the stable sort below leave rows with equal keys in ascending
  // number order.
  std::ranges::sort(keyed, [](const auto& a, const auto& b) { return a.second < b.second; });
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    // The text is compared only when the integer keys are equal.
    if (a.first.key != b.first.key) return a.first.key < b.first.key;
    return compareBytes(a.first.text, b.first.text) < 0;
  });
  std::vector<std::int64_t> numbers;
  for (const auto& [key, number] : keyed) numbers.push_back(number);
  return numbers;
}

}  // namespace plimsa::test
