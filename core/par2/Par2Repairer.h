// Par2Repairer: repairing the damaged and missing files of one verified PAR2 set. The solve
// picks the recovery slices and inverts their equations over GF(2^16); the rebuild applies
// that matrix to the slice data chunk by chunk and checks every computed slice by its MD5;
// the repair builds a complete repaired copy beside each file, checks it whole, and only
// then puts the copies in place. A damaged file is never written into.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/par2/ConcurrentLoop.h"
#include "core/par2/OpenFiles.h"
#include "core/par2/Par2Progress.h"
#include "core/par2/Par2Set.h"
#include "core/par2/Verdicts.h"

namespace plimsa::Par2Repairer {

struct Solution {
  std::vector<std::uint32_t> usedExponents;  // entry k: the recovery slice that pivots column k
  std::vector<std::uint16_t> inverse;        // order x order, row after row
  std::size_t order = 0;
};

// `missing` ascending; at least as many exponents (ascending) as missing slices. Throws
// Par2Error::problem when the recovery slices at hand cannot be combined, Cancelled when
// asked to stop.
Solution solve(const std::vector<std::int64_t>& missing, const std::vector<std::uint16_t>& constantExponents,
               const std::vector<std::uint32_t>& exponents, ConcurrentLoop& loop, const Par2StopCheck& shouldStop);

// Called before every write into a repaired copy, with the copy and the file offset.
using WriteHook = std::function<void(const std::string& copy, std::int64_t offset)>;

struct RebuildJob {
  const Par2Set& set;
  const FoundSlices& found;
  const std::vector<std::int64_t>& missing;
  const std::vector<std::int64_t>& sliceOwners;
  const std::vector<std::uint16_t>& constantExponents;
  const Solution& solution;
  SourceFiles& sources;
  OutputFiles& outputs;
  std::int64_t memoryBudget;
  ConcurrentLoop& loop;
  Par2Progress& progress;
  const Par2StopCheck& shouldStop;
  const std::map<std::size_t, std::string>& copies;  // file index -> repaired copy
  const WriteHook& writeHook;
};

// Computes every missing slice and writes it into its file's repaired copy. Throws
// Par2Error (unreadable, or problem), Cancelled, or what the write hook throws.
void rebuild(const RebuildJob& job);

// The most memory the rebuild's chunk buffers use unless a caller says otherwise. Small
// chunks cost little: every source is read once per chunk whatever its size, and the
// coefficients are kept from the first chunk.
inline constexpr std::int64_t kDefaultMemoryBudget = std::int64_t{16} << 20;

struct RepairOptions {
  std::int64_t memoryBudget = kDefaultMemoryBudget;
  std::optional<std::size_t> maxThreads;
  WriteHook writeHook;
  std::function<std::optional<std::int64_t>(const std::string& folder)> freeSpace;
  // Moves a damaged file out of the way before its repaired copy takes its place; its
  // presence also keeps earlier repaired copies and never replaces a file.
  std::function<void(const std::string& path)> displace;
  Par2PhaseEnded phaseEnded;
};

struct RepairOutcome {
  std::vector<std::string> rebuilt;  // targets whose repaired copies were put in place
  std::int64_t computedSlices = 0;

  friend bool operator==(const RepairOutcome&, const RepairOutcome&) = default;
};

// Throws Par2Error, PlimsaError::pathEscapes, Cancelled or what the write hook throws;
// every repaired copy is removed on any failure before the copies are put in place.
RepairOutcome repair(const Par2Set& set, const std::vector<FileVerdict>& perFile, const FoundSlices& found,
                     std::vector<std::int64_t> missingSlices, const std::string& folder, const RepairOptions& options,
                     const Par2ProgressReport& progress, const Par2StopCheck& shouldStop);

}  // namespace plimsa::Par2Repairer
