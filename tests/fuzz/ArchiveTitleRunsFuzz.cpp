// A title build's run file read back from disk, where anything may have changed it: the
// merge into titles, the order tables and the assembled file must refuse it or give a file
// that opens and answers every lookup.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/order/ArchiveTitleFile.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/MemoryFile.h"

namespace {

// One scratch folder for the whole run, removed at exit; every input overwrites its files.
struct Scratch {
  std::filesystem::path folder;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimsa-title-runs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

const std::filesystem::path& scratch() {
  static const Scratch made;
  return made.folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  fuzz::MemoryFile run(data, size);
  const auto& build = scratch();
  if (!run.ok() || build.empty()) return 0;

  ArchiveTitleBuilder::Merged merged;
  try {
    merged = ArchiveTitleBuilder::mergeRuns(build, {run.path()}, nullptr, nullptr);
  } catch (const ArchiveError& e) {
    fuzz::require(e.kind() == ArchiveError::Kind::damaged || e.kind() == ArchiveError::Kind::badRows,
                  "a bad run is damage");
    return 0;
  }
  fuzz::require(merged.titles <= merged.members && merged.multi <= merged.titles, "counts in order");
  for (const auto order : ArchiveSortOrders::allCases) ArchiveTitleBuilder::writeOrder(build, order, merged.titles, 3);
  ArchiveTitleBuilder::assemble(build, merged.titles, merged.members, merged.multi, 1);

  const ArchiveTitleFile file(build / "file.part");
  fuzz::require(file.titleCount() == merged.titles && file.memberCount() == merged.members, "the file holds the merge");
  for (std::int64_t t = 0; t < file.titleCount(); ++t) {
    const auto [first, end] = file.members(t);
    fuzz::require(first < end, "every title has members");
    (void)file.number(first);
    const auto totals = file.totals(t);
    fuzz::require(totals.has_value() == (end - first >= 2), "totals exactly for multi titles");
    for (const auto order : ArchiveSortOrders::allCases) (void)file.title(t, order);
  }
  return 0;
}
