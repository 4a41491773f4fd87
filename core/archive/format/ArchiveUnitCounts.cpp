#include "core/archive/format/ArchiveUnitCounts.h"

#include <algorithm>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveReader.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/SubBlock.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

std::int64_t ArchiveUnitCounts::listed() const noexcept {
  std::int64_t sum = 0;
  for (const auto v : cells) sum += v;
  return sum;
}

ArchiveUnitCounts ArchiveUnitCounts::of(std::span<const ArchiveRow> rows) {
  return of(
      rows.size(), [&](std::size_t i) { return rows[i].kind; }, [&](std::size_t i) { return rows[i].setRef; },
      [&](std::size_t i) { return rows[i].flags; }, [&](std::size_t i) { return rows[i].date; });
}

ArchiveUnitCounts ArchiveUnitCounts::of(const SubBlock& block) {
  return of(
      block.count(), [&](std::size_t i) { return block.kinds[i]; }, [&](std::size_t i) { return block.setRefs[i]; },
      [&](std::size_t i) { return block.flags[i]; }, [&](std::size_t i) { return block.dates[i]; });
}

std::vector<ArchiveUnitCounts> ArchiveUnitCounts::ofBlock(std::int64_t block, std::span<const ArchiveRow> rows) {
  std::vector<ArchiveUnitCounts> out;
  out.reserve(ArchiveBlock::subBlocks);
  std::size_t s = 0;
  for (int i = 0; i < ArchiveBlock::subBlocks; ++i) {
    const auto bound = static_cast<std::int64_t>((static_cast<std::uint64_t>(block) << 16) |
                                                 (static_cast<std::uint64_t>(i) << 13) | 8191u);
    std::size_t e = s;
    while (e < rows.size() && rows[e].number <= bound) ++e;
    out.push_back(of(rows.subspan(s, e - s)));
    s = e;
  }
  return out;
}

Bytes ArchiveUnitCounts::encodeList(std::span<const ArchiveUnitCounts> counts) {
  Bytes out;
  out.reserve(2 + 16 * counts.size());
  out.push_back(1);
  Varint::append(counts.size(), out);
  for (const auto& c : counts) {
    for (const auto v : c.cells) Varint::append(v, out);
    Varint::append(c.undated, out);
    Varint::append(ZigZag::encode(c.dateMin), out);
    Varint::append(ZigZag::encode(c.dateMedian), out);
    Varint::append(ZigZag::encode(c.dateMax), out);
  }
  return out;
}

std::vector<ArchiveUnitCounts> ArchiveUnitCounts::decodeList(ByteView blob, std::int64_t block) {
  const std::string where = "list counts of block " + decimal(block);
  ArchiveReader r(blob, where);
  if (r.byte() != 1) r.fail(": version");
  const std::size_t entries = r.count(ArchiveBlock::subBlocks);
  std::vector<ArchiveUnitCounts> out(entries);
  for (auto& c : out) {
    for (auto& v : c.cells) v = static_cast<std::uint32_t>(r.count(ArchiveSubBlock::span));
    c.undated = static_cast<std::uint32_t>(r.count(ArchiveSubBlock::span));
    c.dateMin = r.zigzag();
    c.dateMedian = r.zigzag();
    c.dateMax = r.zigzag();
  }
  if (!r.atEnd() || entries != ArchiveBlock::subBlocks) r.fail(": length");
  return out;
}

}  // namespace plimsa
