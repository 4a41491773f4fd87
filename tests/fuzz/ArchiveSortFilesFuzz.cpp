// The work and order files of the archive's sort orders: a sort-order file, a builder's
// plan and a run file, read back from disk where anything may have changed them.
#include <cstring>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortPlan.h"
#include "core/archive/order/ArchiveSortRun.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/MemoryFile.h"

// Gives the same bytes to three independent readers: the sort-order file and the run reader open
// them through the path of a MemoryFile, while the plan decoder takes them from memory. A refusal
// by one reader does not stop the next, since ArchiveError is caught around each file reader and a
// refused plan is an empty result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;

  try {
    const ArchiveSortFile sorted(file.path());
    fuzz::require(sorted.count() >= 0 && sorted.chunks() * ArchiveSortFile::chunk >= sorted.count(),
                  "the chunks cover every entry");
    for (std::int64_t k = 0; k < sorted.chunks(); ++k) {
      // The check comes before any entry of the chunk is read, and a chunk that fails it is
      // skipped alone, so the chunks after it are still tried.
      try {
        sorted.checkChunk(k);
      } catch (const ArchiveError& e) {
        fuzz::require(e.kind() == ArchiveError::Kind::damaged, "a bad chunk is damage");
        continue;
      }
      // The last chunk may be short: with chunks of 100 and 250 entries, k = 2 covers entries 200
      // to 249.
      const auto end = std::min((k + 1) * ArchiveSortFile::chunk, sorted.count());
      std::uint64_t keys = 0;
      for (auto i = k * ArchiveSortFile::chunk; i < end; ++i) keys += sorted.key(i) + sorted.flags(i) + sorted.number(i);
      (void)keys;
      (void)sorted.cellCounts(k);
    }
  } catch (const ArchiveError&) {
  }

  for (const auto order : ArchiveSortOrders::allCases) {
    const auto plan = ArchiveSortPlan::decode({data, size}, order);
    if (plan) fuzz::require(ArchiveSortPlan::encode(order, *plan) == std::vector<std::uint8_t>(data, data + size),
                            "a plan reads back as it was written");
  }

  for (const auto order : {ArchiveSortOrder::date, ArchiveSortOrder::name}) {
    try {
      ArchiveSortRunReader run(file.path(), order);
      std::int64_t taken = 0;
      while (run.next()) ++taken;
      fuzz::require(taken == run.count(), "a whole run gives its count");
    } catch (const ArchiveError&) {
    }
  }
  return 0;
}
