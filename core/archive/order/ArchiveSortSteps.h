// The steps of building a sort-order file that need no thread or clock: the plan of sealed
// blocks, taking over a stored plan, finding the finished runs in a build folder, the
// sorted entries of a run from scanned rows, and the merge of runs into the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/archive/format/ArchiveSetTotals.h"
#include "core/archive/format/SubBlock.h"
#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveSortPlan.h"
#include "core/archive/order/ArchiveSortRun.h"
#include "core/archive/read/ArchiveUnit.h"

namespace plimsa::ArchiveSortSteps {

struct PlanBlock {
  std::int64_t id = 0;  // a unit's base >> 16
  ArchiveSortFile::Fingerprint fingerprint;
  std::vector<ArchiveUnit> units;  // ascending base
  std::int64_t rows = 0;           // listed rows of those units
};

// Blocks in ascending id holding the units with listed rows (units ascending by base).
std::vector<PlanBlock> plan(const std::vector<ArchiveUnit>& units, const std::map<std::int64_t, std::uint32_t>& setsMarks);

// The fresh blocks the stored plan names, in stored order, when every stored record still
// has its block with an equal fingerprint and the list is not empty; none otherwise.
std::optional<std::vector<PlanBlock>> takeOver(const ArchiveSortPlan::Blocks& stored, const std::vector<PlanBlock>& fresh);

ArchiveSortPlan::Blocks records(const std::vector<PlanBlock>& plan);

// The chain of finished runs "run-a-b" from a = 0, each starting where the previous ended.
std::vector<std::pair<std::int64_t, std::int64_t>> finishedRuns(const std::filesystem::path& buildFolder);
std::string runName(std::int64_t first, std::int64_t end);

// Lead article number -> aggregate, per block.
using SetTables = std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, ArchiveSetAggregate>>;

// The entries of one run being built, texts in one shared buffer.
struct RunEntries {
  std::vector<ArchiveSortRunEntry> entries;
  std::vector<std::uint8_t> texts;
  // Poster keys by From text, made once per distinct poster: a run meets few posters many
  // times, and folding the text is the costly part of a key. Emptied when it grows large.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, ArchiveSortKey, TextHash, std::equal_to<>> posterKeys;
  std::size_t posterKeysLimit = 65536;

  // Adds the listed rows of a scanned unit of block `block`; `sets` may lack the block.
  void add(ArchiveSortOrder order, std::int64_t block, const SubBlock& rows, const SetTables& sets);
  // Into the one order of sort keys: key, text, article number.
  void sort();
};

// The columns a run's scan must deliver for the order.
ArchiveColumns scanColumns(ArchiveSortOrder order);

// Merges the runs (already sorted) into `writer`-ready order and writes the file at `url`.
// `pause` is asked every `pauseEvery` entries; true stops and gives false. `progress` takes
// the share of entries merged.
struct MergeResult {
  std::int64_t entries = 0;
  bool paused = false;
};
MergeResult merge(const std::vector<std::filesystem::path>& runs, ArchiveSortOrder order, const std::filesystem::path& url,
                  std::int64_t base, int width, const ArchiveSortPlan::Blocks& fingerprints,
                  const std::function<bool()>& pause, const std::function<void(double)>& progress,
                  std::int64_t pauseEvery = 1048576);

}  // namespace plimsa::ArchiveSortSteps
