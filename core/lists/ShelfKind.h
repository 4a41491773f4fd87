// ShelfKind: the fixed shelves of set cards a group shows.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/db/SetRecords.h"

namespace plimsa {

enum class ShelfKind { newest, largest, pictures, completeWithRepair };

namespace ShelfKinds {
inline constexpr std::array<ShelfKind, 4> allCases = {ShelfKind::newest, ShelfKind::largest, ShelfKind::pictures,
                                                      ShelfKind::completeWithRepair};
const char* rawValue(ShelfKind kind) noexcept;
std::optional<ShelfKind> fromRaw(std::string_view raw) noexcept;
// The list query that gives a fixed shelf's sets in an archived group's list (the complete
// sets with repair files are then those of its complete sets that have par2 files).
SetQuery archiveQuery(ShelfKind kind);
// Results are always in date order: newest first, or oldest first when the list already
// sorted by date, oldest first.
SetQuery resultsQuery(SetQuery query);
}  // namespace ShelfKinds

}  // namespace plimsa
