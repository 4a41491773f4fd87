/*
 * Supplies the default behaviour of a read source on top of what a concrete one implements:
 * scanEach calls scan, scan calls rows for each unit, and unitSubBlock brings either storage form
 * of those rows into columns with a token filter.
 */
#include "core/archive/read/ArchiveReadSource.h"

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

SubBlock unitSubBlock(std::int64_t base, const ArchiveUnitRows& rows) {
  if (rows.storage() == ArchiveUnitRows::Storage::sub) return rows.subBlock();
  const Bytes bytes = ArchiveSubBlock::encode(rows.rowArray(), base, ColumnCodec::stored);
  return ArchiveSubBlock::decode(bytes, base, "stretch " + decimal(base));
}

std::vector<ArchiveScanned> ArchiveReadSource::scan(std::span<const ArchiveUnit> units, ArchiveColumns,
                                                    const ArchiveMayMatch& mayMatch) {
  std::vector<ArchiveScanned> out;
  out.reserve(units.size());
  for (const ArchiveUnit& unit : units) {
    ArchiveReadRows read = rows(unit);
    SubBlock sub = unitSubBlock(unit.base, read.rows);
    ArchiveScanned scanned;
    scanned.bytes = read.bytes;
    // An empty function must not be called, so it is tested first. A ruled-out unit still reports
    // the bytes read for it.
    if (!mayMatch || mayMatch(sub.tokens)) scanned.rows = std::move(sub);
    out.push_back(std::move(scanned));
  }
  return out;
}

void ArchiveReadSource::scanEach(std::span<const ArchiveUnit> units, ArchiveColumns columns,
                                 const ArchiveMayMatch& mayMatch, ArchiveScanScratch&, const ArchiveScanVisit& visit) {
  const std::vector<ArchiveScanned> scanned = scan(units, columns, mayMatch);
  // Visiting starts only after the whole slice has been scanned, so all its results are in memory
  // at once.
  for (std::size_t k = 0; k < scanned.size(); ++k) visit(k, scanned[k].rows ? &*scanned[k].rows : nullptr, scanned[k].bytes);
}

std::vector<ArchiveUnit> ArchiveReadSource::sealedUnits() {
  std::vector<ArchiveUnit> out;
  for (ArchiveUnit& unit : units()) {
    if (!unit.held) out.push_back(std::move(unit));
  }
  return out;
}

std::map<std::int64_t, std::uint32_t> ArchiveReadSource::setsMarks() { return {}; }

}  // namespace plimsa
