// Remembered list places come back from the settings file, which anything may have written.
// A place either reads whole or not at all; one that reads writes back to JSON that reads
// as the same place, and everything it restores stays within its limits.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "tests/fuzz/FuzzInput.h"
#include "ui/model/base/ListPlace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using plimsa::ui::ListPlace;
  using plimsa::ui::ListSpot;
  const auto place = ListPlace::fromJSON(plimsa::fuzz::text(data, size));
  if (!place) return 0;
  const auto again = ListPlace::fromJSON(place->toJSON());
  plimsa::fuzz::require(again.has_value(), "a place that read writes JSON that reads");
  plimsa::fuzz::require(*again == *place, "a place read, written and read again is the same place");
  plimsa::fuzz::require(ListPlace::fromJSON(place->forNextLaunch().toJSON()).has_value(),
                        "the place kept for the next launch reads");
  if (place->list) {
    const auto& spot = *place->list;
    const auto wanted = spot.wanted(true);
    plimsa::fuzz::require(wanted.size() <= ListSpot::anchorsRead + ListSpot::maxOpened + ListSpot::maxSelected,
                          "the wanted sets stay within their limits");
    std::unordered_map<std::int64_t, std::int64_t> rows;
    for (std::size_t i = 0; i < spot.anchors.size(); ++i) rows[spot.anchors[i]] = static_cast<std::int64_t>(i) - 1;
    if (const auto target = spot.target(rows)) plimsa::fuzz::require(target->index >= 0, "a target row is never below 0");
  }
  if (place->cards) {
    for (const auto& shelf : place->cards->shelves) (void)place->cards->start(shelf, {1, 2, 3});
  }
  return 0;
}
