// The blobs the archive's index keeps beside each block: the list counts and the set
// totals. The first input byte picks one; the rest is the blob.
#include <optional>
#include <vector>

#include "core/archive/format/ArchiveSetTotals.h"
#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/format/ArchiveError.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  if (size < 1) return 0;
  const ByteView blob(data + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      const auto counts = ArchiveUnitCounts::decodeList(blob, 3);
      require(counts.size() == 8, "eight units a block");
      require(ArchiveUnitCounts::decodeList(ArchiveUnitCounts::encodeList(counts), 3) == counts, "counts round trip");
    } else {
      // A reader that wants only some sets' run states fails where the full read fails and
      // reads the same otherwise, less the states it did not want.
      const auto odd = [](const ArchiveSetAggregate& set) { return set.lead % 2 != 0; };
      std::optional<std::vector<ArchiveSetAggregate>> some;
      try {
        some = ArchiveSetTotals::decode(blob, 3, odd);
      } catch (const ArchiveError&) {
      }
      std::vector<ArchiveSetAggregate> sets;
      try {
        sets = ArchiveSetTotals::decode(blob, 3);
      } catch (const ArchiveError&) {
        require(!some, "a state not wanted is checked as one wanted");
        // States found without being read are read one by one from damaged blobs too: each
        // stays within its own bytes or says it is damaged.
        try {
          const ArchiveSetStates states = ArchiveSetTotals::decodeStates(blob, 3);
          for (std::size_t i = 0; i < states.leads.size(); ++i) {
            try {
              states.of(i, ArchiveSetAggregate{});
            } catch (const ArchiveError&) {
            }
          }
        } catch (const ArchiveError&) {
        }
        throw;
      }
      require(some.has_value(), "a state not wanted is checked as one wanted");
      auto expected = sets;
      for (auto& set : expected) {
        if (!odd(set)) set.runs = nullptr;
      }
      require(*some == expected, "only the states wanted are kept");
      // Read without states, the totals are those read whole, less every state.
      for (auto& set : expected) set.runs = nullptr;
      require(ArchiveSetTotals::decodeWithoutStates(blob, 3) == expected, "totals without states as read whole");
      // Their states read set by set, as read whole, where the leads ascend (as written).
      bool ascending = true;
      for (std::size_t i = 1; i < sets.size(); ++i) ascending = ascending && sets[i - 1].lead < sets[i].lead;
      std::optional<ArchiveSetStates> states;
      try {
        states = ArchiveSetTotals::decodeStates(blob, 3);
      } catch (const ArchiveError&) {
        require(!ascending, "states read set by set where they read whole");
      }
      for (std::size_t i = 0; states && i < sets.size(); ++i) {
        require(states->indexOf(sets[i].lead) == i, "every set's states");
        const auto state = states->of(i, expected[i]);
        require(state == nullptr ? sets[i].runs == nullptr : sets[i].runs && *state == *sets[i].runs,
                "states set by set as read whole");
      }
      // The same found from where the read without states left off.
      ArchiveSetTotals::StatesPlace place;
      ArchiveSetTotals::decodeWithoutStates(blob, 3, place);
      std::optional<ArchiveSetStates> placed;
      try {
        placed = ArchiveSetTotals::decodeStates(blob, 3, &place);
      } catch (const ArchiveError&) {
      }
      require(placed.has_value() == states.has_value(), "states from their place read where they read from the start");
      require(!placed || (placed->leads == states->leads && placed->at == states->at),
              "states from their place as from the start");
      require(sets.size() <= 65536, "at most 65536 sets");
      require(ArchiveSetTotals::decode(ArchiveSetTotals::encode(3, sets, ColumnCodec::lz4), 3) == sets,
              "set totals round trip");
    }
  } catch (const ArchiveError&) {
  }
  return 0;
}
