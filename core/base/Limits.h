// The ends of the 64-bit range, on which open ranges of article numbers, ids and dates stand.
#pragma once

#include <cstdint>
#include <limits>

namespace plimsa {

inline constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

}  // namespace plimsa
