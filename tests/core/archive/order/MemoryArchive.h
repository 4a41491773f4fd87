// An archive held in memory for the order and title builders' tests.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/read/ArchiveReadSource.h"

namespace plimsa::test {

// An archive in memory: every row in a sealed unit of 8192 numbers, blocks of 65536.
class MemorySource final : public ArchiveReadSource {
 public:
  std::vector<ArchiveRow> all;
  std::map<std::int64_t, std::vector<ArchiveSetAggregate>> setTotals;
  std::map<std::int64_t, std::uint32_t> crcs;  // per block; 1 when absent
  std::vector<std::int64_t> marks;
  int scans = 0;

  std::vector<ArchiveUnit> units() override {
    std::map<std::int64_t, std::vector<ArchiveRow>> byBase;
    for (const auto& row : all) byBase[row.number / 8192 * 8192].push_back(row);
    std::vector<ArchiveUnit> out;
    for (const auto& [base, unitRows] : byBase) {
      ArchiveUnit unit(base, ArchiveUnitCounts::of(unitRows));
      ArchiveStore::BlockInfo info;
      info.id = base >> 16;
      info.crc = crcs.contains(info.id) ? crcs[info.id] : 1;
      unit.block = info;
      out.push_back(unit);
    }
    return out;
  }
  ArchiveReadRows rows(const ArchiveUnit& unit) override {
    std::vector<ArchiveRow> unitRows;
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

}  // namespace plimsa::test
