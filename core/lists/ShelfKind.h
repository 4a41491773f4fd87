// ShelfKind: the fixed shelves of set cards a group shows.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace plimsa {

enum class ShelfKind { newest, largest, pictures, completeWithRepair };

namespace ShelfKinds {
inline constexpr std::array<ShelfKind, 4> allCases = {ShelfKind::newest, ShelfKind::largest, ShelfKind::pictures,
                                                      ShelfKind::completeWithRepair};
const char* rawValue(ShelfKind kind) noexcept;
std::optional<ShelfKind> fromRaw(std::string_view raw) noexcept;
}  // namespace ShelfKinds

}  // namespace plimsa
