// The title file of an archive folder, read back from disk where anything may have
// changed it: opening checks the header and length, every lookup what it reads.
#include <unordered_set>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveTitleFile.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/MemoryFile.h"

// Walks an opened title file from two sides: from titles to their members, and from positions in
// each order to titles. The walks collect numbers and titles in sets, which are then looked up in
// the other direction and must lead back to the same place. A file refused on opening ends the
// input without a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  try {
    const ArchiveTitleFile titles(file.path());
    fuzz::require(titles.layout().length == static_cast<std::int64_t>(size), "the layout covers the file");
    fuzz::require(titles.memberCount() >= titles.titleCount() && titles.titleCount() >= titles.multiCount(),
                  "the counts are in order");
    std::unordered_set<std::int64_t> numbers;
    for (std::int64_t title = 0; title < titles.titleCount(); ++title) {
      try {
        const auto [first, end] = titles.members(title);
        // Members are a half-open range that is never empty: first = 4 and end = 6 means members 4
        // and 5, just enough for totals.
        fuzz::require(0 <= first && first < end && end <= titles.memberCount(), "members lie inside the file");
        numbers.insert(titles.number(first));
        const auto totals = titles.totals(title);
        fuzz::require(!totals || end - first >= 2, "only multi titles have totals");
      } catch (const ArchiveError& e) {
        fuzz::require(e.kind() == ArchiveError::Kind::damaged, "a bad title is damage");
      }
    }
    // Filled across the orders, so a later order is also asked for titles that only an earlier one
    // gave.
    std::unordered_set<std::int64_t> shown;
    for (const auto order : ArchiveSortOrders::allCases) {
      for (std::int64_t position = 0; position < titles.titleCount(); ++position) {
        try {
          const auto title = titles.title(position, order);
          fuzz::require(title >= 0 && title < titles.titleCount(), "an order names a title");
          shown.insert(title);
        } catch (const ArchiveError& e) {
          fuzz::require(e.kind() == ArchiveError::Kind::damaged, "a bad order entry is damage");
        }
      }
      // This lookup stands outside the try around a single entry: an ArchiveError here goes to the
      // outer catch and ends the checks.
      const auto found = titles.positions(shown, order);
      for (const auto& [title, position] : found) fuzz::require(titles.title(position, order) == title, "positions agree");
    }
    for (const auto& [number, member] : titles.membersOfNumbers(numbers)) {
      fuzz::require(titles.number(member) == number, "members agree");
    }
  } catch (const ArchiveError&) {
  }
  return 0;
}
