// The combine journal as it is read back from the library after a crash: any text. A journal
// that reads encodes without failing and reads back equal, byte for byte in every path; its
// derived values can be taken.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/queue/CombineJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  const auto journal = CombineJournal::decode(fuzz::text(data, size));
  if (!journal) return 0;
  const std::string text = journal->encode();
  require(CombineJournal::decode(text) == journal, "a journal written out reads back the same");
  const auto values = journal->storeValues();
  for (const auto& move : journal->realMoves()) require(move.from != move.to, "real moves move something");
  for (const auto id : journal->absent) require(values.finalPaths.count(id) == 1, "absent files have a value");
  (void)journal->target();
  return 0;
}
