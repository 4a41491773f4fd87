// The answers the engine's archive operations hand to the interface: where go-to-date
// landed (ArchiveLanding), which article numbers an archive holds in which state
// (ArchiveCoverage), the archive's size and shape (ArchiveStats), where a date falls in its
// blocks (ArchivePage), how a sort-order file compares with a plain sort (ArchiveSortCheck),
// what a text search found and cost (ArchiveSearchCount) and what a clear took off
// (ArchiveClearReport). Plain values: copies share nothing with the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/read/ArchiveMatcher.h"
#include "core/db/ArchiveCleared.h"
#include "core/db/HeaderProgress.h"
#include "core/db/ListWindowRecords.h"

namespace plimsa {

// A closed range of article numbers or dates, first <= last.
struct ClosedRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

struct ArchiveLanding {
  RowWindowHandle handle;                // the window after landing
  std::optional<std::int64_t> row;       // the landing relative to the handle's band start
  std::optional<std::int64_t> position;  // the landing in the whole list
  bool askedServer = false;              // the server was asked and a fetch ran
  std::int64_t fetchedRows = 0;          // rows that fetch received
  friend bool operator==(const ArchiveLanding&, const ArchiveLanding&) = default;
};

struct ArchiveCoverage {
  enum class State { sealed, expired, staged, notFetched, cleared };

  struct Span {
    ClosedRange numbers;
    State state = State::sealed;
    friend bool operator==(const Span&, const Span&) = default;
  };

  std::int64_t low = 0;     // the group's first article number as the library knows it
  std::int64_t high = 0;    // and its last
  std::vector<Span> spans;  // disjoint, ascending, neighbours of one state merged
  std::int64_t holes = 0;   // numbers the archive records as holes

  // The numbers in the spans of one state.
  std::int64_t numbers(State state) const noexcept;

  // The state's text ("sealed", "expired", "staged", "notFetched", "cleared") and back;
  // only these exact texts read.
  static std::string_view text(State state) noexcept;
  static std::optional<State> stateFromText(std::string_view text) noexcept;

  // One sealed block as coverage sees it.
  struct Block {
    std::int64_t id = 0;
    bool expired = false;
  };
  // The coverage of low ... high: blocks sealed or expired, the covered ranges outside every
  // block staged, below the cleared mark cleared, the rest of low ... high not fetched;
  // sorted by first number and neighbours of one state merged.
  static ArchiveCoverage compute(std::int64_t low, std::int64_t high, std::span<const Block> blocks,
                                 std::span<const ClosedRange> covered, std::optional<std::int64_t> clearedBelow,
                                 std::int64_t holes);

  friend bool operator==(const ArchiveCoverage&, const ArchiveCoverage&) = default;
};

struct ArchiveStats {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t blocks = 0;
  std::int64_t expiredBlocks = 0;
  std::int64_t sealedRows = 0;
  std::int64_t stagedWindows = 0;
  std::int64_t stagedRows = 0;
  std::int64_t covered = 0;  // numbers in the final covered ranges
  std::int64_t holes = 0;
  std::int64_t diskBytes = 0;  // the files directly inside the archive folder
  std::optional<std::int64_t> dateMin;
  std::optional<std::int64_t> dateMax;
  std::int64_t textPosts = 0;
  std::int64_t crosspostGroups = 0;
  GroupIngestTotals ingest;

  // Disk bytes per stored row; 0 without rows.
  double bytesPerRow() const noexcept;

  friend bool operator==(const ArchiveStats&, const ArchiveStats&) = default;
};

struct ArchivePage {
  std::int64_t position = 0;  // rows of unexpired blocks before the first row at or after the date
  std::int64_t total = 0;     // rows of all unexpired blocks
  std::optional<std::int64_t> block;
  std::optional<ClosedRange> numbers;  // the 65536 numbers of that block
  std::int64_t rowsInBlock = 0;
  std::optional<std::int64_t> found;  // the first number of the block at or after the date
  std::optional<ClosedRange> blockDates;
  friend bool operator==(const ArchivePage&, const ArchivePage&) = default;
};

struct ArchiveSortCheck {
  bool attached = false;
  bool equal = false;
  std::int64_t rows = 0;
  std::int64_t fileRows = 0;
  std::int64_t deltaRows = 0;
  double openSeconds = 0;
  double readSeconds = 0;
  double referenceSeconds = 0;
  friend bool operator==(const ArchiveSortCheck&, const ArchiveSortCheck&) = default;
};

struct ArchiveSearchCount {
  std::int64_t matches = 0;
  std::int64_t listRows = 0;
  ArchiveSearchWork work;
  std::optional<double> firstPage;  // seconds until 200 matches were found
  double seconds = 0;
  std::optional<bool> referenceEqual;  // only when a plain scan checked the search
  double referenceSeconds = 0;
  friend bool operator==(const ArchiveSearchCount&, const ArchiveSearchCount&) = default;
};

struct ArchiveClearReport {
  ArchiveCleared cleared;
  std::int64_t freedBytes = 0;
  double seconds = 0;
  friend bool operator==(const ArchiveClearReport&, const ArchiveClearReport&) = default;
};

// The place a group's archive takes on disk.
struct ArchiveStoredOn {
  std::string volume;
  std::int64_t bytes = 0;
  friend bool operator==(const ArchiveStoredOn&, const ArchiveStoredOn&) = default;
};

// How far a long archive operation has come: a share from 0 to 1. Called on a pool thread,
// never on the engine's.
using ArchiveWorkProgress = std::function<void(double)>;

// Tells `progress`, when there is one, the share done, held within 0 ... 1.
inline void tell(const ArchiveWorkProgress& progress, double share) {
  if (progress) progress(std::clamp(share, 0.0, 1.0));
}

}  // namespace plimsa
