// File sizes as the interface words them: decimal units (1 KB = 1,000 bytes) with as many
// decimals as the unit needs to stay meaningful, the way desktop file managers show sizes.
// Locale-free, so the same count always reads the same.
#pragma once

#include <cstdint>
#include <string>

namespace plimsa {

// "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB", "4.5 TB". Kilobytes have no
// decimals, megabytes one, larger units two; trailing zeros are dropped. A count below 0
// is written as 0.
std::string fileSizeText(std::int64_t bytes);

}  // namespace plimsa
