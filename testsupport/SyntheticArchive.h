// SyntheticArchive: header-archive rows made from nothing but the article number, so that
// made-up groups of any size can be listed, searched and counted without a news server or
// an archive on disk. Every row is a pure function of its number.
//
// Rows come in stretches of 8192 numbers (one archive sub-block); a block is 65536 numbers.
// Every 64 positions of a stretch begin with one file of eight parts; the other positions
// hold single-file posts, text posts, descriptions and a few holes. "Wordy" rows carry extra
// subject words (mixed case, accents, encoded words, invalid UTF-8) and sometimes another
// poster, for the text search.
//
// SyntheticArchiveSource serves such stretches through the archive read-source interface.
// Everything here is safe to use from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveSetTotals.h"
#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/read/ArchiveReadSource.h"

namespace plimsa::testsupport {

namespace SyntheticArchive {

// The date of stretch 0 (Unix seconds).
inline constexpr std::int64_t t0 = 1'760'000'000;
inline constexpr std::int64_t stretchSpan = 8192;
inline constexpr std::int64_t blockSpan = 65536;

// What one position inside a stretch holds.
struct Slot {
  bool hole = false;
  ArchiveKind kind = ArchiveKind::file;
  ArchiveFlags flags;
  std::uint32_t part = 0;
  std::uint32_t partTotal = 0;
  std::int64_t setRef = 0;
  std::int64_t dateOffset = 0;
};

// The SplitMix64 finaliser, and the hash of a value (the finaliser of value + golden ratio).
std::uint64_t mix(std::uint64_t x) noexcept;
std::uint64_t hash(std::uint64_t value) noexcept;

// The slot at position 0 ... 8191 of every stretch.
const Slot& slot(std::int64_t position);

// Each stretch is 2457 seconds later than the one before.
std::int64_t stretchDate(std::int64_t number) noexcept;

std::optional<ArchiveRow> row(std::int64_t number);
std::optional<ArchiveRow> wordyRow(std::int64_t number);
// The rows of the numbers start ... start + 8191 (or of a block) that are not holes, ascending.
std::vector<ArchiveRow> stretch(std::int64_t start);
std::vector<ArchiveRow> wordyStretch(std::int64_t start);
std::vector<ArchiveRow> block(std::int64_t id);
std::vector<ArchiveRow> wordyBlock(std::int64_t id);
// One aggregate per eight-part file of the block, ascending by lead.
std::vector<ArchiveSetAggregate> sets(std::int64_t block);
// The counts of the stretch starting at `start`.
ArchiveUnitCounts counts(std::int64_t start);

}  // namespace SyntheticArchive

class SyntheticArchiveSource : public ArchiveReadSource {
 public:
  // As many whole stretches as `rows` fills (at least one), from `first` rounded down to a
  // multiple of 8192.
  SyntheticArchiveSource(std::int64_t rows, std::int64_t first = 0, bool wordy = false);

  std::int64_t stretches() const noexcept { return stretches_; }
  std::int64_t first() const noexcept { return first_; }
  bool wordy() const noexcept { return wordy_; }

  std::vector<ArchiveUnit> units() override;
  ArchiveReadRows rows(const ArchiveUnit& unit) override;
  std::vector<ArchiveSetAggregate> sets(std::int64_t block) override;
  std::vector<ArchiveStore::Range> covered(std::int64_t from, std::int64_t to) override;
  std::vector<std::int64_t> mark() override;

 private:
  std::int64_t stretches_;
  std::int64_t first_;
  bool wordy_;
};

}  // namespace plimsa::testsupport
